#include "convert/convert_profile.h"

#include <vector>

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

}  // namespace

status refuse_converted_file(platform::file& data, std::uint64_t size) {
  if (size % kDataRecordSize != 0) return status::ok();
  // A whole number of records of both sizes, so that no record of either
  // size starts in one block and ends in the next.
  constexpr std::size_t kBlock =
      16 * (kDataRecordSize * kOldDataRecordSize / 4);
  static_assert(kBlock % kDataRecordSize == 0 &&
                kBlock % kOldDataRecordSize == 0);
  numbering_check current(kDataRecordSize);
  numbering_check earlier(kOldDataRecordSize);
  std::vector<std::uint8_t> block(kBlock);
  for (std::uint64_t offset = 0; offset < size && current.in_order();
       offset += kBlock) {
    std::size_t got = 0;
    if (const sys_error error = data.read_at(offset, block, &got)) {
      return status::fail(failure::data_unreadable, error);
    }
    const auto read = std::span(block).first(got);
    current.look_at(read, offset, size);
    earlier.look_at(read, offset, size);
    if (got < kBlock) break;
  }
  if (size > 0 && current.in_order() && !earlier.in_order()) {
    return status::fail(failure::already_converted);
  }
  return status::ok();
}

}  // namespace kvr
