/*
 * Cuts a file into fixed-size records and gathers appended bytes into blocks. In the reader,
 * begin_ and end_ bound the unread bytes, and next refills once less than a record is left. The
 * writer holds bytes until another append would overflow a block, so callers must finish with
 * flush or lose the tail.
 */
#include "common/record_stream.h"

#include <algorithm>

namespace kvr {

record_reader::record_reader(platform::file& source, std::size_t record_size)
    : source_(source),
      record_size_(record_size),
      buffer_(std::max(kIoBlockSize, record_size)) {}

sys_error record_reader::next(std::span<const std::uint8_t>* record,
                              bool* got) {
  *got = false;
  if (end_ - begin_ < record_size_ && !at_end_) {
    if (const sys_error error = refill()) return error;
  }
  // With 4-byte records, a 10-byte file yields two records; the last 2 bytes are dropped without
  // an error.
  if (end_ - begin_ < record_size_) return {};
  *record = std::span(buffer_).subspan(begin_, record_size_);
  begin_ += record_size_;
  *got = true;
  return {};
}

// Moves the unread bytes to the front and reads behind them until the buffer
// is full or the file ends.
sys_error record_reader::refill() {
  const auto unread = static_cast<std::ptrdiff_t>(end_ - begin_);
  std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), unread,
              buffer_.begin());
  begin_ = 0;
  end_ = static_cast<std::size_t>(unread);
  std::size_t arrived = 0;
  const sys_error error =
      source_.read(std::span(buffer_).subspan(end_), &arrived);
  end_ += arrived;
  if (error) return error;
  // A file ending exactly at the buffer's end needs one more, empty refill to set this.
  at_end_ = end_ < buffer_.size();
  return {};
}

record_writer::record_writer(platform::file& target) : target_(target) {
  buffer_.reserve(kIoBlockSize);
}

sys_error record_writer::append(std::span<const std::uint8_t> record) {
  if (buffer_.size() + record.size() > kIoBlockSize) {
    if (const sys_error error = flush()) return error;
  }
  buffer_.insert(buffer_.end(), record.begin(), record.end());
  return {};
}

sys_error record_writer::flush() {
  const sys_error error = target_.write_all(buffer_);
  // Cleared even after a failed write, so those bytes are not retried.
  buffer_.clear();
  return error;
}

}  // namespace kvr
