// kvr-dump: shows the records of a data file as CSV or JSON Lines.
//
//   kvr-dump [--earlier] [--json | --spreadsheet] [-q] [-C DIR] [FILE]
//
// Reads FILE (KALVENOR.KVR in the current folder by default, - for
// standard input) and changes, locks and creates nothing but OUTPUT.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "cli/program_info.h"
#include "dump/check_records.h"
#include "dump/output_file.h"
#include "dump/record_text.h"
#include "format/cp437.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "format/utf8.h"
#include "pass/layout_check.h"
#include "pass/record_stream.h"
#include "platform/console_device.h"
#include "platform/env.h"
#include "platform/process.h"

namespace kvr::dump {
namespace {

constexpr program_info kInfo{
    .description =
        "Shows the records of FILE (KALVENOR.KVR in the current folder by "
        "default;\n"
        "- for standard input) as CSV, their strings in UTF-8. The file is "
        "only read.\n",
    .manual = "kvr-dump",
    .options = kDumpOptionsHelp,
    .synopsis =
        " [--earlier] [--json | --spreadsheet] [-o OUTPUT] [-q] [-C DIR] "
        "[FILE]",
};

// Output is written in blocks of this size at least.
constexpr std::size_t kOutputBlock = std::size_t{256} * 1024;

struct options {
  bool earlier = false;
  bool json = false;
  bool spreadsheet = false;
  bool quiet = false;  // no notes, only a failure's one line
  std::string file = "KALVENOR.KVR";
  std::string output;  // -o FILE; empty for standard output
  bool check = false;  // --check: what is wrong, not the records
};

options options_of(const parsed_command& command) {
  options chosen;
  chosen.earlier = command.text.earlier;
  chosen.json = command.text.json;
  chosen.spreadsheet = command.text.spreadsheet;
  chosen.quiet = command.options.quiet;
  if (!command.text.file.empty()) chosen.file = command.text.file;
  chosen.output = command.text.output;
  chosen.check = command.text.check;
  return chosen;
}

// `text` as a terminal may be given it: a control byte of a record (ESC,
// BEL, ...) would clear the screen or set the window's title, so each is
// shown as the glyph a code page 437 screen showed for it. Line ends and
// tabs keep the rows as they are. Files and pipes get the exact text.
std::string shown_on_screen(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    const bool control =
        (byte < 0x20 && c != '\n' && c != '\r' && c != '\t') || byte == 0x7F;
    if (control) {
      append_utf8(cp437_screen_glyph(byte), shown);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

// Says on standard error when the file looks like the other layout than
// the one asked for; the records are shown as asked all the same.
void suggest_layout(const options& chosen, platform::file& data,
                    console& screen) {
  if (chosen.quiet) return;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> scratch(platform::kIoBlockSize);
  layout_evidence evidence;
  if (data.size(&size).failed() ||
      judge_layout(data, size, scratch, /*explain=*/false, &evidence)
          .failed()) {
    return;  // the dump itself reports what cannot be read
  }
  if (!chosen.earlier && evidence.verdict == record_layout::earlier) {
    screen.tell(chosen.file +
                " looks like the earlier layout; --earlier shows it as such");
  } else if (chosen.earlier && evidence.verdict == record_layout::current) {
    screen.tell(chosen.file +
                " looks like the current layout; it needs no --earlier");
  }
}

// Where the records go: standard output (no name), or -o's OUTPUT, which
// a failure leaves as it was where it is `replaced` as a whole.
struct destination {
  platform::text_output& output;
  std::string name;
  bool replaced = false;
};

// Writes the whole dump of `data`; answers the exit status. A stop
// request ends it between blocks, quietly: the process then ends by it.
int dump_records(const options& chosen, platform::env& files,
                 platform::file& data, const destination& to, console& screen) {
  platform::text_output& output = to.output;
  const std::string& output_name = to.name;
  const bool replaced = to.replaced;
  const std::span<const field> fields =
      chosen.earlier ? std::span<const field>(kOldDataRecordFields)
                     : std::span<const field>(kDataRecordFields);
  const std::size_t record_size =
      chosen.earlier ? kOldDataRecordSize : kDataRecordSize;
  const record_text text(
      chosen.json ? text_format::json_lines : text_format::csv, fields,
      chosen.spreadsheet);
  std::vector<char> block(kOutputBlock + kMaxRecordText);
  std::vector<std::uint8_t> input(
      std::max(platform::kIoBlockSize, record_size));
  record_reader reader(data, record_size, input);

  const std::string header = text.header();
  char* const begin = block.data();
  char* end = std::copy(header.begin(), header.end(), begin);
  std::uint64_t records = 0;
  // A reader that stopped early (`| head`) ends the dump quietly, and is no
  // failure; any other write error is.
  int write_status = 0;
  const bool on_screen = output.is_screen();
  auto write_out = [&]() -> bool {
    const std::string_view written(begin,
                                   static_cast<std::size_t>(end - begin));
    const sys_error error = on_screen ? output.write(shown_on_screen(written))
                                      : output.write(written);
    end = begin;
    if (error.ok()) return !files.stop_requested();
    if (!platform::is_broken_pipe(error) && !files.stop_requested()) {
      screen.tell(
          output_name.empty()
              ? "cannot write the output (" + describe(error) + ")"
              : "writing " + output_name + " failed (" + describe(error) + ")" +
                    (replaced ? "; " + output_name + " is as it was" : ""));
      write_status = 2;
    }
    return false;
  };
  for (;;) {
    std::span<const std::uint8_t> record;
    bool got = false;
    if (const sys_error error = reader.next(&record, &got); error.failed()) {
      if (files.stop_requested()) return 0;
      screen.tell("cannot read " + chosen.file + " (" + describe(error) + ")");
      return 1;
    }
    if (!got) break;
    ++records;
    end = text.write_record(record, end);
    if (static_cast<std::size_t>(end - begin) >= kOutputBlock && !write_out()) {
      return write_status;
    }
  }
  if (end != begin && !write_out()) return write_status;

  std::uint64_t size = 0;
  if (!chosen.quiet && data.size(&size).ok() && size > records * record_size) {
    screen.tell(chosen.file + ": " +
                std::to_string(size - records * record_size) +
                " bytes after the last whole record are not a record");
  }
  return 0;
}

// The records to standard output, or with -o to OUTPUT, a regular file
// put in place only once it is whole.
int dump_to(const options& chosen, platform::env& files, platform::file& data,
            console& screen, stop_request stop) {
  std::unique_ptr<platform::text_output> to_standard_output;
  std::optional<output_file> to_file;
  std::string why;
  if (chosen.output.empty() || chosen.output == "-") {
    // What the process put on a closed descriptor takes records nowhere.
    if (platform::standard_output_was_closed()) {
      screen.tell("cannot write the output (standard output is closed)");
      return 2;
    }
    to_standard_output = platform::open_standard_output(stop);
  } else {
    to_file.emplace(files, data);
    if (const int refused = to_file->open(chosen.output, &why); refused != 0) {
      screen.tell(why);
      return refused;
    }
    if (files.stop_requested()) return 0;
  }
  suggest_layout(chosen, data, screen);
  const destination to =
      to_file ? destination{*to_file, chosen.output, to_file->replaces()}
              : destination{*to_standard_output, {}, false};
  const int status = dump_records(chosen, files, data, to, screen);
  if (status != 0 || !to_file || files.stop_requested()) return status;
  std::string note;
  if (!to_file->finish(&why, &note)) {
    if (why.empty()) return 0;  // stopped
    screen.tell(why);
    return 2;
  }
  if (!note.empty() && !chosen.quiet) screen.tell(note);
  return 0;
}

// --check: the findings on standard output; exit status 0 when there are
// none, 1 when there are, 2 where the file cannot be read or the findings
// cannot be written.
int check(const options& chosen, platform::file& data, console& screen,
          stop_request stop) {
  if (platform::standard_output_was_closed()) {
    screen.tell("cannot write the output (standard output is closed)");
    return 2;
  }
  const auto output = platform::open_standard_output(stop);
  const check_outcome outcome = check_records(
      data, chosen.file,
      chosen.earlier ? std::span<const field>(kOldDataRecordFields)
                     : std::span<const field>(kDataRecordFields),
      chosen.earlier ? kOldDataRecordSize : kDataRecordSize,
      chosen.earlier ? record_layout::earlier : record_layout::current,
      *output);
  if (outcome.read_error.failed()) {
    screen.tell("cannot read " + chosen.file + " (" +
                describe(outcome.read_error) + ")");
    return 2;
  }
  if (outcome.write_error.failed()) {
    if (!platform::is_broken_pipe(outcome.write_error)) {
      screen.tell("cannot write the output (" + describe(outcome.write_error) +
                  ")");
    }
    return 2;
  }
  return outcome.findings == 0 ? 0 : 1;
}

// The dump, once the command line is read and its folder entered.
int dump(const parsed_command& command, platform::env& files, console& screen,
         const std::string&, stop_request stop) {
  const options chosen = options_of(command);
  const std::string where = folder_named(command.options, files);
  platform::file_ptr data;
  bool regular = true;
  const bool from_standard_input = chosen.file == "-";
  // A closed standard input is no empty file of records.
  // A file that cannot be read is trouble for --check (exit 2, as cmp
  // has it); for a dump it is exit 1, as it always was.
  const int cannot_open = chosen.check ? 2 : 1;
  if (from_standard_input && platform::standard_input_was_closed()) {
    screen.tell("cannot open - (standard input is closed)");
    return cannot_open;
  }
  const sys_error error =
      from_standard_input
          ? files.open_standard_input(&data)
          : files.open_for_reading(chosen.file, &data, &regular);
  if (error.failed()) {
    screen.tell("cannot open " + chosen.file + where + " (" + describe(error) +
                ")");
    return cannot_open;
  }
  // A FIFO, a device or a folder would be waited on or read forever.
  if (!regular) {
    screen.tell(chosen.file + where +
                " is not a regular file; to read a pipe, send it to standard "
                "input and give -");
    return cannot_open;
  }
  // Records sent on standard input are not what is shown.
  if (!chosen.quiet && !from_standard_input && command.text.file.empty() &&
      platform::standard_input_is_pipe()) {
    screen.tell(
        "KALVENOR.KVR was read, not standard input; - reads standard input");
  }
  if (chosen.check) return check(chosen, *data, screen, stop);
  return dump_to(chosen, files, *data, screen, stop);
}

}  // namespace
}  // namespace kvr::dump

int main(int argc, char** argv) {
  return kvr::run_program(kvr::dump::kInfo, kvr::command_kind::dump,
                          kvr::dump::dump, argc, argv);
}
