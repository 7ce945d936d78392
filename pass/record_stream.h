// Whole fixed-size records read from and appended to a file through a
// block-sized buffer, so that a pass makes one system call per block rather
// than one per record.

#ifndef KVR_PASS_RECORD_STREAM_H_
#define KVR_PASS_RECORD_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "format/content_hash.h"
#include "platform/env.h"
#include "platform/sys_error.h"

namespace kvr {

// The two blocks a pass reads and writes through, allocated together before
// any file is touched, so that a pass never runs out of memory halfway.
// They are not cleared: a page of them is touched only when a block needs
// it, so a small file costs no more than its size.
class io_buffers {
 public:
  // The input block is never shorter: what a profile's look at the data
  // file may take as its scratch.
  static constexpr std::size_t kLeastInputBlock = std::size_t{64} * 1024;

  // Reads go through an input block of half `block_size` (at least
  // kLeastInputBlock and a record), where the record work is quick;
  // writes through two output blocks of `block_size`, one filled while the
  // other is written.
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

// Appends bytes to a file, a block at a time, each block's write-back
// started as soon as it is written: while one half of the buffer is
// written (by the file's own writer, where it has one), the other fills.
class record_writer {
 public:
  // `buffer` holds at least two records. Every byte written goes into
  // `written` where it is given, on the thread that writes it: it is to be
  // read once flush() has returned.
  record_writer(platform::file& target, std::span<std::uint8_t> buffer,
                content_hash* written = nullptr);

  sys_error append(std::span<const std::uint8_t> record);
  // Writes out what the buffer holds and waits until every block is in
  // the file.
  sys_error flush();

 private:
  // Hands the filled half to the file and goes on in the other.
  sys_error hand_over();

  platform::file& target_;
  content_hash* written_hash_;
  std::span<std::uint8_t> halves_[2];
  int filling_ = 0;  // the half being filled
  std::size_t filled_ = 0;
  std::uint64_t written_ = 0;  // bytes handed to the file so far
};

// Reads `source` from its start to its end through `buffer`, handing each
// block read to `take`, the last one too however short (even empty).
// Answers the first failure of a read or of `take`; gives up with
// error_kind::interrupted once `files` has a stop request.
sys_error read_whole_file(
    const platform::env& files, platform::file& source,
    std::span<std::uint8_t> buffer,
    const std::function<sys_error(std::span<const std::uint8_t>)>& take);

// The fingerprint of every byte of `source`, read whole as read_whole_file
// reads it, in `*fingerprint`.
sys_error fingerprint_whole_file(const platform::env& files,
                                 platform::file& source,
                                 std::span<std::uint8_t> buffer,
                                 std::uint64_t* fingerprint);

}  // namespace kvr

#endif  // KVR_PASS_RECORD_STREAM_H_
