// kvr-load: CSV or JSON Lines records, as kvr-dump writes them, back into
// KALVENOR.KVR in the current folder, through the same pass as renumber's
// (see --help).

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "load/input_text.h"
#include "load/text_records.h"
#include "load/workbook_rows.h"
#include "pass/load.h"
#include "platform/letter_case.h"
#include "platform/process.h"

namespace kvr::load {
namespace {

constexpr program_info kInfo{
    .description =
        "Reads records as CSV (the header kvr-dump writes, its columns in any "
        "order)\n"
        "or as JSON Lines from FILE, or from standard input without FILE or "
        "with -,\n"
        "checks every row, and writes them as KALVENOR.KVR in the current "
        "folder\n"
        "through a temporary file put in its place in one step. Nothing is "
        "written\n"
        "unless every row is good. A data file that holds records is replaced "
        "only\n"
        "with --replace.\n",
    .manual = KVR_MANUAL_NAME,
    .options = kLoadOptionsHelp,
    .synopsis = " [--json] [OPTIONS] [FILE]",
};

// Says each error kept, and how many more there were; with -q, only the
// first, and how many more, in the one line a failure says.
void tell_errors(const text_records& read, console& screen,
                 const std::string& source, bool quiet) {
  const auto error_line = [&](const text_error& error) {
    // An error of no line's (a workbook's zip) names the file alone.
    std::string line =
        source + (error.line == 0 ? "" : ":" + std::to_string(error.line)) +
        ": ";
    if (!error.column.empty()) line += error.column + ": ";
    return line + error.reason;
  };
  if (quiet) {
    const long more = read.error_count - 1;
    screen.tell(error_line(read.errors.front()) +
                (more > 0 ? "; and " + std::to_string(more) + " more " +
                                (more == 1 ? "error" : "errors")
                          : ""));
    return;
  }
  for (const text_error& error : read.errors) screen.tell(error_line(error));
  const long untold = read.error_count - static_cast<long>(read.errors.size());
  if (untold > 0) {
    screen.tell(std::to_string(untold) + " more " +
                (untold == 1 ? "error" : "errors") + " not shown");
  }
  screen.tell("nothing was loaded; KALVENOR.KVR is as it was");
}

// Says how the text was written where that is not kvr-dump's own way, so
// that a user sees what was taken: a spreadsheet's semicolons, say.
void tell_encoding(const text_encoding& encoding, console& screen,
                   const std::string& source) {
  if (*encoding.utf16 != '\0') {
    screen.tell(source + " is " + encoding.utf16 + " text, read as such");
  }
  if (*encoding.utf8_seen_through != '\0') {
    screen.tell(source + " reads as UTF-8 shown through code page " +
                encoding.utf8_seen_through +
                ", as Windows "
                "PowerShell 5.1's > saves a dump: its characters may not be "
                "the records'; write a dump with kvr-dump -o instead");
  }
  if (encoding.separator != ',') {
    screen.tell(source + " separates its fields with " +
                (encoding.separator == ';' ? "semicolons" : "tabs") +
                ", as its header row does");
  }
}

// Whether `name` ends as a workbook's does (".xlsx", in any case).
bool named_as_workbook(std::string_view name) {
  return platform::ends_with_letters(name, ".xlsx");
}

// Reads and checks the records, before any data file is touched, from the
// command's FILE (in `files`' folder, or standard input). Answers 0 with
// the records in `*out`, or the exit status once it has said on standard
// error (on `screen`, as `name`) what is wrong.
int read_records(const parsed_command& command, platform::env& files,
                 console& screen, const std::string& name,
                 platform::work_crew& crew, text_records* out,
                 read_text* read_bytes) {
  const text_options& load = command.text;
  const bool from_standard_input = load.file.empty() || load.file == "-";
  const std::string source = from_standard_input ? "standard input" : load.file;
  // A closed standard input is no empty text: loading it would replace the
  // records with none.
  if (from_standard_input && platform::standard_input_was_closed()) {
    screen.tell(
        "standard input is closed: give a FILE, or send the records to "
        "standard input");
    return 2;
  }
  if (from_standard_input && platform::standard_input_is_terminal()) {
    screen.tell("no records: give a FILE, or send them to standard input");
    screen.tell_line("Try '" + name + " --help'.");
    return 2;
  }
  platform::file_ptr input;
  // A pipe given as FILE (a shell's process substitution) is read as it
  // comes, as standard input is.
  bool regular = false;
  const sys_error opened =
      from_standard_input ? files.open_standard_input(&input)
                          : files.open_for_reading(load.file, &input, &regular);
  if (opened.failed()) {
    const std::string where =
        from_standard_input ? "" : folder_named(command.options, files);
    screen.tell("cannot open " + source + where + " (" + describe(opened) +
                ")");
    return 1;
  }
  bool too_long = false;
  if (const sys_error error = read_all(*input, !from_standard_input && regular,
                                       crew, read_bytes, &too_long);
      error.failed()) {
    screen.tell("cannot read " + source + " (" + describe(error) + ")");
    return 1;
  }
  if (too_long) {
    screen.tell(source + " is longer than any " + std::to_string(kMaxRecords) +
                " records can be");
    return 2;
  }
  const std::string_view text = read_bytes->view();
  // Read in parts, a processor each.
  const text_reading reading{.parts = crew.helpers() + 1, .crew = &crew};
  // A workbook is known by what it holds (a zip), not by its name; a file
  // named as one that holds none is no text saved on purpose either.
  const bool workbook = looks_like_workbook(text);
  if (!workbook && named_as_workbook(load.file)) {
    screen.tell(source +
                " is named as a workbook, but holds none (no zip): "
                "to load it as text, give it a name of its own");
    return 2;
  }
  if (workbook && load.json) {
    screen.tell(source +
                " is a workbook (a zip), not JSON Lines: give it "
                "without --json");
    return 2;
  }
  text_records read =
      workbook
          ? read_workbook_records(text)
          : read_text_records(
                text, load.json ? text_format::json_lines : text_format::csv,
                load.spreadsheet, reading);
  if (!command.options.quiet) tell_encoding(read.encoding, screen, source);
  if (read.error_count > 0) {
    tell_errors(read, screen, source, command.options.quiet);
    return 2;
  }
  *out = std::move(read);
  return 0;
}

// What a load reads, held from a static to the process's end and given
// back by it: a process that has run threads pays, for each page it gives
// back itself, a flush on every processor those threads ran on (2 ms for
// a full file's 15 MB of records here), where its end gives back all at
// once. Reachable to the end, it is no leak to a leak check either.
// Its crew (helpers for as many processors as the text is read on, up to
// sixteen) goes the same way: its threads, started once for the text's
// reading and its rows', end with the process.
struct load_memory {
  platform::work_crew crew{std::min(platform::processors_to_run_on(), 16u) - 1};
  read_text text;
  text_records read;
};

load_memory& kept_to_the_end() {
  static load_memory* const memory = new load_memory;
  return *memory;
}

// The records read and checked first, then loaded.
int load_records(const parsed_command& command, platform::env& files,
                 console& screen, const std::string& name, stop_request) {
  load_memory& memory = kept_to_the_end();
  if (const int refused =
          read_records(command, files, screen, name, memory.crew, &memory.read,
                       &memory.text)) {
    return refused;
  }
  const text_records& read = memory.read;
  std::vector<std::span<const data_record>> runs = {read.records};
  runs.insert(runs.end(), read.later_parts.begin(), read.later_parts.end());
  const load_request load{.records = runs, .replace = command.text.replace};
  return exit_status_for(
      load_pass(load, files, screen, pass_options_of(command.options)));
}

}  // namespace
}  // namespace kvr::load

int main(int argc, char** argv) {
  return kvr::run_program(kvr::load::kInfo, kvr::command_kind::load,
                          kvr::load::load_records, argc, argv);
}
