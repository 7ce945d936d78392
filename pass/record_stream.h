// Whole fixed-size records read from and appended to a file through a
// block-sized buffer, so that a pass makes one system call per block rather
// than one per record.

#ifndef KVR_PASS_RECORD_STREAM_H_
#define KVR_PASS_RECORD_STREAM_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "format/content_hash.h"
#include "format/record_builder.h"
#include "platform/env.h"
#include "platform/sys_error.h"

namespace kvr {

// The memory a pass reads and writes through (an input block, and the
// output ring), allocated together before any file is touched, so that a
// pass never runs out of memory halfway.
// They are not cleared: a page of them is touched only when a block needs
// it, so a small file costs no more than its size.
class io_buffers {
 public:
  // The input block is never shorter: what a profile's look at the data
  // file may take as its scratch.
  static constexpr std::size_t kLeastInputBlock = std::size_t{64} * 1024;

  // A pass's records are read through the first kRecordInputBlock bytes of
  // the input block. A page of memory the process has not used costs more
  // here (1.4 microseconds to map and give back) than a further read of
  // 64 KiB, so a small file is read through no more pages than it needs;
  // a larger block made a full file's pass no faster either.
  static constexpr std::size_t kRecordInputBlock = kLeastInputBlock;

  // Reads go through an input block of half `block_size` (at least
  // kLeastInputBlock and a record), where the record work is quick;
  // writes through twice `block_size`, a ring of blocks (record_writer).
  io_buffers(std::size_t block_size, std::size_t record_size);

  // Where a file is read whole (to fingerprint it, or back it up).
  std::span<std::uint8_t> input() const { return {input_.get(), input_size_}; }
  // Where records are read one after another: kRecordInputBlock bytes, or
  // a record where that is longer.
  std::span<std::uint8_t> record_input() const {
    return input().first(std::max(kRecordInputBlock, record_size_));
  }
  std::span<std::uint8_t> output() const {
    return {output_.get(), output_size_};
  }

 private:
  std::size_t record_size_;
  std::size_t input_size_;
  std::size_t output_size_;
  std::unique_ptr<std::uint8_t[]> input_;
  std::unique_ptr<std::uint8_t[]> output_;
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

// Feeds bytes into a fingerprint, on whatever thread the platform sees
// them.
class fingerprint_of final : public platform::bytes_observer {
 public:
  explicit fingerprint_of(content_hash* hash) : hash_(hash) {}
  void see(std::span<const std::uint8_t> bytes) override {
    hash_->update(bytes);
  }

 private:
  content_hash* hash_;
};

// Appends records to a file, a block at a time, each block's write-back
// started as soon as it is written: the buffer is a ring of
// kWriteBehindDepth + 1 blocks, one filled while the file's own writer
// (where it has one) writes the others. Where the file writes in the
// caller's thread, one block is filled again and again, and no further
// than kWrittenAtOnce.
class record_writer {
 public:
  static constexpr std::size_t kBlocks = platform::kWriteBehindDepth + 1;
  // How much of a block is filled for a file that writes it at once: a
  // page the process has not used costs more here than a further write,
  // and the bytes are still in the cache when they are written. Measured
  // on 1000 records, 64 KiB was as quick, 32 KiB and 256 KiB slower.
  static constexpr std::size_t kWrittenAtOnce = std::size_t{128} * 1024;

  // `buffer` holds at least kBlocks records. Every byte written goes to
  // `written` where it is given, on the thread that writes it: it must
  // outlive the target's writes (the file's writer may still be writing
  // when this is gone), and be read once flush() has returned.
  record_writer(platform::file& target, std::span<std::uint8_t> buffer,
                platform::bytes_observer* written = nullptr);

  sys_error append(std::span<const std::uint8_t> record);
  // Appends bytes of any length that are no record (a text's), across
  // blocks where they do not fit in the one being filled.
  sys_error append_bytes(std::span<const std::uint8_t> bytes);

  // Appends a record of `size` bytes built where it is written from:
  // `build(slot, previous)` writes all `size` bytes at `slot`; `previous`
  // is the record appended before (zeros for the first), which stays as it
  // was until the next append. `size` is at most kMostRecordBytes and the
  // same on every call.
  template <typename Build>
  sys_error append_built(std::size_t size, Build&& build) {
    if (filled_ + size > room_) {
      if (const sys_error error = hand_over(); error.failed()) return error;
    }
    std::uint8_t* const slot = blocks_[filling_].data() + filled_;
    build(slot, previous_);
    previous_ = slot;
    filled_ += size;
    return {};
  }

  // Writes out what the buffer holds and waits until every block is in
  // the file.
  sys_error flush();

 private:
  // Hands the filled block to the file and goes on in the next.
  sys_error hand_over();
  // How far the block being filled may be filled, where the file does or
  // does not hold the bytes it was given (holds_written_bytes).
  std::size_t room(bool held) const;

  platform::file& target_;
  platform::bytes_observer* observer_;  // null where none is kept
  std::array<std::span<std::uint8_t>, kBlocks> blocks_;
  std::size_t filling_ = 0;  // the block being filled
  std::size_t filled_ = 0;
  std::size_t room_;              // room(...) of the block being filled
  const std::uint8_t* previous_;  // the record appended last
  std::uint64_t written_ = 0;     // bytes handed to the file so far
};

// Reads a file from its start to its end a block at a time through
// `buffer`, for a caller that goes on with other work between the blocks:
// each block but the last fills the buffer.
class whole_file_reader {
 public:
  whole_file_reader(platform::file& source, std::span<std::uint8_t> buffer)
      : source_(source), buffer_(buffer) {}

  // Reads the next block into `*block`: shorter than the buffer, even
  // empty, where it is the last. Answers a read's failure.
  sys_error next(std::span<const std::uint8_t>* block);
  // Whether the last block has been read.
  bool at_end() const { return at_end_; }

 private:
  platform::file& source_;
  std::span<std::uint8_t> buffer_;
  std::uint64_t offset_ = 0;
  bool at_end_ = false;
};

// Reads what `reader` has not read yet of its file, to the end, handing
// each block to `take`, the last one too however short (even empty), as
// read_whole_file does.
sys_error read_rest(
    const platform::env& files, whole_file_reader& reader,
    const std::function<sys_error(std::span<const std::uint8_t>)>& take);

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
