// The earlier record layout of the data file, which convert reads.
//
// The same fields as the current record (format/data_record.h) in the same
// order, but the four text fields are 40 bytes wide instead of 80, so a
// record is 292 bytes:
//
//    0      2      16     31     56     66     81       121      161
//    +------+------+------+------+------+------+--------+--------+--------
//    |number|lead1 |lead2 |lead3 |lead4 |lead5 | text1  | text2  | text3 ..
//    |  2   |  14  |  15  |  25  |  10  |  15  |   40   |   40   |   40
//    +------+------+------+------+------+------+--------+--------+--------
//
//    161      201      241    249     269 272    292
//    +--------+--------+------+-------+---+------+
//    | text3  | text4  |tail1 | tail2 |t3 |tail4 |
//    |   40   |   40   |  8   |  20   | 3 |  20  |
//    +--------+--------+------+-------+---+------+
//
// The number is not read: a converted record takes its number from its
// position in the file.

#ifndef KVR_FORMAT_OLD_DATA_RECORD_H_
#define KVR_FORMAT_OLD_DATA_RECORD_H_

#include <array>
#include <cstddef>

#include "format/data_record.h"

namespace kvr {

inline constexpr std::size_t kOldDataRecordSize = 292;

inline constexpr std::array<field, 14> kOldDataRecordFields = {{
    {"number", 0, 2},
    {"lead1", 2, 14},
    {"lead2", 16, 15},
    {"lead3", 31, 25},
    {"lead4", 56, 10},
    {"lead5", 66, 15},
    {"text1", 81, 40},
    {"text2", 121, 40},
    {"text3", 161, 40},
    {"text4", 201, 40},
    {"tail1", 241, 8},
    {"tail2", 249, 20},
    {"tail3", 269, 3},
    {"tail4", 272, 20},
}};

static_assert(fields_tile_record(kOldDataRecordFields, 0, kOldDataRecordSize),
              "the earlier record's fields must fill it exactly");

// Only the text fields changed width: every other field of the earlier
// layout is as wide as its counterpart in the current one.
constexpr bool only_text_fields_widened() {
  for (std::size_t i = 0; i < kOldDataRecordFields.size(); ++i) {
    const bool text = i >= static_cast<std::size_t>(data_field::text1) &&
                      i <= static_cast<std::size_t>(data_field::text4);
    const std::size_t old_width = kOldDataRecordFields[i].width;
    const std::size_t new_width = kDataRecordFields[i].width;
    if (text ? new_width != 2 * old_width : new_width != old_width) {
      return false;
    }
  }
  return true;
}
static_assert(only_text_fields_widened());

}  // namespace kvr

#endif  // KVR_FORMAT_OLD_DATA_RECORD_H_
