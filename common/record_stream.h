// Whole fixed-size records read from and appended to a file through a
// block-sized buffer, so that a pass makes one system call per block rather
// than one per record.

#ifndef KVR_COMMON_RECORD_STREAM_H_
#define KVR_COMMON_RECORD_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/content_hash.h"
#include "common/env.h"
#include "common/sys_error.h"

namespace kvr {

// The two blocks a pass reads and writes through, allocated together before
// any file is touched, so that a pass never runs out of memory halfway.
// They are not cleared: a page of them is touched only when a block needs
// it, so a small file costs no more than its size.
class io_buffers {
 public:
  // Blocks of `block_size` bytes, the input one at least a record long.
  io_buffers(std::size_t block_size, std::size_t record_size);

  std::span<std::uint8_t> input() const { return {input_.get(), input_size_}; }
  std::span<std::uint8_t> output() const {
    return {output_.get(), output_size_};
  }

 private:
  std::size_t input_size_;
  std::size_t output_size_;
  std::unique_ptr<std::uint8_t[]> input_;
  std::unique_ptr<std::uint8_t[]> output_;  // one block
};

// Reads a file from its current position as a sequence of records; a
// remainder shorter than a record at the end is no record.
class record_reader {
 public:
  // `buffer` holds at least one record. Every byte read from the file, a
  // remainder too, goes into `seen` where it is given.
  record_reader(platform::file& source, std::size_t record_size,
                std::span<std::uint8_t> buffer, content_hash* seen = nullptr);

  // Points `*record` at the next whole record (record_size bytes), valid
  // until the next call; `*got` is false at the end of the file.
  sys_error next(std::span<const std::uint8_t>* record, bool* got);

 private:
  sys_error refill();

  platform::file& source_;
  std::size_t record_size_;
  std::span<std::uint8_t> buffer_;
  content_hash* seen_;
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
