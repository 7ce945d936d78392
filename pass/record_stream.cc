/*
 * Moves records and whole files through fixed buffers that the caller owns. Reading slides a
 * window over one buffer: whole records are handed out in place, and the cut-off tail is carried
 * to the front before the next read. Writing fills a block of the ring, hands it to the file and
 * either refills it or moves on, depending on whether the file still holds the bytes. Output is
 * complete only after flush() succeeds. The whole-file functions keep their own offset and stop at
 * the first failure.
 */
#include "pass/record_stream.h"

#include <algorithm>

namespace kvr {

// The sizes are declared ahead of the arrays, so they are set before the allocations use them.
// With a `block_size` of 100 KiB and short records, half is 50 KiB, so the input block is raised
// to 64 KiB and the output takes 200 KiB.
io_buffers::io_buffers(std::size_t block_size, std::size_t record_size)
    : record_size_(record_size),
      input_size_(std::max({block_size / 2, kLeastInputBlock, record_size})),
      output_size_(2 * block_size),
      input_(std::make_unique_for_overwrite<std::uint8_t[]>(input_size_)),
      output_(std::make_unique_for_overwrite<std::uint8_t[]>(output_size_)) {}

record_reader::record_reader(platform::file& source, std::size_t record_size,
                             std::span<std::uint8_t> buffer, content_hash* seen)
    : source_(source),
      record_size_(record_size),
      buffer_(buffer),
      seen_(seen) {}

sys_error record_reader::next(std::span<const std::uint8_t>* record,
                              bool* got) {
  *got = false;
  // With 292-byte records in 64 KiB, 224 records are served before a refill; the 128 bytes left
  // over then start the next record.
  if (end_ - begin_ < record_size_ && !at_end_) {
    if (const sys_error error = refill(); error.failed()) return error;
  }
  if (end_ - begin_ < record_size_) return {};
  *record = buffer_.subspan(begin_, record_size_);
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
  const sys_error error = source_.read(buffer_.subspan(end_), &arrived);
  // Hashed before the error is looked at, and without the bytes moved to the front, so each byte
  // that arrived counts once, in file order.
  if (seen_ != nullptr) seen_->update(buffer_.subspan(end_, arrived));
  end_ += arrived;
  if (error.failed()) return error;
  // A file that ends exactly at the buffer's end is found out only by one more read, which brings
  // nothing.
  at_end_ = end_ < buffer_.size();
  return {};
}

namespace {

// The record before the first: zeros.
constexpr std::array<std::uint8_t, kMostRecordBytes> kNoRecord{};

// `buffer` cut into `count` blocks of the same size.
template <std::size_t N>
std::array<std::span<std::uint8_t>, N> blocks_of(
    std::span<std::uint8_t> buffer) {
  std::array<std::span<std::uint8_t>, N> blocks;
  // Rounds down: 100 bytes in 3 blocks give 33 each, and the last byte stays unused.
  const std::size_t size = buffer.size() / N;
  for (std::size_t i = 0; i < N; ++i)
    blocks[i] = buffer.subspan(i * size, size);
  return blocks;
}

}  // namespace

record_writer::record_writer(platform::file& target,
                             std::span<std::uint8_t> buffer,
                             platform::bytes_observer* written)
    : target_(target),
      observer_(written),
      blocks_(blocks_of<kBlocks>(buffer)),
      room_(room(target.holds_written_bytes())),
      previous_(kNoRecord.data()) {}

sys_error record_writer::append(std::span<const std::uint8_t> record) {
  return append_built(record.size(),
                      [&](std::uint8_t* slot, const std::uint8_t*) {
                        std::copy(record.begin(), record.end(), slot);
                      });
}

sys_error record_writer::append_bytes(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A block just filled waits here until more bytes come or flush() is called.
    if (filled_ == room_) {
      if (const sys_error error = hand_over(); error.failed()) return error;
    }
    const std::size_t taken = std::min(bytes.size(), room_ - filled_);
    std::copy_n(bytes.begin(), taken, blocks_[filling_].data() + filled_);
    filled_ += taken;
    bytes = bytes.subspan(taken);
  }
  return {};
}

sys_error record_writer::hand_over() {
  if (filled_ == 0) return {};
  const std::span<const std::uint8_t> block = blocks_[filling_].first(filled_);
  const sys_error error = target_.write_behind(block, written_, observer_);
  written_ += filled_;
  filled_ = 0;
  // While the file holds the bytes, its writer may still be reading them, so the block must not be
  // refilled.
  const bool held = target_.holds_written_bytes();
  // A block the file has written already is filled again: a small file's
  // output then touches one block of memory, not its whole size (a page
  // the process has not used costs more here than writing it). The record
  // appended last, which the next is built from, stays where it is unless
  // it begins the block.
  if (held || previous_ == block.data()) filling_ = (filling_ + 1) % kBlocks;
  // Depends on `filling_` too, so it follows the move to the next block.
  room_ = room(held);
  return error;
}

std::size_t record_writer::room(bool held) const {
  const std::size_t size = blocks_[filling_].size();
  return held ? size : std::min(size, kWrittenAtOnce);
}

sys_error record_writer::flush() {
  if (const sys_error error = hand_over(); error.failed()) {
    // Waits for blocks handed over earlier even after a failure; the first error is the one
    // answered.
    static_cast<void>(target_.finish_writes());
    return error;
  }
  return target_.finish_writes();
}

sys_error whole_file_reader::next(std::span<const std::uint8_t>* block) {
  std::size_t got = 0;
  const sys_error error = source_.read_at(offset_, buffer_, &got);
  *block = buffer_.first(got);
  if (error.failed()) return error;
  offset_ += got;
  // The buffer must not be empty, or the end is never seen. A 128 KiB file read through 64 KiB
  // gives two full blocks, then an empty one.
  at_end_ = got < buffer_.size();
  return {};
}

sys_error read_whole_file(
    const platform::env& files, platform::file& source,
    std::span<std::uint8_t> buffer,
    const std::function<sys_error(std::span<const std::uint8_t>)>& take) {
  whole_file_reader reader(source, buffer);
  return read_rest(files, reader, take);
}

sys_error read_rest(
    const platform::env& files, whole_file_reader& reader,
    const std::function<sys_error(std::span<const std::uint8_t>)>& take) {
  while (!reader.at_end()) {
    // Checked before each block, so a stop request waits for at most one read and one `take`.
    if (files.stop_requested()) return error_of(error_kind::interrupted);
    std::span<const std::uint8_t> block;
    if (const sys_error error = reader.next(&block); error.failed()) {
      return error;
    }
    if (const sys_error error = take(block); error.failed()) return error;
  }
  return {};
}

// After a failure `*fingerprint` covers only the blocks taken so far, so the answer must be
// checked first.
sys_error fingerprint_whole_file(const platform::env& files,
                                 platform::file& source,
                                 std::span<std::uint8_t> buffer,
                                 std::uint64_t* fingerprint) {
  content_hash seen;
  const sys_error error = read_whole_file(
      files, source, buffer, [&](std::span<const std::uint8_t> block) {
        seen.update(block);
        return sys_error{};
      });
  *fingerprint = seen.value();
  return error;
}

}  // namespace kvr
