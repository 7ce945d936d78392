// kvr-dump --diff: two data files compared record by record, by position,
// a line a difference: each changed field with its old and new value, each
// record only one file has, whole, and a summary line. Only what the
// records hold counts: the bytes behind a string's NUL do not.

#ifndef KVR_DUMP_COMPARE_RECORDS_H_
#define KVR_DUMP_COMPARE_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>

#include "dump/report_lines.h"
#include "format/data_record.h"
#include "platform/console_device.h"
#include "platform/env.h"

namespace kvr::dump {

// One file compared, and what it is called in the lines.
struct compared_file {
  platform::file& data;
  std::string name;
};

// Compares `before` with `after`, records of `record_size` bytes with
// `fields`, writing every line to `out`; the outcome counts the changed,
// added and removed records.
report_outcome compare_records(const compared_file& before,
                               const compared_file& after,
                               std::span<const field> fields,
                               std::size_t record_size,
                               platform::text_output& out);

}  // namespace kvr::dump

#endif  // KVR_DUMP_COMPARE_RECORDS_H_
