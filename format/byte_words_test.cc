#include "format/byte_words.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "format/coding.h"

namespace kvr {
namespace {

// Every byte value at every place of a word, beside random neighbours
// (those just above and below the value included, where a borrow or a
// carry would show), against a byte at a time.
TEST(ByteWords, EachTestHoldsForExactlyItsBytes) {
  std::mt19937_64 random(8);
  for (int value = 0; value < 256; ++value) {
    for (int round = 0; round < 64; ++round) {
      std::uint8_t bytes[8];
      for (std::uint8_t& b : bytes) {
        const int near = value + static_cast<int>(random() % 3) - 1;
        b = static_cast<std::uint8_t>(random() % 2 ? static_cast<unsigned>(near)
                                                   : random());
      }
      bytes[round % 8] = static_cast<std::uint8_t>(value);
      const std::uint64_t word = decode_fixed64(bytes);
      std::uint64_t equal = 0;
      std::uint64_t continuing = 0;
      std::uint64_t tops = 0;
      for (int i = 0; i < 8; ++i) {
        const std::uint64_t top = std::uint64_t{0x80} << (8 * i);
        if (bytes[i] == value) equal |= top;
        if ((bytes[i] & 0xC0) == 0x80) continuing |= top;
        if (bytes[i] & 0x80) tops |= std::uint64_t{1} << i;
      }
      EXPECT_EQ(bytes_equal(word, static_cast<std::uint8_t>(value)), equal);
      EXPECT_EQ(utf8_continuations(word), continuing);
      EXPECT_EQ(top_bits(word), tops);
      EXPECT_EQ(count_bytes(equal),
                static_cast<std::size_t>(std::popcount(equal)));
      EXPECT_LE(first_byte(equal), static_cast<std::size_t>(round % 8));
      EXPECT_EQ(bytes[first_byte(equal)], value);
      // And where no byte equals it, none is marked.
      for (std::uint8_t& b : bytes) {
        if (b == value) b = static_cast<std::uint8_t>(value ^ 1);
      }
      const std::uint64_t none = decode_fixed64(bytes);
      EXPECT_EQ(bytes_equal(none, static_cast<std::uint8_t>(value)), 0u);
    }
  }
}

}  // namespace
}  // namespace kvr
