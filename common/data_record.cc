/*
 * Reads and writes the signed 16-bit number of a raw record, and copies NUL-terminated strings
 * between fields whose widths may differ.
 */
#include "common/data_record.h"

#include <algorithm>
#include <cassert>

#include "common/coding.h"

namespace kvr {

void set_record_number(data_record& record, std::int16_t number) {
  encode_signed16(record.data() + data_record_field(data_field::number).offset,
                  number);
}

std::int16_t record_number(std::span<const std::uint8_t> record) {
  assert(record.size() >= 2);
  return decode_signed16(record.data());
}

void copy_string(std::span<const std::uint8_t> input, const field& source,
                 std::span<std::uint8_t> output, const field& destination) {
  assert(source.offset + source.width <= input.size());
  assert(destination.offset + destination.width <= output.size());
  const std::uint8_t* from = input.data() + source.offset;
  std::uint8_t* to = output.data() + destination.offset;
  const std::size_t limit = std::min(source.width, destination.width);
  // One pass that copies and looks for the NUL: most strings are far
  // shorter than their fields.
  for (std::size_t i = 0; i < limit; ++i) {
    to[i] = from[i];
    // The NUL itself is copied by now; destination bytes after it keep their old values.
    if (from[i] == 0) return;
  }
  // A 4-byte source without a NUL gets its terminator at index 4 of a 10-byte destination; a
  // destination no wider than the source is filled without one.
  if (source.width < destination.width) to[source.width] = 0;
}

}  // namespace kvr
