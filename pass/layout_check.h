// The layout verdict of an open data file, read through the platform's
// file, and the profile checks of the two passes built on it.

#ifndef KVR_PASS_LAYOUT_CHECK_H_
#define KVR_PASS_LAYOUT_CHECK_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "format/layout_verdict.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// Judges the file `data` of `size` bytes, reading its numbers through
// `scratch` (at least 64 KiB) only where the sizes leave the verdict open,
// or where `explain` asks for them.
sys_error judge_layout(platform::file& data, std::uint64_t size,
                       std::span<std::uint8_t> scratch, bool explain,
                       layout_evidence* out);

// The name of the option that makes a pass skip the verdict.
inline constexpr std::string_view kLayoutCheckOff = "--layout-check=off";

// The profile checks of the two passes: each refuses a file whose verdict
// is the other layout ("is not converted yet", "is already converted"),
// with the reason and the way out on standard error.
status refuse_earlier_layout(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch);
status refuse_current_layout(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch);

}  // namespace kvr

#endif  // KVR_PASS_LAYOUT_CHECK_H_
