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
  const auto from = input.subspan(source.offset, source.width);
  const auto to = output.subspan(destination.offset, destination.width);

  const auto nul = std::find(from.begin(), from.end(), std::uint8_t{0});
  const bool terminated = nul != from.end();
  const auto string_length = static_cast<std::size_t>(nul - from.begin()) +
                             (terminated ? 1 : 0);
  const std::size_t copied = std::min(string_length, to.size());
  std::copy_n(from.begin(), copied, to.begin());
  if (!terminated && copied < to.size()) to[copied] = 0;
}

}  // namespace kvr
