// Records turned into their rows or lines a batch at a time: the batch is
// cut into slices, each turned into text of its own on a thread of its own
// (platform::run_all), and the slices are written out in order, so that
// the text of a large file is made on several processors while its bytes
// come out exactly as one thread would have made them.

#ifndef KVR_DUMP_RECORD_BATCH_H_
#define KVR_DUMP_RECORD_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dump/record_text.h"

namespace kvr::dump {

class record_batch {
 public:
  // Records a slice holds at the most, and at the least before a batch is
  // cut into more than one (a thread's start costs about as much as
  // turning that many records).
  static constexpr std::size_t kSliceRecords = 1024;
  static constexpr std::size_t kLeastSliceRecords = 256;

  // Batches of records of `record_size` bytes, turned by `text` in up to
  // `slices` slices at once (1: in the caller's thread alone).
  record_batch(const record_text& text, std::size_t record_size,
               std::size_t slices);

  // Takes a copy of `record`; answers whether the batch has room for more.
  bool add(std::span<const std::uint8_t> record);

  // Turns the records taken into text and gives it to `write`, slice
  // after slice, stopping where `write` answers false (and answering
  // false then); the batch is empty after.
  bool write_out(const std::function<bool(std::string_view)>& write);

 private:
  struct slice_text {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;
    std::size_t length = 0;
  };

  void turn_slice(std::size_t first, std::size_t count, slice_text& into);

  const record_text& text_;
  const std::size_t record_size_;
  const std::size_t slices_;
  std::vector<std::uint8_t> records_;  // count_ records, one after another
  std::size_t count_ = 0;
  std::vector<slice_text> texts_;
};

// How many slices a batch is cut into on this machine: one a processor the
// process may run on, up to eight; one where KVR_SPEED_OFF names
// text-threads.
std::size_t text_slices_here();

}  // namespace kvr::dump

#endif  // KVR_DUMP_RECORD_BATCH_H_
