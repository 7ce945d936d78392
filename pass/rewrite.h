// The one algorithm of both utilities: read the data file record by record,
// build a current-layout record from each, number it, write the records to
// the temporary file, and put that file in the data file's place.

#ifndef KVR_PASS_REWRITE_H_
#define KVR_PASS_REWRITE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/console.h"
#include "format/data_record.h"
#include "pass/options.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

inline constexpr std::string_view kDataFileName = "KALVENOR.KVR";
inline constexpr std::string_view kTempFileName = "KALVENOR.TMP";
// The old data file kept by --backup, under the name the DOS programs gave
// theirs, and the name it is made under before it replaces an earlier one.
inline constexpr std::string_view kBackupFileName = "KALVENOR.BAK";
inline constexpr std::string_view kBackupTempFileName = "KALVENOR.BKT";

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

// What makes the pass one utility or the other.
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

// One pass in `files`' folder, shown on `screen`: the cleared screen and
// banner, the records, and the one message that reports the outcome. On any
// failure the data file is left exactly as it was (or as another program
// left it) and no partial temporary file remains. When the data file is a
// symbolic link, the file it names is rewritten, through a temporary file
// beside that file, and the link stays.
status rewrite_pass(const pass_profile& profile, platform::env& files,
                    console& screen, const pass_options& options = {});

// What a load writes in place of the data file's records: records read from
// text, every one of them checked before the pass begins.
struct load_request {
  std::span<const data_record> records;
  // A data file that holds anything is replaced only when the user asks.
  bool replace = false;
};

// The load's banner and progress line; its records are written as given.
inline constexpr pass_profile kLoadProfile{
    "Load", "Loading", kDataRecordSize, {}};

// A load in `files`' folder, shown as a pass is: `load.records` become
// KALVENOR.KVR through the same locks, temporary file, checks and replace.
// A data file that does not exist yet is made with the rights any new file
// of the folder gets, by a rename that cannot replace a file that appeared
// meanwhile (which ends as failure::data_changed); one that holds anything
// is refused (failure::input_refused) unless `load.replace`.
status load_pass(const load_request& load, platform::env& files,
                 console& screen, const pass_options& options = {});

// Builds `output` from `input` by the profile's string copies and numbers
// it. Bytes that no copy writes keep what `output` held.
void build_output_record(const pass_profile& profile,
                         std::span<const std::uint8_t> input,
                         std::int16_t number, data_record& output);

}  // namespace kvr

#endif  // KVR_PASS_REWRITE_H_
