// The renumber program: the rewrite pass over a data file already in the
// current layout, each string field taken from the same place.

#ifndef KVR_RENUMBER_RENUMBER_PROFILE_H_
#define KVR_RENUMBER_RENUMBER_PROFILE_H_

#include "format/data_record.h"
#include "pass/layout_check.h"
#include "pass/rewrite.h"

namespace kvr {

inline constexpr pass_profile kRenumberProfile{
    .name = "Renumber",
    .verb = "Renumbering",
    .input_record_size = kDataRecordSize,
    .fields = kSameLayoutFieldMap,
    .check_input = refuse_earlier_layout,
};

}  // namespace kvr

#endif  // KVR_RENUMBER_RENUMBER_PROFILE_H_
