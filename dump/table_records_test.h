// The records the table tests show: control bytes and a high byte, a lead1
// of 13 characters and a text1 of 40, a tab.

#ifndef KVR_DUMP_TABLE_RECORDS_TEST_H_
#define KVR_DUMP_TABLE_RECORDS_TEST_H_

#include <string>

#include "format/data_record.h"
#include "testing/test_support.h"

namespace kvr::testing {

inline bytes table_records() {
  bytes first = data_record_image(7);
  put_string(first, data_record_field(data_field::lead1), "caf\x82");
  put_string(first, data_record_field(data_field::text1),
             "\x01\x1b[2J\x07\x14\x15\x7f\xdb");
  bytes second = data_record_image(-2);
  put_string(second, data_record_field(data_field::lead1), "ABCDEFGHIJKLM");
  put_string(second, data_record_field(data_field::text1),
             std::string(40, 'x'));
  bytes third = data_record_image(12);
  put_string(third, data_record_field(data_field::text1), "tab\there");
  return first + second + third;
}

}  // namespace kvr::testing

#endif  // KVR_DUMP_TABLE_RECORDS_TEST_H_
