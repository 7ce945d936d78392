// Whole fixed-size records read from and appended to a file through a
// block-sized buffer, so that a pass makes one system call per block rather
// than one per record.

#ifndef KVR_COMMON_RECORD_STREAM_H_
#define KVR_COMMON_RECORD_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/env.h"
#include "common/status.h"

namespace kvr {

inline constexpr std::size_t kIoBlockSize = std::size_t{512} * 1024;

// The two blocks a pass reads and writes through, allocated together before
// any file is touched, so that a pass never runs out of memory halfway.
struct io_buffers {
  explicit io_buffers(std::size_t record_size);
  std::vector<std::uint8_t> input;   // at least one block and one record
  std::vector<std::uint8_t> output;  // one block
};

// Reads a file from its current position as a sequence of records; a
// remainder shorter than a record at the end is no record.
class record_reader {
 public:
  // `buffer` holds at least one record.
  record_reader(platform::file& source, std::size_t record_size,
                std::span<std::uint8_t> buffer);

  // Points `*record` at the next whole record (record_size bytes), valid
  // until the next call; `*got` is false at the end of the file.
  sys_error next(std::span<const std::uint8_t>* record, bool* got);

 private:
  sys_error refill();

  platform::file& source_;
  std::size_t record_size_;
  std::span<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last byte read into buffer_
  bool at_end_ = false;    // the file has no bytes beyond buffer_
};

// Appends bytes to a file, a block at a time, and starts each block's
// write-back as soon as it is written.
class record_writer {
 public:
  // `buffer` holds at least one record.
  record_writer(platform::file& target, std::span<std::uint8_t> buffer);

  sys_error append(std::span<const std::uint8_t> record);
  // Writes out what the buffer holds.
  sys_error flush();

 private:
  platform::file& target_;
  std::span<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t written_ = 0;  // bytes written to the file so far
};

}  // namespace kvr

#endif  // KVR_COMMON_RECORD_STREAM_H_
