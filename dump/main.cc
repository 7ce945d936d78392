// kvr-dump: shows the records of a data file as CSV or JSON Lines.
//
//   kvr-dump [--earlier] [--json | --spreadsheet | --table]
//            [--fields=LIST] [--records=LIST] [-o OUTPUT] [-q] [-C DIR] [FILE]
//   kvr-dump --check | --diff=OTHER [--earlier] [FILE]
//
// Reads FILE (KALVENOR.KVR in the current folder by default, - for
// standard input) and changes, locks and creates nothing but OUTPUT.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/driver.h"
#include "cli/program_info.h"
#include "dump/check_records.h"
#include "dump/compare_records.h"
#include "dump/output_file.h"
#include "dump/record_batch.h"
#include "dump/record_table.h"
#include "dump/record_text.h"
#include "dump/workbook_writer.h"
#include "format/cp437.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "format/utf8.h"
#include "pass/layout_check.h"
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
        " [--earlier] [--json | --spreadsheet | --table | --check |\n"
        "       --diff=OTHER] [--fields=LIST] [--records=LIST] [-o OUTPUT] "
        "[-q]\n"
        "       [-C DIR] [FILE]",
};

struct options {
  bool earlier = false;
  bool json = false;
  bool spreadsheet = false;
  bool quiet = false;  // no notes, only a failure's one line
  std::string file = "KALVENOR.KVR";
  std::string output;  // -o FILE; empty for standard output
  bool check = false;  // --check: what is wrong, not the records
  bool table = false;  // --table: aligned columns for the eye
  bool xlsx = false;   // --xlsx: a workbook, to -o's file
  std::string diff;    // --diff OTHER; empty where not asked
  std::vector<std::size_t> field_indexes;  // --fields; empty: all
  std::vector<record_range> records;       // --records; empty: all

