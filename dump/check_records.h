// kvr-dump --check: what is wrong in a data file, told a line a finding,
// changing and writing nothing: the layout verdict with its reasons, then
// each record whose number is not from 1 to 32767, repeats an earlier
// one's or comes after a larger one, each text field with no NUL in its
// width or a control byte in its text, the bytes after the last whole
// record, and a summary line.

#ifndef KVR_DUMP_CHECK_RECORDS_H_
#define KVR_DUMP_CHECK_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>

#include "dump/report_lines.h"
#include "format/data_record.h"
#include "format/layout_verdict.h"
#include "platform/console_device.h"
#include "platform/env.h"

namespace kvr::dump {

// Checks `data` (named `name`), records of `record_size` bytes with
// `fields`, the layout `wanted`, and writes every line to `out`.
report_outcome check_records(platform::file& data, const std::string& name,
                             std::span<const field> fields,
                             std::size_t record_size, record_layout wanted,
                             platform::text_output& out);

}  // namespace kvr::dump

#endif  // KVR_DUMP_CHECK_RECORDS_H_
