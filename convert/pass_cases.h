// The two passes the fault tests put through every failure and crash: a
// renumber pass and a convert pass, each with the data file it is given and
// the one it leaves. Here, with convert, because only here are both
// programs' profiles at hand.

#ifndef KVR_CONVERT_PASS_CASES_H_
#define KVR_CONVERT_PASS_CASES_H_

#include <string>
#include <vector>

#include "common/data_record.h"
#include "common/rewrite_pass.h"
#include "common/test_support.h"
#include "convert/convert_profile.h"
#include "common/old_data_record.h"
#include "renumber/renumber_profile.h"

namespace kvr::testing {

struct pass_case_of_program {
  std::string name;
  const pass_profile* profile;
  std::string program;  // path of the built program
  bytes before;         // the data file given to it
  bytes after;          // the data file a completed pass leaves
  // Whether a second pass over `after` refuses it (convert refuses a file
  // it has already converted).
  bool refuses_after;
};

// `count` records numbered backwards, and the same numbered 1 ... count.
inline pass_case_of_program renumber_pass_case(int count) {
  pass_case_of_program pass{
      "renumber", &kRenumberProfile, KVR_RENUMBER_PATH, "", "", false};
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
inline pass_case_of_program convert_pass_case(int count) {
  pass_case_of_program pass{
      "convert", &kConvertProfile, KVR_CONVERT_PATH, "", "", true};
  for (int i = 0; i < count; ++i) {
    const std::string text = "text " + std::to_string(i);
    bytes old_record(kOldDataRecordSize, '\0');
    put_string(old_record, kOldDataRecordFields[9], text);  // text4
    pass.before += old_record;
    bytes record = data_record_image(static_cast<std::int16_t>(i + 1));
    put_string(record, data_record_field(data_field::text4), text);
    pass.after += record;
  }
  return pass;
}

}  // namespace kvr::testing

#endif  // KVR_CONVERT_PASS_CASES_H_
