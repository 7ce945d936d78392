// kvr-load's pass: records read from text become KALVENOR.KVR through the
// same locks, temporary file, checks and replace as a rewrite.

#ifndef KVR_PASS_LOAD_H_
#define KVR_PASS_LOAD_H_

#include <cstddef>
#include <span>

#include "format/data_record.h"
#include "pass/events.h"
#include "pass/options.h"
#include "pass/pass_paths.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// Records in the order they are written, in one run or more (a text read
// in parts gives a run a part).
using record_runs = std::span<const std::span<const data_record>>;

// How many records `runs` holds.
std::size_t record_count(record_runs runs);

// What a load writes in place of the data file's records: records read from
// text, every one of them checked before the pass begins.
struct load_request {
  record_runs records;
  // A data file that holds anything is replaced only when the user asks.
  bool replace = false;
};

// A load in `files`' folder, shown as a pass is. A data file that does not
// exist yet is made with the rights any new file of the folder gets, by a
// rename that cannot replace a file that appeared meanwhile (which ends as
// failure::data_changed); one that holds anything is refused
// (failure::input_refused) unless `load.replace`.
status load_pass(const load_request& load, platform::env& files,
                 pass_events& events, const pass_options& options = {});

}  // namespace kvr

#endif  // KVR_PASS_LOAD_H_
