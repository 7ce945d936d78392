/*
 * Judges a file's record layout from its size and from the numbers found at each layout's stride.
 * Each block handed to the judge goes to two independent followers, one per record size, which
 * keep their state from block to block, so blocks must come in file order. The evidence then
 * combines both results with the size checks, and the verdict and its explanation are drawn from
 * that alone.
 */
#include "format/layout_verdict.h"

#include "format/coding.h"
#include "format/data_record.h"
#include "format/old_data_record.h"

namespace kvr {
namespace {

// Blocks of a whole number of records of both sizes.
constexpr std::size_t kBothSizes =
    kDataRecordSize * kOldDataRecordSize / 4;  // their least common multiple
// Both products are 32996: 73 records of 452 bytes, or 113 of 292.
static_assert(kBothSizes % kDataRecordSize == 0 &&
              kBothSizes % kOldDataRecordSize == 0);

// Zero divides evenly by any record size, so without the first test an empty file would fit both
// layouts.
bool fits(std::uint64_t size, std::size_t record_size) {
  return size > 0 && size % record_size == 0;
}

// Numbers count only together with a fitting size, and they come before size alone. Where they
// were not read, `numbered` is false on both sides and the size rules decide.
record_layout verdict_of(const layout_evidence& e) {
  const bool current = e.fits_current && e.current.numbered;
  const bool earlier = e.fits_earlier && e.earlier.numbered;
  if (current && !earlier) return record_layout::current;
  if (earlier && !current) return record_layout::earlier;
  if (e.fits_current && !e.fits_earlier) return record_layout::current;
  if (e.fits_earlier && !e.fits_current) return record_layout::earlier;
  return record_layout::unclear;
}

// How `size` bytes read as records of `record_size` bytes: how many, and
// how they are numbered where the numbers were read.
std::string describe_as_records(std::uint64_t size, const numbering& n,
                                std::size_t record_size) {
  if (!fits(size, record_size)) {
    return "no whole number of " + std::to_string(record_size) +
           "-byte records";
  }
  std::string text = std::to_string(size / record_size) + " records of " +
                     std::to_string(record_size) + " bytes";
  // Unread numbers are still zero, so the text stops at the count rather than report them.
  if (!n.read) return text;
  if (n.numbered) {
    return text + " numbered " + std::to_string(n.first) + " to " +
           std::to_string(n.last);
  }
  // Out of 1 to 32767, or running both ways.
  return text + " whose numbers do not run as a data file's do, the first " +
         std::to_string(n.first) + " and the last " + std::to_string(n.last);
}

}  // namespace

void layout_judge::stride::look_at(std::span<const std::uint8_t> block,
                                   std::uint64_t offset,
                                   std::uint64_t file_size) {
  for (std::size_t at = 0; at + record_size_ <= block.size();
       at += record_size_) {
    // A block may be longer than what is left of the file; bytes past the file's end give no
    // numbers.
    if (offset + at + record_size_ > file_size) break;
    take(decode_signed16(block.data() + at));
  }
}

// A single record leaves both directions true, so it counts as numbered when its number is at
// least 1.
numbering layout_judge::stride::result(bool read) const {
  numbering out = seen_;
  out.read = read;
  out.numbered = seen_.records > 0 && in_range_ && (rising_ || falling_);
  return out;
}

// Compares each number with the one before it, even across blocks. 3, 5, 5, 9 clears falling_
// only, since equal neighbours clear neither flag.
void layout_judge::stride::take(std::int16_t number) {
  if (seen_.records == 0) seen_.first = number;
  // The upper limit needs no test: 32767 is the largest value of the type.
  if (number < 1) in_range_ = false;
  if (seen_.records > 0) {
    if (number < seen_.last) rising_ = false;
    if (number > seen_.last) falling_ = false;
  }
  seen_.last = number;
  ++seen_.records;
}

layout_judge::layout_judge(std::uint64_t size)
    : size_(size), current_(kDataRecordSize), earlier_(kOldDataRecordSize) {}

// If only one size fits, or neither does, verdict_of gives the same answer whatever the numbers
// are.
bool layout_judge::needs_numbers() const {
  return fits(size_, kDataRecordSize) && fits(size_, kOldDataRecordSize);
}

// Rounds down to a multiple of 32996: a capacity of 65536 gives 32996, and 100000 gives 98988. A
// capacity below 32996 would give 0.
std::size_t layout_judge::block_size(std::size_t capacity) {
  return capacity / kBothSizes * kBothSizes;
}

void layout_judge::look_at(std::span<const std::uint8_t> block,
                           std::uint64_t offset) {
  current_.look_at(block, offset, size_);
  earlier_.look_at(block, offset, size_);
}

layout_evidence layout_judge::evidence(bool numbers_read) const {
  layout_evidence out;
  out.size = size_;
  out.fits_current = fits(size_, kDataRecordSize);
  out.fits_earlier = fits(size_, kOldDataRecordSize);
  if (numbers_read) {
    out.current = current_.result(true);
    out.earlier = earlier_.result(true);
  }
  // Must come last, as the verdict reads the fields filled in above.
  out.verdict = verdict_of(out);
  return out;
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

// For 32996 bytes with the numbers unread, this gives "its 32996 bytes make 113 records of 292
// bytes, or 73 records of 452 bytes".
std::string explain_verdict(const layout_evidence& e) {
  return "its " + std::to_string(e.size) + " bytes make " +
         describe_as_records(e.size, e.earlier, kOldDataRecordSize) + ", or " +
         describe_as_records(e.size, e.current, kDataRecordSize);
}

}  // namespace kvr
