// The convert program: the rewrite pass over a data file in the earlier
// 292-byte layout, each string moved to its field in the current layout.

#ifndef KVR_CONVERT_CONVERT_PROFILE_H_
#define KVR_CONVERT_CONVERT_PROFILE_H_

#include <cstdint>
#include <span>

#include "common/data_record.h"
#include "common/env.h"
#include "common/rewrite_pass.h"
#include "common/status.h"
#include "convert/old_data_record.h"

namespace kvr {

// Every string field of the earlier record into the field of the same name.
inline constexpr auto kConvertFieldMap =
    field_map_by_position(kOldDataRecordFields);

// Refuses a data file that is already in the current layout: its 452-byte
// records are numbered 1, 2, ..., k in order, and either its size is no
// whole number of 292-byte records or its 292-byte pieces are not numbered
// in order. Every file the tools write is numbered so; an earlier-layout
// file whose records are numbered in order is never refused, and an empty
// file is converted. `scratch` holds the blocks it reads.
status refuse_converted_file(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch);

inline constexpr pass_profile kConvertProfile{
    .name = "Convert",
    .verb = "Converting",
    .input_record_size = kOldDataRecordSize,
    .fields = kConvertFieldMap,
    .check_input = refuse_converted_file,
};

}  // namespace kvr

#endif  // KVR_CONVERT_CONVERT_PROFILE_H_
