#include "dump/record_batch.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/speed_switches.h"

namespace kvr::dump {

record_batch::record_batch(const record_text& text, std::size_t record_size,
                           std::size_t slices)
    : text_(text),
      record_size_(record_size),
      slices_(std::max<std::size_t>(slices, 1)),
      texts_(slices_) {}

bool record_batch::add(std::span<const std::uint8_t> record) {
  records_.insert(records_.end(), record.begin(), record.end());
  ++count_;
  return count_ < slices_ * kSliceRecords;
}

void record_batch::turn_slice(std::size_t first, std::size_t count,
                              slice_text& into) {
  const std::size_t room = count * kMaxRecordText;
  if (into.room < room) {
    // Not zeroed: only what is written is read.
    into.bytes.reset(new char[room]);
    into.room = room;
  }
  char* end = into.bytes.get();
  for (std::size_t i = first; i < first + count; ++i) {
    end = text_.write_record(
        std::span(records_).subspan(i * record_size_, record_size_), end);
  }
  into.length = static_cast<std::size_t>(end - into.bytes.get());
}

bool record_batch::write_out(
    const std::function<bool(std::string_view)>& write) {
  if (count_ == 0) return true;
  const std::size_t slices =
      std::clamp<std::size_t>(count_ / kLeastSliceRecords, 1, slices_);
  const std::size_t per_slice = (count_ + slices - 1) / slices;
  std::vector<std::function<void()>> works;
  for (std::size_t s = 0; s < slices; ++s) {
    const std::size_t first = s * per_slice;
    const std::size_t count = std::min(per_slice, count_ - first);
    works.push_back(
        [this, s, first, count] { turn_slice(first, count, texts_[s]); });
  }
  platform::run_all(works);
  records_.clear();
  count_ = 0;
  for (std::size_t s = 0; s < slices; ++s) {
    if (!write(std::string_view(texts_[s].bytes.get(), texts_[s].length))) {
      return false;
    }
  }
  return true;
}

std::size_t text_slices_here() {
  if (!platform::speed_pieces_in_use().text_threads) return 1;
  return std::clamp<std::size_t>(platform::processors_to_run_on(), 1, 8);
}

}  // namespace kvr::dump
