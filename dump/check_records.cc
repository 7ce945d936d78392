/*
 * Walks a data file once and tells what it finds wrong, a line a finding. check_records judges the
 * layout first, then passes each whole record to check_record, and last works out how many bytes
 * are left over. Two things carry over from record to record: the position where each number was
 * first met, and the last valid number. Lines given to add count as findings; lines given to say
 * are told but not counted.
 */
#include "dump/check_records.h"

#include <array>
#include <string_view>
#include <vector>

#include "format/coding.h"
#include "format/cp437.h"
#include "pass/layout_check.h"
#include "pass/record_stream.h"

namespace kvr::dump {
namespace {

// What is wrong in one record, at position `position` (from 1).
void check_record(std::span<const std::uint8_t> record, std::uint64_t position,
                  std::span<const field> fields,
                  std::vector<std::uint64_t>& first_with_number,
                  std::int16_t* previous, report_lines& found) {
  const std::string at = "record " + std::to_string(position) + ": ";
  const std::int16_t number = decode_signed16(record.data());
  // A number below 1 leaves the table and *previous as they were: in 5, 0, 3 the 3 is still
  // compared with the 5.
  if (number < 1) {
    found.add(at + "number " + std::to_string(number) +
              " is not from 1 to 32767");
  } else {
    std::uint64_t& first = first_with_number[static_cast<std::size_t>(number)];
    // Positions start at 1, so 0 marks a number not met yet. The first position is kept, so later
    // repeats all name the same record.
    if (first != 0) {
      found.add(at + "number " + std::to_string(number) + " repeats record " +
                std::to_string(first) + "'s");
    } else {
      first = position;
    }
    // Strictly smaller, so a repeat is not told a second time here. The comparison is with the
    // last valid number, not the largest so far: of 5, 3, 4 just the 3 is told.
    if (*previous > 0 && number < *previous) {
      found.add(at + "number " + std::to_string(number) + " comes after " +
                std::to_string(*previous));
    }
    *previous = number;
  }
  for (const field& f : fields.subspan(1)) {
    const auto bytes = record.subspan(f.offset, f.width);
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) ++length;
    // Without a NUL the whole width counts as text, and the loop below looks through all of it.
    if (length == bytes.size()) {
      found.add(at + std::string(f.name) + " has no NUL in its " +
                std::to_string(f.width) + " bytes");
    }
    for (std::size_t i = 0; i < length; ++i) {
      // Bytes from 0x80 up pass. The break keeps this to one finding a field.
      if (bytes[i] < 0x20 || bytes[i] == 0x7F) {
        found.add(at + std::string(f.name) + " holds the control byte " +
                  hex_byte(bytes[i]));
        break;
      }
    }
  }
}

}  // namespace

report_outcome check_records(platform::file& data, const std::string& name,
                             std::span<const field> fields,
                             std::size_t record_size, record_layout wanted,
                             platform::text_output& out) {
  report_outcome outcome;
  outcome.unread = name;
  report_lines found(out);
  std::uint64_t records = 0;
  std::uint64_t size = 0;
  if (outcome.read_error = data.size(&size); outcome.read_error.failed()) {
    return outcome;
  }
  std::vector<std::uint8_t> scratch(platform::kIoBlockSize);
  layout_evidence evidence;
  if (outcome.read_error =
          judge_layout(data, size, scratch, /*explain=*/true, &evidence);
      outcome.read_error.failed()) {
    return outcome;
  }
  const std::string verdict =
      "layout: " + std::string(layout_name(evidence.verdict)) + " (" +
      explain_verdict(evidence) + ")";
  if (evidence.verdict == wanted) {
    found.say(verdict);
  } else {
    found.add(verdict + "; read as the " + std::string(layout_name(wanted)) +
              " layout");
  }
  // Indexed by the number itself, 1 to 32767; entry 0 stays unused.
  std::vector<std::uint64_t> first_with_number(32768, 0);
  std::int16_t previous = 0;
  std::vector<std::uint8_t> input(
      std::max(platform::kIoBlockSize, record_size));
  record_reader reader(data, record_size, input);
  for (;;) {
    std::span<const std::uint8_t> record;
    bool got = false;
    if (outcome.read_error = reader.next(&record, &got);
        outcome.read_error.failed()) {
      return outcome;
    }
    if (!got) break;
    ++records;
    check_record(record, records, fields, first_with_number, &previous, found);
  }
  // A file of 1812 bytes holds four 452-byte records, 1808 bytes, and leaves 4.
  if (const std::uint64_t rest = size - records * record_size; rest > 0) {
    found.add("after record " + std::to_string(records) + ": " +
              std::to_string(rest) + " bytes are no whole record");
  }
  outcome.found = found.found();
  found.say(name + ": " + std::to_string(records) +
            (records == 1 ? " record, " : " records, ") +
            (outcome.found == 0
                 ? std::string("nothing found")
                 : std::to_string(outcome.found) +
                       (outcome.found == 1 ? " finding" : " findings")));
  // Flushed before the error is asked for, so that a failure in writing the last lines is seen
  // too.
  found.flush();
  outcome.write_error = found.error();
  return outcome;
}

}  // namespace kvr::dump
