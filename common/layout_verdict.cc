/*
 * Decides which of two record layouts a data file has, and refuses the file when its verdict is
 * the layout the calling pass does not read. judge_layout tests the size against both record
 * lengths, has the numbers read at both strides where they are needed, and lets verdict_of weigh
 * the evidence. The two public refusals share one helper, which judges first and, only when it
 * must refuse, judges again with the numbers read, so that the message can quote them. A file with
 * an unclear verdict is let through.
 */
#include "common/layout_verdict.h"

#include "common/coding.h"
#include "common/data_record.h"
#include "common/old_data_record.h"

namespace kvr {
namespace {

// Blocks of a whole number of records of both sizes, so that no record of
// either size starts in one block and ends in the next.
constexpr std::size_t kBothSizes =
    kDataRecordSize * kOldDataRecordSize / 4;  // their least common multiple
// Dividing the product by 4 gives a common multiple only while both sizes are multiples of 4; a
// change of either size that breaks this stops the build here.
static_assert(kBothSizes % kDataRecordSize == 0 &&
              kBothSizes % kOldDataRecordSize == 0);

// An empty file fits neither layout, although 0 leaves no remainder.
bool fits(std::uint64_t size, std::size_t record_size) {
  return size > 0 && size % record_size == 0;
}

// Follows the numbers at one stride, block by block.
class numbering_reader {
 public:
  explicit numbering_reader(std::size_t record_size)
      : record_size_(record_size) {}

  // Looks at the whole records that start in `block`, which begins at a
  // whole multiple of the record size.
  void look_at(std::span<const std::uint8_t> block, std::uint64_t block_offset,
               std::uint64_t file_size) {
    for (std::size_t at = 0; at + record_size_ <= block.size();
         at += record_size_) {
      // The block may hold bytes past the size the caller passed, as when the file has grown since
      // it was measured; records that reach beyond that size are not counted.
      if (block_offset + at + record_size_ > file_size) break;
      take(decode_signed16(block.data() + at));
    }
  }

  numbering result() const {
    numbering out = seen_;
    out.read = true;
    // Equal neighbours clear neither flag, so a single record, or a run of one repeated number,
    // counts as numbered if it is at least 1. The numbers 3, 7, 7, 12 clear only falling_ and are
    // numbered; 3, 7, 5 clear both flags and are not.
    out.numbered = seen_.records > 0 && in_range_ && (rising_ || falling_);
    return out;
  }

 private:
  void take(std::int16_t number) {
    if (seen_.records == 0) seen_.first = number;
    if (number < 1) in_range_ = false;
    if (seen_.records > 0) {
      if (number < seen_.last) rising_ = false;
      if (number > seen_.last) falling_ = false;
    }
    seen_.last = number;
    ++seen_.records;
  }

