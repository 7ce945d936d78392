#include "pass/layout_check.h"

#include <string>

namespace kvr {
namespace {

// Hands the judge every byte of the file, block by block.
sys_error read_numbers(platform::file& data, std::uint64_t size,
                       std::span<std::uint8_t> scratch, layout_judge& judge) {
  const auto block = scratch.first(layout_judge::block_size(scratch.size()));
  for (std::uint64_t offset = 0; offset < size; offset += block.size()) {
    std::size_t got = 0;
    if (const sys_error error = data.read_at(offset, block, &got);
        error.failed()) {
      return error;
    }
    judge.look_at(block.first(got), offset);
    if (got < block.size()) break;
  }
  return {};
}

// A refusal of the file where its verdict is `other`, the layout of the
// pass that takes it: the console's `message`, and a hint that begins with
// `what_to_do` (that pass), then why, then the way to rewrite it all the
// same.
status refuse_other_layout(platform::file& data, std::uint64_t size,
                           std::span<std::uint8_t> scratch, record_layout other,
                           std::string_view message,
                           std::string_view what_to_do) {
  layout_evidence evidence;
  if (const sys_error error =
          judge_layout(data, size, scratch, /*explain=*/false, &evidence);
      error.failed()) {
    return status::fail(failure::data_unreadable, error)
        .with_detail("reading KALVENOR.KVR for its layout failed (" +
                     describe(error) + ")");
  }
  if (evidence.verdict != other) return status::ok();
  // Read the numbers for the reason, where the sizes alone decided.
  static_cast<void>(
      judge_layout(data, size, scratch, /*explain=*/true, &evidence));
  return status::refuse(message).with_hint(
      std::string(what_to_do) + " (" + explain_verdict(evidence) +
      "); to rewrite it as it is all the same, add " +
      std::string(kLayoutCheckOff));
}

}  // namespace

sys_error judge_layout(platform::file& data, std::uint64_t size,
                       std::span<std::uint8_t> scratch, bool explain,
                       layout_evidence* out) {
  layout_judge judge(size);
  const bool read = explain || judge.needs_numbers();
  *out = judge.evidence(false);
  if (read) {
    if (const sys_error error = read_numbers(data, size, scratch, judge);
        error.failed()) {
      return error;
    }
  }
  *out = judge.evidence(read);
  return {};
}

status refuse_earlier_layout(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch) {
  return refuse_other_layout(
      data, size, scratch, record_layout::earlier,
      "KALVENOR.KVR is not converted yet",
      "KALVENOR.KVR looks like the earlier layout (292-byte records): "
      "convert it with " KVR_CONVERT_NAME);
}

status refuse_current_layout(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch) {
  return refuse_other_layout(data, size, scratch, record_layout::current,
                             "KALVENOR.KVR is already converted",
                             "KALVENOR.KVR is in the current layout (452-byte "
                             "records): use " KVR_RENUMBER_NAME);
}

}  // namespace kvr
