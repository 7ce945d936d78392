// What the end-to-end tests of renumber share: sample data files and a
// fixture that runs the built program in a fresh folder.

#ifndef KVR_TESTING_RENUMBER_FIXTURE_H_
#define KVR_TESTING_RENUMBER_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/console.h"
#include "format/data_record.h"
#include "format/old_data_record.h"
#include "testing/test_support.h"

namespace kvr::renumber_testing {

namespace fs = std::filesystem;
using testing::bytes;
using testing::program_result;

inline constexpr const char* kRenumber = KVR_RENUMBER_PATH;
inline constexpr std::string_view kCompleted =
    "\n \xFE Converation Completed.. \n";
inline constexpr std::string_view kProgress = "\n \xFE Renumbering ...";

// `count` records numbered oddly, each with a name in lead1 and a text.
inline bytes sample_records(int count, int first_number) {
  bytes content;
  for (int i = 0; i < count; ++i) {
    bytes record =
        testing::data_record_image(static_cast<std::int16_t>(first_number - i));
    testing::put_string(record, data_record_field(data_field::lead1),
                        "name " + std::to_string(i));
    testing::put_string(record, data_record_field(data_field::text2),
                        "text of record " + std::to_string(i));
    content += record;
  }
  return content;
}

// `count` records in the earlier layout, each with a name and a text, for
// the tests that give renumber's neighbour convert a file.
inline bytes earlier_records(int count) {
  bytes content;
  for (int i = 0; i < count; ++i) {
    bytes record = testing::old_data_record_image(0);
    testing::put_string(record, kOldDataRecordFields[1],
                        "name " + std::to_string(i));
    testing::put_string(record, kOldDataRecordFields[7],
                        "text of record " + std::to_string(i));
    content += record;
  }
  return content;
}

// The same records numbered 1, 2, 3, ...
inline bytes renumbered(bytes content) {
  for (std::size_t i = 0; i * kDataRecordSize < content.size(); ++i) {
    content.replace(i * kDataRecordSize, 2,
                    testing::number_bytes(static_cast<std::int16_t>(i + 1)));
  }
  return content;
}

// A fresh folder for a data file, and the built programs run in it.
class DataFileFolder : public ::testing::Test {
 protected:
  program_result run(std::vector<std::string> command = {}) const {
    command.push_back(kRenumber);
    return testing::run_program(command, dir_.path());
  }
  // Runs renumber as the unprivileged user "nobody".
  program_result run_unprivileged() const {
    return run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }

  fs::path data_path() const { return dir_ / "KALVENOR.KVR"; }
  fs::path temp_path() const { return dir_ / "KALVENOR.TMP"; }
  bytes data_file() const { return testing::read_file(data_path()); }
  void set_data_file(const bytes& content) const {
    testing::write_file(data_path(), content);
  }

  static bytes banner() { return testing::golden_banner("Renumber V1.10"); }

  testing::scratch_dir dir_;
};

}  // namespace kvr::renumber_testing

#endif  // KVR_TESTING_RENUMBER_FIXTURE_H_
