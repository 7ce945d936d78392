// A pass the fault suites put through every failure and crash: the
// program, its profile, the data file it is given and the one it leaves.

#ifndef KVR_TESTING_PASS_CASE_H_
#define KVR_TESTING_PASS_CASE_H_

#include <string>
#include <vector>

#include "format/data_record.h"
#include "pass/load.h"
#include "pass/rewrite.h"
#include "testing/test_support.h"

namespace kvr::testing {

struct pass_case {
  std::string name;             // "renumber", "convert"
  const pass_profile* profile;  // the pass, for the suites in process
  std::string program;          // path of the built program
  bytes before;                 // the data file given to it
  bytes after;                  // the data file a completed pass leaves
  // Whether a second pass over `after` refuses it (convert refuses a file
  // it has already converted).
  bool refuses_after;
  // Options given to the program ("--backup").
  std::vector<std::string> options = {};
  // A load's records, written in place of the data file's own (the pass
  // then loads them with --replace); empty for a pass over the data file.
  std::vector<data_record> loaded = {};
  std::string loaded_csv = {};  // the same records as kvr-load reads them
  // Whether a data file that cannot be opened leaves an empty KALVENOR.TMP,
  // as renumber and convert leave it.
  bool missing_leaves_empty_temp = true;

  // What a second run of the program over `after` ends with.
  int exit_code_over_after() const { return refuses_after ? 2 : 0; }
};

}  // namespace kvr::testing

#endif  // KVR_TESTING_PASS_CASE_H_
