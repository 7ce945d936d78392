// Which record layout a data file is in, from cheap evidence: its size and
// the record numbers at each layout's stride. One verdict serves both
// passes (each refuses a file in the other layout) and kvr-dump (which
// suggests --earlier, or that it is not needed).
//
// The first two bytes of a record are taken to be its number in either
// layout. Files between passes carry rising numbers, with gaps where
// records were deleted; numbers read at the wrong stride fall inside text
// fields and run no way. A file
//   fits a layout      when its size is a non-zero whole number of that
//                      layout's records;
//   is numbered in it  when the numbers at that stride are each from 1 to
//                      32767 and run one way (never fall, or never rise).
// The verdict, from the first rule that applies:
//   1. fits and is numbered in one layout, and does not both fit and be
//      numbered in the other: that layout;
//   2. fits one layout only: that layout (the earlier program left no
//      remainder, so an earlier file that fits 452-byte records only is a
//      damaged one);
//   3. anything else (fits both or neither, or is empty): unclear.

#ifndef KVR_COMMON_LAYOUT_VERDICT_H_
#define KVR_COMMON_LAYOUT_VERDICT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/status.h"

namespace kvr {

enum class record_layout : std::uint8_t { current, earlier, unclear };

// What the numbers at one layout's stride look like.
struct numbering {
  bool read = false;  // false where they did not need reading
  std::uint64_t records = 0;
  std::int16_t first = 0;
  std::int16_t last = 0;
  bool numbered = false;  // each from 1 to 32767, and running one way
};

struct layout_evidence {
  std::uint64_t size = 0;
  bool fits_current = false;
  bool fits_earlier = false;
  numbering current;
  numbering earlier;
  record_layout verdict = record_layout::unclear;
};

// Judges the file `data` of `size` bytes, reading its numbers through
// `scratch` (at least 64 KiB) only where the sizes leave the
// verdict open, or where `explain` asks for them.
sys_error judge_layout(platform::file& data, std::uint64_t size,
                       std::span<std::uint8_t> scratch, bool explain,
                       layout_evidence* out);

// "current", "earlier" or "unclear".
const char* layout_name(record_layout layout);

// One line saying why the file was judged to be in the layout it was.
std::string explain_verdict(const layout_evidence& evidence);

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

#endif  // KVR_COMMON_LAYOUT_VERDICT_H_
