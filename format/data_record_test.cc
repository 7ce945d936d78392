/*
 * Checks copy_string and the two bytes of the record number. The first two string tests surround
 * source and destination with marker bytes and compare the whole output, so a stray write shows up
 * as well as a wrong byte. One takes its expected results from a written table, the other from a
 * plain byte-by-byte model run over many widths and NUL positions. The last two tests work on
 * full-size records.
 */
#include "format/data_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/test_support.h"

namespace kvr {
namespace {

using testing::bytes;

// The span only views `b`, so `b` must outlive its use.
std::span<const std::uint8_t> as_span(const bytes& b) {
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}

// Copies field `source` of `input` into field `destination` of `output`.
bytes copied(const bytes& input, const field& source, bytes output,
             const field& destination) {
  // `output` came in by value, so the copy changes this function's own bytes and the caller's stay
  // as they were.
  copy_string(as_span(input), source,
              {reinterpret_cast<std::uint8_t*>(output.data()), output.size()},
              destination);
  return output;
}

struct copy_case {
  const char* name;
  bytes source_field;  // the whole source field, width bytes
  bytes destination_before;
  bytes destination_after;
};

TEST(CopyString, CopiesUpToTheFirstNulAndWritesNothingElse) {
  // Literals with a NUL inside are given an explicit length, since without one they would end at
  // that NUL.
  const copy_case cases[] = {
      {"empty string writes one NUL", bytes("\0bcd", 4), "WXYZ",
       bytes("\0XYZ", 4)},
      {"bytes behind the NUL stay behind", bytes("ab\0d", 4), "WXYZ",
       bytes("ab\0Z", 4)},
      {"string filling its field", bytes("abc\0", 4), "WXYZ",
       bytes("abc\0", 4)},
      {"unterminated field, same width, gains no NUL", "abcd", "WXYZ", "abcd"},
      {"unterminated field, wider destination, ends in a NUL", "abcd",
       "WXYZWXYZ", bytes("abcd\0XYZ", 8)},
      {"short string into a wider destination", bytes("a\0cd", 4), "WXYZWXYZ",
       bytes("a\0YZWXYZ", 8)},
  };
  for (const copy_case& c : cases) {
    // Guard bytes around both fields catch reads and writes outside them.
    const bytes input = "<<" + c.source_field + "!!";
    const bytes output = "[[" + c.destination_before + "]]";
    // Offset 2 steps over the two guard bytes in front of the field.
    const field source{"src", 2, c.source_field.size()};
    const field destination{"dst", 2, c.destination_before.size()};
    EXPECT_EQ(copied(input, source, output, destination),
              "[[" + c.destination_after + "]]")
        << c.name;
  }
}

// The copy as its contract states it, one byte at a time.
bytes copied_by_contract(const bytes& source_field, bytes destination) {
  const std::size_t limit = std::min(source_field.size(), destination.size());
  for (std::size_t i = 0; i < limit; ++i) {
    destination[i] = source_field[i];
    if (source_field[i] == '\0') return destination;
  }
  // Reached only when no NUL was met: a 4-byte source in an 8-byte destination gets its NUL at
  // index 4, while equal widths get none.
  if (source_field.size() < destination.size()) {
    destination[source_field.size()] = '\0';
  }
  return destination;
}

// Widths up to 26 take the copy through zero to three whole 8-byte words and through remainders of
// every length from 0 to 7.
TEST(CopyString, AgreesWithItsContractForEveryWidthAndNulPosition) {
  // Bytes whose values trip up careless zero-byte tests on whole words.
  const bytes pattern(
      "\x01\x80\xff\x7f"
      "a\x01\x00\x01"
      "\x80\x00",
      10);
  for (std::size_t source_width = 1; source_width <= 26; ++source_width) {
    for (std::size_t destination_width = 1; destination_width <= 26;
         ++destination_width) {
      // nul == source_width: a field without a NUL.
      for (std::size_t nul = 0; nul <= source_width; ++nul) {
        bytes source_field(source_width, '\0');
        for (std::size_t i = 0; i < source_width; ++i) {
          // Bytes before the NUL have their high bit set and are never zero; those behind it come
          // from the pattern. With the NUL at 4, byte 5 is 0x01, which the borrow in zero_bytes
          // flags too, so only the lowest flag may end the copy.
          source_field[i] = i == nul  ? '\0'
                            : i < nul ? static_cast<char>(0x80 + i)
                                      : pattern[i % pattern.size()];
        }
        // 0x55 occurs nowhere in the source field, so a destination byte that was left alone can
        // be told from a copied one.
        const bytes before(destination_width, '\x55');
        const bytes input = "<<" + source_field + "!!";
        const field source{"src", 2, source_width};
        const field destination{"dst", 2, destination_width};
        ASSERT_EQ(copied(input, source, "[[" + before + "]]", destination),
                  "[[" + copied_by_contract(source_field, before) + "]]")
            << "source width " << source_width << ", destination width "
            << destination_width << ", NUL at " << nul;
      }
    }
  }
}

TEST(CopyString, UnterminatedTail1LeavesTail2ToItsOwnCopy) {
  bytes input = testing::data_record_image(0);
  const field& tail1 = data_record_field(data_field::tail1);
  const field& tail2 = data_record_field(data_field::tail2);
  // Eight letters fill tail1's width of 8 and leave no room for a NUL.
  testing::put_bytes(input, tail1, "ABCDEFGH");
  testing::put_string(input, tail2, "tail two");
  bytes output(kDataRecordSize, '\x55');

  // Only tail1 is copied. An added NUL would land at offset 409, the first byte of tail2, which
  // must still hold its filler.
  output = copied(input, tail1, output, tail1);

  EXPECT_EQ(output.substr(tail1.offset, tail1.width), "ABCDEFGH");
  EXPECT_EQ(output.substr(tail2.offset, tail2.width), bytes(20, '\x55'));
}

// 300 is 0x012C, stored low byte first as 0x2C, 0x01.
TEST(RecordNumber, LiesInTheFirstTwoBytes) {
  data_record record{};
  set_record_number(record, 300);
  EXPECT_EQ(record[0], 0x2C);
  EXPECT_EQ(record[1], 0x01);
  EXPECT_EQ(record_number(record), 300);
}

}  // namespace
}  // namespace kvr