  std::size_t record_size_;
  numbering seen_;
  bool in_range_ = true;
  bool rising_ = true;   // never falls
  bool falling_ = true;  // never rises
};

sys_error read_numberings(platform::file& data, std::uint64_t size,
                          std::span<std::uint8_t> scratch,
                          layout_evidence* out) {
  // Rounded down to whole units of kBothSizes, so that every block starts on a record boundary at
  // both strides. The scratch must hold at least one unit: with a block size of 0 the offset would
  // never advance.
  const std::size_t block_size = scratch.size() / kBothSizes * kBothSizes;
  const auto block = scratch.first(block_size);
  numbering_reader current(kDataRecordSize);
  numbering_reader earlier(kOldDataRecordSize);
  for (std::uint64_t offset = 0; offset < size; offset += block_size) {
    std::size_t got = 0;
    if (const sys_error error = data.read_at(offset, block, &got)) {
      return error;
    }
    const auto read = std::span(block).first(got);
    current.look_at(read, offset, size);
    earlier.look_at(read, offset, size);
    if (got < block_size) break;
  }
  out->current = current.result();
  out->earlier = earlier.result();
  return {};
}

record_layout verdict_of(const layout_evidence& e) {
  // Numbers count only for a layout the size fits. Reading them just for an explanation therefore
  // cannot change a verdict that the sizes alone had settled.
  const bool current = e.fits_current && e.current.numbered;
  const bool earlier = e.fits_earlier && e.earlier.numbered;
  if (current && !earlier) return record_layout::current;
  if (earlier && !current) return record_layout::earlier;
  // Reached when the numbers speak for neither layout or for both. If for both, the size fits both
  // as well, so neither test below holds and the file ends as unclear.
  if (e.fits_current && !e.fits_earlier) return record_layout::current;
  if (e.fits_earlier && !e.fits_current) return record_layout::earlier;
  return record_layout::unclear;
}

std::string describe_stride(const numbering& n, std::size_t record_size) {
  std::string text = "at the " + std::to_string(record_size) + "-byte stride ";
  if (!n.read) return text + "not read";
  if (n.numbered) {
    return text + "numbered " + std::to_string(n.first) + " to " +
           std::to_string(n.last);
  }
  // An empty file whose numbers were asked for ends here with 0 first and 0 last, the defaults, as
  // no record has set them.
  return text + "numbered no way (" + std::to_string(n.first) + " first, " +
         std::to_string(n.last) + " last)";
}

std::string describe_fit(std::uint64_t size, std::size_t record_size) {
  if (fits(size, record_size)) {
    return std::to_string(size / record_size) + " records of " +
           std::to_string(record_size) + " bytes";
  }
  return "no whole number of " + std::to_string(record_size) + "-byte records";
}

// A refusal of the file by the pass that reads `mine`, where its verdict
// is the other layout.
status refuse_other_layout(platform::file& data, std::uint64_t size,
                           std::span<std::uint8_t> scratch, record_layout other,
                           std::string_view message) {
  layout_evidence evidence;
  if (const sys_error error =
          judge_layout(data, size, scratch, /*explain=*/false, &evidence)) {
    return status::fail(failure::data_unreadable, error)
        .with_detail("reading KALVENOR.KVR for its layout failed: " +
                     describe(error));
  }
  if (evidence.verdict != other) return status::ok();
  // Read the numbers for the reason, where the sizes alone decided.
  static_cast<void>(
      judge_layout(data, size, scratch, /*explain=*/true, &evidence));
  return status::refuse(message).with_detail(explain_verdict(evidence) + "; " +
                                             std::string(kLayoutCheckOff) +
                                             " rewrites it all the same");
}

}  // namespace

sys_error judge_layout(platform::file& data, std::uint64_t size,
                       std::span<std::uint8_t> scratch, bool explain,
                       layout_evidence* out) {
  *out = {};
  // If reading the numbers fails later on, the caller finds the size and the two fits filled in,
  // with the verdict still unclear from the reset above.
  out->size = size;
  out->fits_current = fits(size, kDataRecordSize);
  out->fits_earlier = fits(size, kOldDataRecordSize);
  // Only where both sizes fit do the numbers decide.
  if (explain || (out->fits_current && out->fits_earlier)) {
    if (const sys_error error = read_numberings(data, size, scratch, out)) {
      return error;
    }
  }
  out->verdict = verdict_of(*out);
  return {};
}

const char* layout_name(record_layout layout) {
  switch (layout) {
    case record_layout::current:
      return "current";
    case record_layout::earlier:
      return "earlier";
    case record_layout::unclear:
      break;
  }
  return "unclear";
}

std::string explain_verdict(const layout_evidence& e) {
  return "KALVENOR.KVR looks like the " + std::string(layout_name(e.verdict)) +
         " layout: its " + std::to_string(e.size) + " bytes are " +
         describe_fit(e.size, kOldDataRecordSize) + ", " +
         describe_stride(e.earlier, kOldDataRecordSize) + ", and " +
         describe_fit(e.size, kDataRecordSize) + ", " +
         describe_stride(e.current, kDataRecordSize);
}

status refuse_earlier_layout(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch) {
  return refuse_other_layout(data, size, scratch, record_layout::earlier,
                             "KALVENOR.KVR is not converted yet");
}

status refuse_current_layout(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch) {
  return refuse_other_layout(data, size, scratch, record_layout::current,
                             "KALVENOR.KVR is already converted");
}

}  // namespace kvr
