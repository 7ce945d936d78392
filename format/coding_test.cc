/*
 * Checks the signed 16-bit encoder byte by byte against a table that includes both ends of the
 * range, then decodes the bytes again.
 */
#include "format/coding.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kvr {
namespace {

struct number_case {
  std::int16_t value;
  std::uint8_t low;
  std::uint8_t high;
};

TEST(SignedSixteen, StoresLeastSignificantByteFirstAndReadsItBack) {
  const number_case cases[] = {
      {1, 0x01, 0x00},  {300, 0x2C, 0x01}, {32767, 0xFF, 0x7F},
      {-1, 0xFF, 0xFF}, {0, 0x00, 0x00},   {-32768, 0x00, 0x80},
  };
  for (const number_case& c : cases) {
    // The filler matches no expected byte, so a byte left unwritten fails.
    std::uint8_t bytes[2] = {0xAA, 0xAA};
    encode_signed16(bytes, c.value);
    EXPECT_EQ(bytes[0], c.low) << c.value;
    EXPECT_EQ(bytes[1], c.high) << c.value;
    EXPECT_EQ(decode_signed16(bytes), c.value);
  }
}

}  // namespace
}  // namespace kvr
