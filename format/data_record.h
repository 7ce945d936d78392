// The record layout of the data file.
//
// The data file is a plain sequence of records of kDataRecordSize bytes, the
// first at offset 0, with no header, separators or trailer. A remainder of
// fewer than kDataRecordSize bytes at the end of a file is no record.
//
// One record, fields back to back, no padding (most start at odd offsets):
//
//    0      2         16        31        56      66        81
//    +------+---------+---------+---------+-------+---------+-----------
//    |number| lead1   | lead2   | lead3   | lead4 | lead5   | text1 ...
//    |  2   |   14    |   15    |   25    |  10   |   15    |   80
//    +------+---------+---------+---------+-------+---------+-----------
//
//    81         161        241        321        401    409     429 432  452
//    +----------+----------+----------+----------+------+-------+---+-----+
//    | text1    | text2    | text3    | text4    |tail1 | tail2 |t3 |tail4|
//    |   80     |   80     |   80     |   80     |  8   |  20   | 3 | 20  |
//    +----------+----------+----------+----------+------+-------+---+-----+
//
// number: the record's position in the file, 1 for the first record; a 16-bit
//         two's-complement integer, least significant byte first. It is
//         signed, so a file holds at most kMaxRecords records.
// others: string fields: code page 437 text ended by a NUL byte, the NUL
//         counted in the width. Only the bytes up to and including the first
//         NUL are carried from one file to the next.

#ifndef KVR_FORMAT_DATA_RECORD_H_
#define KVR_FORMAT_DATA_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kvr {

// One field of a record layout: where it starts and how many bytes it holds.
struct field {
  std::string_view name;
  std::size_t offset;
  std::size_t width;
};

inline constexpr std::size_t kDataRecordSize = 452;
inline constexpr int kMaxRecords = 32767;

// A record as it lies in the file; fields are reached through the table
// below, never by casting a struct onto the bytes.
using data_record = std::array<std::uint8_t, kDataRecordSize>;

// Indexes into kDataRecordFields.
enum class data_field : std::uint8_t {
  number,
  lead1,
  lead2,
  lead3,
  lead4,
  lead5,
  text1,
  text2,
  text3,
  text4,
  tail1,
  tail2,
  tail3,
  tail4,
};

inline constexpr std::array<field, 14> kDataRecordFields = {{
    {"number", 0, 2},
    {"lead1", 2, 14},
    {"lead2", 16, 15},
    {"lead3", 31, 25},
    {"lead4", 56, 10},
    {"lead5", 66, 15},
    {"text1", 81, 80},
    {"text2", 161, 80},
    {"text3", 241, 80},
    {"text4", 321, 80},
    {"tail1", 401, 8},
    {"tail2", 409, 20},
    {"tail3", 429, 3},
    {"tail4", 432, 20},
}};

constexpr const field& data_record_field(data_field which) {
  return kDataRecordFields[static_cast<std::size_t>(which)];
}

// True when the fields lie back to back from offset `start` and end exactly
// at `record_size`.
template <std::size_t N>
constexpr bool fields_tile_record(const std::array<field, N>& fields,
                                  std::size_t start, std::size_t record_size) {
  std::size_t next = start;
  for (const field& f : fields) {
    if (f.offset != next || f.width == 0) return false;
    next += f.width;
  }
  return next == record_size;
}

static_assert(fields_tile_record(kDataRecordFields, 0, kDataRecordSize),
              "the data record's fields must fill it exactly");
static_assert(data_record_field(data_field::number).width == 2);
static_assert(data_record_field(data_field::tail4).offset + 20 ==
              kDataRecordSize);

// Stores the record number in the record's `number` field.
void set_record_number(data_record& record, std::int16_t number);
std::int16_t record_number(std::span<const std::uint8_t> record);

// Copies the string of field `source` of `input` into field `destination` of
// `output`: the bytes up to and including the first NUL, to the start of the
// destination, and nothing else, so the destination's bytes behind the copied
// NUL keep what they held. A source without a NUL is copied whole and, when
// the destination is wider, followed by one NUL so that it stays a string.
// Never reads outside the source field nor writes outside the destination
// field (a destination narrower than the source receives what fits).
// Both fields must lie inside their records.
void copy_string(std::span<const std::uint8_t> input, const field& source,
                 std::span<std::uint8_t> output, const field& destination);

}  // namespace kvr

#endif  // KVR_FORMAT_DATA_RECORD_H_
