// The two passes of the fault suites: a renumber pass and a convert pass.
// Needs the programs' paths, KVR_RENUMBER_PATH, KVR_CONVERT_PATH and
// KVR_LOAD_PATH.

#ifndef KVR_TESTING_BOTH_PASSES_H_
#define KVR_TESTING_BOTH_PASSES_H_

#include <algorithm>
#include <string>

#include "convert/convert_profile.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "renumber/renumber_profile.h"
#include "testing/pass_case.h"
#include "testing/test_support.h"

namespace kvr::testing {

// `count` records numbered backwards, and the same numbered 1 ... count.
inline pass_case renumber_pass_case(int count) {
  pass_case pass{"renumber", &kRenumberProfile, KVR_RENUMBER_PATH, "", "",
                 false};
  for (int i = 0; i < count; ++i) {
    bytes record = data_record_image(static_cast<std::int16_t>(3000 - i));
    put_string(record, data_record_field(data_field::text1),
               "record " + std::to_string(i));
    pass.before += record;
    record.replace(0, 2, number_bytes(static_cast<std::int16_t>(i + 1)));
    pass.after += record;
  }
  return pass;
}

// `count` earlier records and the same converted. With 2486 records the
// file is a whole number of current records too, so that the check for a
// converted file reads it.
inline pass_case convert_pass_case(int count) {
  pass_case pass{"convert", &kConvertProfile, KVR_CONVERT_PATH, "", "", true};
  for (int i = 0; i < count; ++i) {
    const std::string text = "text " + std::to_string(i);
    bytes old_record = old_data_record_image(0);
    put_string(old_record, kOldDataRecordFields[9], text);  // text4
    pass.before += old_record;
    bytes record = data_record_image(static_cast<std::int16_t>(i + 1));
    put_string(record, data_record_field(data_field::text4), text);
    pass.after += record;
  }
  return pass;
}

// A load of `count` records, over a data file of renumber's pass case
// (`over_existing`) or into a data file that is not there yet.
inline pass_case load_pass_case(int count, bool over_existing) {
  pass_case pass{over_existing ? "load" : "load_new",
                 nullptr,
                 KVR_LOAD_PATH,
                 over_existing ? renumber_pass_case(count / 2).before : "",
                 "",
                 false};
  pass.loaded_csv = kCsvHeader;
  for (int i = 0; i < count; ++i) {
    bytes record = data_record_image(static_cast<std::int16_t>(i - 7));
    put_string(record, data_record_field(data_field::lead3),
               "loaded " + std::to_string(i));
    pass.loaded_csv += std::to_string(i - 7) + ",,,loaded " +
                       std::to_string(i) + ",,,,,,,,,,\r\n";
    pass.after += record;
    data_record loaded{};
    std::copy(record.begin(), record.end(), loaded.begin());
    pass.loaded.push_back(loaded);
  }
  pass.missing_leaves_empty_temp = false;
  return pass;
}

}  // namespace kvr::testing

#endif  // KVR_TESTING_BOTH_PASSES_H_
