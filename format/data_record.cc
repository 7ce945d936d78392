#include "format/data_record.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "format/coding.h"

namespace kvr {

void set_record_number(data_record& record, std::int16_t number) {
  encode_signed16(record.data() + data_record_field(data_field::number).offset,
                  number);
}

std::int16_t record_number(std::span<const std::uint8_t> record) {
  assert(record.size() >= 2);
  return decode_signed16(record.data());
}

namespace {

constexpr std::size_t kWordSize = 8;
constexpr std::uint64_t kLowBits = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The high bit of each zero byte of `word` (bytes in file order, the first
// the least significant), possibly also of a byte behind a zero byte, but
// never of a byte before the first one. Zero when no byte is zero.
constexpr std::uint64_t zero_bytes(std::uint64_t word) {
  return (word - kLowBits) & ~word & kHighBits;
}

// Copies the string that ends in the word at `from` (given its zero_bytes)
// into the word at `to`: the bytes up to and including the first NUL, the
// destination's later bytes written back unchanged.
void copy_last_word(const std::uint8_t* from, std::uint64_t zeros,
                    std::uint8_t* to) {
  const int nul_bit = std::countr_zero(zeros);  // 8 * index + 7
  const std::uint64_t taken = nul_bit == 63
                                  ? ~std::uint64_t{0}
                                  : (std::uint64_t{1} << (nul_bit + 1)) - 1;
  encode_fixed64(
      to, (decode_fixed64(from) & taken) | (decode_fixed64(to) & ~taken));
}

}  // namespace

void copy_string(std::span<const std::uint8_t> input, const field& source,
                 std::span<std::uint8_t> output, const field& destination) {
  assert(source.offset + source.width <= input.size());
  assert(destination.offset + destination.width <= output.size());
  const std::uint8_t* from = input.data() + source.offset;
  std::uint8_t* to = output.data() + destination.offset;
  const std::size_t limit = std::min(source.width, destination.width);
  // Eight bytes at a time, inside both fields, while no NUL turns up: most
  // strings are far shorter than their fields, and this copy runs for every
  // field of every record.
  std::size_t i = 0;
  for (; i + kWordSize <= limit; i += kWordSize) {
    const std::uint64_t word = decode_fixed64(from + i);
    if (const std::uint64_t zeros = zero_bytes(word); zeros != 0) {
      copy_last_word(from + i, zeros, to + i);
      return;
    }
    encode_fixed64(to + i, word);
  }
  for (; i < limit; ++i) {
    to[i] = from[i];
    if (from[i] == 0) return;
  }
  if (source.width < destination.width) to[source.width] = 0;
}

}  // namespace kvr
