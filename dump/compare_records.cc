/*
 * Reads two files in step and tells how the records at the same position differ. There is no
 * search for a moved record: one inserted at the front shifts the rest, and they are compared with
 * their new neighbours. While both files have a record the fields are compared one by one; once
 * the shorter file has ended, the other's records are told whole. The counts gathered on the way
 * make the summary and the outcome.
 */
#include "dump/compare_records.h"

#include <algorithm>
#include <vector>

#include "dump/record_text.h"
#include "pass/record_stream.h"

namespace kvr::dump {
namespace {

// A record only one file has, as its JSON line.
std::string whole_record(std::span<const std::uint8_t> record,
                         std::span<const field> fields) {
  // The text is written into a buffer of the largest size a record can take, then cut to what was
  // used, less the line end, because the caller puts it inside a line of its own.
  const record_text json(text_format::json_lines, fields);
  std::string text(kMaxRecordText, '\0');
  char* const end = json.write_record(record, text.data());
  text.resize(static_cast<std::size_t>(end - text.data()) - 1);  // no '\n'
  return text;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

report_outcome compare_records(const compared_file& before,
                               const compared_file& after,
                               std::span<const field> fields,
                               std::size_t record_size,
                               platform::text_output& out) {
  report_outcome outcome;
  report_lines said(out);
  // At least one whole record has to fit, however large record_size is.
  const std::size_t block = std::max(platform::kIoBlockSize, record_size);
  std::vector<std::uint8_t> before_input(block);
  std::vector<std::uint8_t> after_input(block);
  record_reader before_reader(before.data, record_size, before_input);
  record_reader after_reader(after.data, record_size, after_input);
  std::uint64_t changed = 0;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  // Records read so far: [0] from before, [1] from after.
  std::uint64_t counts[2] = {0, 0};
  for (std::uint64_t position = 1;; ++position) {
    std::span<const std::uint8_t> old_record;
    std::span<const std::uint8_t> new_record;
    bool has_old = false;
    bool has_new = false;
    // Both readers are asked on each turn, so the one that has ended is asked again until the
    // other ends as well.
    if (outcome.read_error = before_reader.next(&old_record, &has_old);
        outcome.read_error.failed()) {
      outcome.unread = before.name;
      return outcome;
    }
    if (outcome.read_error = after_reader.next(&new_record, &has_new);
        outcome.read_error.failed()) {
      outcome.unread = after.name;
      return outcome;
    }
    if (!has_old && !has_new) break;
    counts[0] += has_old ? 1 : 0;
    counts[1] += has_new ? 1 : 0;
    const std::string at = "record " + std::to_string(position);
    if (!has_old || !has_new) {
      // The conditional picks the counter itself, not a copy, so the increment reaches added or
      // removed.
      ++(has_new ? added : removed);
      said.say(at + (has_new
                         ? " added: " + whole_record(new_record, fields)
                         : " removed: " + whole_record(old_record, fields)));
      continue;
    }
    bool differs = false;
    for (const field& f : fields) {
      if (same_field(old_record, new_record, f)) continue;
      differs = true;
      said.say(at + ": " + std::string(f.name) + " " +
               field_text(old_record, f) + " -> " + field_text(new_record, f));
    }
    // Counts records, not fields: a record with two changed fields gives two lines and adds 1.
    changed += differs ? 1 : 0;
  }
  outcome.found = changed + added + removed;
  said.say(before.name + " (" + counted(counts[0], "record", "records") +
           "), " + after.name + " (" + counted(counts[1], "record", "records") +
           "): " +
           (outcome.found == 0 ? std::string("the same records")
                               : counted(changed, "changed", "changed") + ", " +
                                     counted(added, "added", "added") + ", " +
                                     counted(removed, "removed", "removed")));
  said.flush();
  outcome.write_error = said.error();
  return outcome;
}

}  // namespace kvr::dump