  std::span<const field> layout_fields() const {
    return earlier ? std::span<const field>(kOldDataRecordFields)
                   : std::span<const field>(kDataRecordFields);
  }
  std::size_t record_size() const {
    return earlier ? kOldDataRecordSize : kDataRecordSize;
  }
  // The fields shown, in their order.
  std::vector<field> shown_fields() const {
    const std::span<const field> all = layout_fields();
    if (field_indexes.empty()) return {all.begin(), all.end()};
    std::vector<field> shown;
    for (const std::size_t index : field_indexes) shown.push_back(all[index]);
    return shown;
  }
  // Whether the record at `position` (from 1) is shown.
  bool shows(std::uint64_t position) const {
    return records.empty() ||
           std::any_of(records.begin(), records.end(), [&](const auto& r) {
             return position >= r.first && position <= r.last;
           });
  }
  // Whether no record after `position` is shown.
  bool shown_all_by(std::uint64_t position) const {
    return !records.empty() &&
           std::all_of(records.begin(), records.end(),
                       [&](const auto& r) { return r.last <= position; });
  }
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
  chosen.table = command.text.table;
  chosen.xlsx = command.text.xlsx;
  chosen.diff = command.text.diff;
  chosen.field_indexes = command.text.fields;
  chosen.records = command.text.records;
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
  // Not zeroed: most files are judged by their size alone, and a page of
  // it is only taken once the numbers are read into it.
  const auto scratch =
      std::make_unique_for_overwrite<std::uint8_t[]>(platform::kIoBlockSize);
  layout_evidence evidence;
  if (data.size(&size).failed() ||
      judge_layout(data, size, std::span(scratch.get(), platform::kIoBlockSize),
                   /*explain=*/false, &evidence)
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
  bool paged = false;  // through the user's pager, which scrolls by itself
};

// Reads the records `chosen` shows, in file order, a block at a time into
// the room `room` gives (a whole number of records; none to stop), and
// gives each block's records shown, one after another, to `take`, with
// whether they are the last (`take` answers false to stop). *whole_records
// counts every whole record read, shown or not, and *read_all says whether
// the file was read to its end. Answers 0, or 1 where the file cannot be
// read. A stop request ends it quietly.
template <typename Room, typename Take>
int read_shown_blocks(const options& chosen, platform::env& files,
                      platform::file& data, console& screen,
                      std::uint64_t* whole_records, bool* read_all, Room&& room,
                      Take&& take) {
  const std::size_t size = chosen.record_size();
  *whole_records = 0;
  *read_all = false;
  for (;;) {
    const std::span<std::uint8_t> block = room();
    if (block.empty()) return 0;
    std::size_t got = 0;
    if (const sys_error error = data.read(block, &got); error.failed()) {
      if (files.stop_requested()) return 0;
      screen.tell("cannot read " + chosen.file + " (" + describe(error) + ")");
      return 1;
    }
    // A block is read whole but at the file's end; a remainder shorter
    // than a record there is no record.
    const std::size_t whole = got / size;
    const std::uint64_t first = *whole_records + 1;
    *whole_records += whole;
    std::size_t shown = whole;
    if (!chosen.records.empty()) {
      shown = 0;
      for (std::size_t i = 0; i < whole; ++i) {
        if (!chosen.shows(first + i)) continue;
        std::memmove(block.data() + shown * size, block.data() + i * size,
                     size);
        ++shown;
      }
    }
    const bool at_end = got < block.size();
    // No block after the one that holds the last record asked for is read.
    const bool last = at_end || chosen.shown_all_by(*whole_records);
    if (shown > 0 && !take(block.first(shown * size), last)) return 0;
    if (at_end) {
      *read_all = true;
      return 0;
    }
    if (last) return 0;
  }
}

// Reads each record `chosen` shows and gives it to `take` (which answers
// false to stop); as read_shown_blocks.
template <typename Take>
int read_shown(const options& chosen, platform::env& files,
               platform::file& data, console& screen,
               std::uint64_t* whole_records, bool* read_all, Take&& take) {
  const std::size_t size = chosen.record_size();
  std::vector<std::uint8_t> input(
      std::max<std::size_t>(platform::kIoBlockSize / size, 1) * size);
  return read_shown_blocks(
      chosen, files, data, screen, whole_records, read_all,
      [&] { return std::span(input); },
      [&](std::span<const std::uint8_t> records, bool) {
        for (std::size_t at = 0; at < records.size(); at += size) {
          if (!take(records.subspan(at, size))) return false;
        }
        return true;
      });
}

// Gives every record shown to `whole` (a table, a workbook), which is
// written once all are in; as read_shown.
template <typename Whole>
int collect_shown(const options& chosen, platform::env& files,
                  platform::file& data, console& screen,
                  std::uint64_t* whole_records, bool* read_all, Whole& whole) {
  return read_shown(chosen, files, data, screen, whole_records, read_all,
                    [&](std::span<const std::uint8_t> record) {
                      whole.add(record);
                      return !files.stop_requested();
                    });
}

// Says that writing the output failed, unless its reader stopped early
// (`| head`), which is no failure; answers the exit status.
int write_failed(sys_error error, const destination& to, platform::env& files,
                 console& screen) {
  if (platform::is_broken_pipe(error) || files.stop_requested()) return 0;
  screen.tell(to.name.empty()
                  ? "cannot write the output (" + describe(error) + ")"
                  : "writing " + to.name + " failed (" + describe(error) + ")" +
                        (to.replaced ? "; " + to.name + " is as it was" : ""));
  return 2;
}

// Tells the bytes after the last whole record, where the whole file was
// read.
void note_rest(const options& chosen, platform::file& data,
               std::uint64_t records, console& screen) {
  std::uint64_t size = 0;
  const std::uint64_t whole = records * chosen.record_size();
  if (!chosen.quiet && data.size(&size).ok() && size > whole) {
    screen.tell(chosen.file + ": " + std::to_string(size - whole) +
                " bytes after the last whole record are not a record");
  }
}

// A count of character cells from the environment variable `name`
// (COLUMNS, LINES), as a shell sets it; 0 where it is not set or no count.
std::size_t cells_from(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  const unsigned long cells = std::strtoul(value, &end, 10);
  return *end == '\0' && cells <= 10000 ? cells : 0;
}

// The table of the records shown: as wide as COLUMNS says, else the
// terminal it goes to, else its cells; the header again every LINES
// lines, else every screen of that terminal.
int dump_table(const options& chosen, platform::env& files,
               platform::file& data, const destination& to, console& screen) {
  record_table table(chosen.shown_fields());
  std::uint64_t records = 0;
  bool read_all = false;
  if (const int read = collect_shown(chosen, files, data, screen, &records,
                                     &read_all, table);
      read != 0 || files.stop_requested()) {
    return read;
  }
  unsigned columns = 0;
  unsigned rows = 0;
  to.output.screen_size(&columns, &rows);
  const std::size_t width = cells_from("COLUMNS");
  const std::size_t height = cells_from("LINES");
  int status = 0;
  // A pager keeps no screens of its own: the header is shown once.
  if (to.paged) rows = 0;
  table.write(width != 0 ? width : columns,
              height != 0 && !to.paged ? height : rows,
              [&](std::string_view text) {
                const sys_error error = to.output.write(text);
                if (error.ok()) return !files.stop_requested();
                status = write_failed(error, to, files, screen);
                return false;
              });
  if (status == 0 && read_all) note_rest(chosen, data, records, screen);
  return status;
}

// Writes the whole dump of `data`; answers the exit status. A stop
// request ends it between blocks, quietly: the process then ends by it.
int dump_records(const options& chosen, platform::env& files,
                 platform::file& data, const destination& to, console& screen) {
  if (chosen.table) return dump_table(chosen, files, data, to, screen);
  platform::text_output& output = to.output;
  const std::vector<field> fields = chosen.shown_fields();
  const record_text text(
      chosen.json ? text_format::json_lines : text_format::csv, fields,
      chosen.spreadsheet);
  int write_status = 0;
  const bool on_screen = output.is_screen();
  const auto written = [&](sys_error error) {
    if (error.ok()) return !files.stop_requested();
    write_status = write_failed(error, to, files, screen);
    return false;
  };
  // A screen gets its text as it comes, a file or a pipe a batch at a time,
  // made on several processors while the next is read.
  record_batch batch(
      text, chosen.record_size(), on_screen ? 0 : text_helpers_here(),
      [&](std::string_view part) {
        return written(on_screen ? output.write(shown_on_screen(part))
                                 : output.write(part));
      });
  if (const std::string header = text.header();
      !header.empty() && !written(output.write(header))) {
    return write_status;
  }
  std::uint64_t records = 0;
  bool read_all = false;
  bool all_written = true;
  // Each block is read straight into the batch that turns it.
  if (const int read = read_shown_blocks(
          chosen, files, data, screen, &records, &read_all,
          [&] {
            return all_written ? batch.room() : std::span<std::uint8_t>();
          },
          [&](std::span<const std::uint8_t> shown, bool last) {
            all_written = batch.take(shown.size() / chosen.record_size(), last);
            return all_written && !files.stop_requested();
          });
      read != 0) {
    return read;
  }
  if (!all_written) return write_status;
  if (files.stop_requested()) return 0;
  if (!batch.finish()) return write_status;
  if (read_all) note_rest(chosen, data, records, screen);
  return 0;
}

// The records shown as a workbook, written to the dump's own file beside
// OUTPUT by the workbook library, which opens it by a name of its own.
int dump_workbook(const options& chosen, platform::env& files,
                  platform::file& data, output_file& to, console& screen) {
  workbook_writer book(chosen.shown_fields());
  std::uint64_t records = 0;
  bool read_all = false;
  if (const int read =
          collect_shown(chosen, files, data, screen, &records, &read_all, book);
      read != 0 || files.stop_requested()) {
    return read;
  }
  std::string why;
  if (!to.write_by_name(
          [&](const std::string& name, const std::string& folder,
              std::string* failed) { return book.write(name, folder, failed); },
          &why)) {
    // A stop ends it quietly, OUTPUT as it was: the process ends by it.
    if (files.stop_requested()) return 0;
    screen.tell("writing " + chosen.output + " failed (" + why + "); " +
                chosen.output + " is as it was");
    return 2;
  }
  if (read_all) note_rest(chosen, data, records, screen);
  return 0;
}

// The records to standard output, or with -o to OUTPUT, a regular file
// put in place only once it is whole.
int dump_to(const options& chosen, platform::env& files, platform::file& data,
            console& screen, stop_request stop) {
  std::unique_ptr<platform::text_output> to_standard_output;
  std::unique_ptr<platform::text_output> to_pager;
  std::optional<output_file> to_file;
  std::string why;
  if (chosen.output.empty() || chosen.output == "-") {
    // What the process put on a closed descriptor takes records nowhere.
    if (platform::standard_output_was_closed()) {
      screen.tell("cannot write the output (standard output is closed)");
      return 2;
    }
    // A table for a terminal goes through the user's pager, as git's
    // output does.
    if (chosen.table) to_pager = platform::open_pager(stop);
    to_standard_output = platform::open_standard_output(stop);
  } else {
    if (std::string unavailable;
        chosen.xlsx && !workbooks_available(&unavailable)) {
      screen.tell(unavailable +
                  ": --xlsx cannot be had here; --spreadsheet writes CSV "
                  "for a spreadsheet");
      return 2;
    }
    to_file.emplace(files, data);
    if (const int refused = to_file->open(chosen.output, &why, chosen.xlsx);
        refused != 0) {
      screen.tell(why);
      return refused;
    }
    if (files.stop_requested()) return 0;
  }
  suggest_layout(chosen, data, screen);
  const destination to =
      to_file    ? destination{*to_file, chosen.output, to_file->replaces()}
      : to_pager ? destination{*to_pager, {}, false, true}
                 : destination{*to_standard_output, {}, false};
  const int status = chosen.xlsx
                         ? dump_workbook(chosen, files, data, *to_file, screen)
                         : dump_records(chosen, files, data, to, screen);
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

// Runs a report of --check or --diff, `make` writing its lines to standard
// output; answers the exit status as cmp has it: 0 when nothing is found,
// 1 when something is, 2 where a file cannot be read or the lines cannot
// be written.
template <typename Make>
int report(console& screen, stop_request stop, Make&& make) {
  if (platform::standard_output_was_closed()) {
    screen.tell("cannot write the output (standard output is closed)");
    return 2;
  }
  const auto output = platform::open_standard_output(stop);
  const report_outcome outcome = make(*output);
  if (outcome.read_error.failed()) {
    screen.tell("cannot read " + outcome.unread + " (" +
                describe(outcome.read_error) + ")");
    return 2;
  }
  if (outcome.write_error.failed()) {
    // A reader that went away (| head) has had what it wanted.
    if (!platform::is_broken_pipe(outcome.write_error)) {
      screen.tell("cannot write the output (" + describe(outcome.write_error) +
                  ")");
    }
    return 2;
  }
  return outcome.found == 0 ? 0 : 1;
}

// --check: what is wrong in FILE.
int check(const options& chosen, platform::file& data, console& screen,
          stop_request stop) {
  return report(screen, stop, [&](platform::text_output& output) {
    return check_records(
        data, chosen.file, chosen.layout_fields(), chosen.record_size(),
        chosen.earlier ? record_layout::earlier : record_layout::current,
        output);
  });
}

// Opens FILE or OTHER (`name`, - for standard input) for reading, as a
// regular file or standard input; answers 0, or the exit status
// `cannot_open` with the reason told.
int open_input(const std::string& name, const std::string& where,
               int cannot_open, platform::env& files, console& screen,
               platform::file_ptr* data) {
  const bool from_standard_input = name == "-";
  // A closed standard input is no empty file of records.
  if (from_standard_input && platform::standard_input_was_closed()) {
    screen.tell("cannot open - (standard input is closed)");
    return cannot_open;
  }
  bool regular = true;
  const sys_error error = from_standard_input
                              ? files.open_standard_input(data)
                              : files.open_for_reading(name, data, &regular);
  if (error.failed()) {
    screen.tell("cannot open " + name + where + " (" + describe(error) + ")");
    return cannot_open;
  }
  // A FIFO, a device or a folder would be waited on or read forever.
  if (!regular) {
    screen.tell(name + where +
                " is not a regular file; to read a pipe, send it to standard "
                "input and give -");
    return cannot_open;
  }
  return 0;
}

// --diff OTHER: how FILE's records differ from OTHER's.
int diff(const options& chosen, platform::env& files, platform::file& data,
         const std::string& where, console& screen, stop_request stop) {
  if (chosen.diff == "-" && chosen.file == "-") {
    screen.tell("standard input can be FILE or OTHER, not both");
    return 2;
  }
  platform::file_ptr other;
  if (const int refused =
          open_input(chosen.diff, where, 2, files, screen, &other);
      refused != 0) {
    return refused;
  }
  return report(screen, stop, [&](platform::text_output& output) {
    return compare_records({data, chosen.file}, {*other, chosen.diff},
                           chosen.layout_fields(), chosen.record_size(),
                           output);
  });
}

// The dump, once the command line is read and its folder entered.
int dump(const parsed_command& command, platform::env& files, console& screen,
         const std::string&, stop_request stop) {
  const options chosen = options_of(command);
  const std::string where = folder_named(command.options, files);
  platform::file_ptr data;
  // A file that cannot be read is trouble for --check and --diff (exit 2,
  // as cmp has it); for a dump it is exit 1, as it always was.
  const int cannot_open = chosen.check || !chosen.diff.empty() ? 2 : 1;
  if (const int refused =
          open_input(chosen.file, where, cannot_open, files, screen, &data);
      refused != 0) {
    return refused;
  }
  const bool from_standard_input = chosen.file == "-";
  // Records sent on standard input are not what is shown.
  if (!chosen.quiet && !from_standard_input && command.text.file.empty() &&
      platform::standard_input_is_pipe()) {
    screen.tell(
        "KALVENOR.KVR was read, not standard input; - reads standard input");
  }
  if (chosen.check) return check(chosen, *data, screen, stop);
  if (!chosen.diff.empty()) {
    return diff(chosen, files, *data, where, screen, stop);
  }
  return dump_to(chosen, files, *data, screen, stop);
}

}  // namespace
}  // namespace kvr::dump

int main(int argc, char** argv) {
  return kvr::run_program(kvr::dump::kInfo, kvr::command_kind::dump,
                          kvr::dump::dump, argc, argv);
}
