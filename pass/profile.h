// What makes the pass one utility or the other: the input layout, the
// string copies that build a current record from an input record, and the
// texts the console shows.

#ifndef KVR_PASS_PROFILE_H_
#define KVR_PASS_PROFILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/data_record.h"
#include "format/record_builder.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// One string copy of a pass: the field of the input record that fills a
// field of the output record.
struct field_map_entry {
  field source;
  data_field destination;
};

using field_map = std::span<const field_map_entry>;

// A field map for an input layout with the same fields in the same order as
// the current record (`number` first), the widths aside: each string field
// fills the current record's field of the same name.
template <std::size_t N>
constexpr std::array<field_map_entry, N - 1> field_map_by_position(
    const std::array<field, N>& input_fields) {
  static_assert(N == kDataRecordFields.size());
  std::array<field_map_entry, N - 1> map{};
  for (std::size_t i = 0; i < map.size(); ++i) {
    map[i] = {input_fields[i + 1], static_cast<data_field>(i + 1)};
  }
  return map;
}

// Every string field of a current-layout input record into the same field.
inline constexpr auto kSameLayoutFieldMap =
    field_map_by_position(kDataRecordFields);

struct pass_profile {
  std::string_view name;          // "Renumber": the banner's title
  std::string_view verb;          // "Renumbering": the progress line
  std::size_t input_record_size;  // bytes per input record
  field_map fields;               // applied first to last to every record
  // Looks at the data file (`size` bytes) before anything is written or
  // counted and answers status::refuse to refuse it; null accepts every
  // file. `scratch` is memory it may use, at least 64 KiB.
  status (*check_input)(platform::file& data, std::uint64_t size,
                        std::span<std::uint8_t> scratch) = nullptr;
};

// The profile's string copies, with their destinations' fields.
std::vector<string_copy> string_copies(const pass_profile& profile);

}  // namespace kvr

#endif  // KVR_PASS_PROFILE_H_
