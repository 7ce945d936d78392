// The convert program: the rewrite pass over a data file in the earlier
// 292-byte layout, each string moved to its field in the current layout.

#ifndef KVR_CONVERT_CONVERT_PROFILE_H_
#define KVR_CONVERT_CONVERT_PROFILE_H_

#include <cstdint>
#include <span>

#include "format/data_record.h"
#include "format/old_data_record.h"
#include "pass/layout_check.h"
#include "pass/rewrite.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// Every string field of the earlier record into the field of the same name.
inline constexpr auto kConvertFieldMap =
    field_map_by_position(kOldDataRecordFields);

inline constexpr pass_profile kConvertProfile{
    .name = "Convert",
    .verb = "Converting",
    .input_record_size = kOldDataRecordSize,
    .fields = kConvertFieldMap,
    .check_input = refuse_current_layout,
};

}  // namespace kvr

#endif  // KVR_CONVERT_CONVERT_PROFILE_H_
