// kvr-load: CSV or JSON Lines records, as kvr-dump writes them, back into
// KALVENOR.KVR in the current folder, through the same pass as renumber's
// (see --help).

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/driver.h"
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

// The most text read: more than the longest 32767 records can take in
// either format.
constexpr std::size_t kMaxInput = std::size_t{256} * 1024 * 1024;

// The least a part of a text read at once takes: a thread's start costs
// about as much as reading that much.
constexpr std::size_t kLeastPartRead = std::size_t{256} * 1024;

// The text read, whole: a file's read in parts, or what came.
struct read_text {
  std::unique_ptr<char[]> bytes;  // not zeroed: all of it is read into
  std::size_t size = 0;
  std::string came;
  std::string_view view() const {
    return bytes ? std::string_view(bytes.get(), size) : came;
  }
};

// Reads all of `input` as it comes into `*text`.
sys_error read_as_it_comes(platform::file& input, read_text* text,
                           bool* too_long) {
  text->bytes.reset();
  std::vector<std::uint8_t> block(platform::kIoBlockSize);
  for (;;) {
    std::size_t got = 0;
    if (const sys_error error = input.read(block, &got); error.failed())
      return error;
    if (got == 0) return {};
    if (text->came.size() + got > kMaxInput) {
      *too_long = true;
      return {};
    }
    text->came.append(reinterpret_cast<const char*>(block.data()), got);
  }
}

// Reads the `size` bytes a file says it holds into `*text`, in parts at
// once, each on a processor of its own: the memory a long text takes is
// then taken on several (on some machines that costs as much as the
// reading). `size` is at most kMaxInput. Answers false where the file
// held another count of bytes by then (another program changed it): what
// was read is then let go.
bool read_in_parts(platform::file& input, std::uint64_t size, read_text* text,
                   sys_error* failed) {
  const auto length = static_cast<std::size_t>(size);
  const std::size_t parts =
      std::clamp<std::size_t>(length / kLeastPartRead, 1,
                              std::min(platform::processors_to_run_on(), 8u));
  const std::size_t part = (length + parts - 1) / parts;
  text->size = length;
  text->bytes = std::make_unique_for_overwrite<char[]>(text->size + 1);
  auto* const bytes = reinterpret_cast<std::uint8_t*>(text->bytes.get());
  std::vector<sys_error> errors(parts);
  std::vector<unsigned char> whole(parts, 0);  // the part held all it should
  std::vector<std::function<void()>> works;
  for (std::size_t i = 0; i < parts; ++i) {
    works.push_back([&, i] {
      const std::size_t from = i * part;
      const std::size_t wanted = std::min(part, text->size - from);
      std::size_t got = 0;
      errors[i] = input.read_at(from, std::span(bytes + from, wanted), &got);
      whole[i] = got == wanted ? 1 : 0;
    });
  }
  platform::run_all(works);
  for (std::size_t i = 0; i < parts; ++i) {
    if (errors[i].failed()) {
      *failed = errors[i];
      return true;
    }
    if (whole[i] == 0) return false;
  }
  // Nothing behind what the file said it held.
  std::size_t beyond = 0;
  if (const sys_error error =
          input.read_at(size, std::span(bytes + text->size, 1), &beyond);
      error.failed()) {
    *failed = error;
    return true;
  }
  return beyond == 0;
}

// Reads all of `input` into `*text`: a regular file of a known size in
// parts at once, anything else as it comes.
sys_error read_all(platform::file& input, bool regular, read_text* text,
                   bool* too_long) {
  *too_long = false;
  std::uint64_t size = 0;
  if (regular && input.size(&size).ok()) {
    if (size > kMaxInput) {
      *too_long = true;
      return {};
    }
    sys_error failed;
    if (read_in_parts(input, size, text, &failed)) return failed;
  }
  return read_as_it_comes(input, text, too_long);
}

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
                 console& screen, const std::string& name, text_records* out,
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
                                       read_bytes, &too_long);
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
  // Read in parts, a processor each, up to sixteen.
  const text_reading reading{
      .parts = std::min(platform::processors_to_run_on(), 16u)};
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

// The records read and checked first, then loaded.
int load_records(const parsed_command& command, platform::env& files,
                 console& screen, const std::string& name, stop_request) {
  text_records read;
  read_text text;
  if (const int refused =
          read_records(command, files, screen, name, &read, &text)) {
    return refused;
  }
  // The text's memory is given back on a helper beside the pass: a long
  // text's pages take as long to give back as the pass takes to start.
  platform::work_crew beside(1);
  beside.hand([&text] { text = read_text(); });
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
