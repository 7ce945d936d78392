// Word-at-a-time tests on bytes. Eight bytes are read as one 64-bit word
// by decode_fixed64, so byte i of them is bits 8i to 8i + 7 on every
// machine; a test answers in the top bit of each byte, and the first byte
// it holds for is its lowest set bit.

#ifndef KVR_FORMAT_BYTE_WORDS_H_
#define KVR_FORMAT_BYTE_WORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kvr {

constexpr std::uint64_t every_byte(std::uint8_t value) {
  return 0x0101010101010101u * value;
}

// The top bit of each byte of `word` that equals `value`, and no other:
// exact, with no borrow from one byte into the next.
constexpr std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t value) {
  const std::uint64_t x = word ^ every_byte(value);
  return ~(((x & every_byte(0x7F)) + every_byte(0x7F)) | x | every_byte(0x7F));
}

// The top bit of each byte of `word` that continues a UTF-8 character
// (10xxxxxx).
constexpr std::uint64_t utf8_continuations(std::uint64_t word) {
  return word & ~(word << 1) & every_byte(0x80);
}

// The top bits of a word's bytes gathered: bit i is the top bit of byte i.
constexpr std::uint64_t top_bits(std::uint64_t word) {
  return (((word >> 7) & every_byte(1)) * 0x0102040810204080u) >> 56;
}

// How many bytes' top bits `tops` holds (and no other bit): their sum by
// one multiplication, where a processor may have no count of bits.
constexpr std::size_t count_bytes(std::uint64_t tops) {
  return static_cast<std::size_t>(((tops >> 7) * every_byte(1)) >> 56);
}

// The index of the first byte whose top bit `tops` holds; tops != 0.
constexpr std::size_t first_byte(std::uint64_t tops) {
  return static_cast<std::size_t>(std::countr_zero(tops)) / 8;
}

}  // namespace kvr

#endif  // KVR_FORMAT_BYTE_WORDS_H_
