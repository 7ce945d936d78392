#include "convert/convert_profile.h"

#include "common/coding.h"

namespace kvr {
namespace {

// Whether the records of one size carry the numbers 1, 2, ... in order,
// looked at block by block.
class numbering_check {
 public:
  explicit numbering_check(std::size_t record_size)
      : record_size_(record_size) {}

  // Looks at the records that start in `block`, which begins at a whole
  // multiple of the record size. Records that end beyond the file's last
  // byte are no records and are not looked at.
  void look_at(std::span<const std::uint8_t> block, std::uint64_t block_offset,
               std::uint64_t file_size) {
    for (std::size_t at = 0; in_order_ && at + 2 <= block.size();
         at += record_size_) {
      if (block_offset + at + record_size_ > file_size) break;
      ++records_;
      in_order_ = decode_signed16(block.data() + at) == records_;
    }
  }

  bool in_order() const { return in_order_; }

 private:
  std::size_t record_size_;
  long records_ = 0;
  bool in_order_ = true;
};

// What convert says of a file it refuses.
constexpr std::string_view kAlreadyConverted =
    "KALVENOR.KVR is already converted";

}  // namespace

status refuse_converted_file(platform::file& data, std::uint64_t size,
                             std::span<std::uint8_t> scratch) {
  if (size == 0 || size % kDataRecordSize != 0) return status::ok();
  // Blocks of a whole number of records of both sizes, so that no record of
  // either size starts in one block and ends in the next.
  constexpr std::size_t kBothSizes =
      kDataRecordSize * kOldDataRecordSize / 4;  // their least common multiple
  static_assert(kBothSizes % kDataRecordSize == 0 &&
                kBothSizes % kOldDataRecordSize == 0);
  const std::size_t block_size = scratch.size() / kBothSizes * kBothSizes;
  const auto block = scratch.first(block_size);
  numbering_check current(kDataRecordSize);
  numbering_check earlier(kOldDataRecordSize);
  for (std::uint64_t offset = 0; offset < size && current.in_order();
       offset += block_size) {
    std::size_t got = 0;
    if (const sys_error error = data.read_at(offset, block, &got)) {
      return status::fail(failure::data_unreadable, error)
          .with_detail("reading KALVENOR.KVR for its layout failed: " +
                       describe(error));
    }
    const auto read = std::span(block).first(got);
    current.look_at(read, offset, size);
    earlier.look_at(read, offset, size);
    if (got < block_size) break;
  }
  if (!current.in_order()) return status::ok();
  // A size that is no whole number of earlier records would leave a
  // remainder, which no file of the earlier program has: the file is in the
  // current layout whatever its 292-byte pieces say. Where the size fits
  // both, the earlier numbering decides.
  if (size % kOldDataRecordSize != 0 || !earlier.in_order()) {
    return status::refuse(kAlreadyConverted);
  }
  return status::ok();
}

}  // namespace kvr
