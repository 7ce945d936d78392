#include "dump/record_batch.h"

#include <algorithm>
#include <utility>

#include "platform/speed_switches.h"

namespace kvr::dump {
namespace {

// Sets of slice texts in turn: the set a batch is turned into was last
// written out before the batch being turned now and those written since,
// each of `slices` slices (every batch but the last is full).
std::size_t text_sets_for(std::size_t slices) {
  return 2 + (record_batch::kTextKeptFor + slices - 1) / slices;
}

}  // namespace

record_batch::record_batch(const record_text& text, std::size_t record_size,
                           std::size_t slices, write_text write)
    : text_(text),
      record_size_(record_size),
      slices_(std::max<std::size_t>(slices, 1)),
      write_(std::move(write)),
      texts_(text_sets_for(slices_)),
      crew_(slices_ > 1 ? slices_ : 0) {
  for (std::vector<slice_text>& set : texts_) set.resize(slices_);
  for (std::vector<std::uint8_t>& records : records_) {
    records.reserve(slices_ * kSliceRecords * record_size_);
  }
}

bool record_batch::add(std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t>& records = records_[filling_];
  records.insert(records.end(), record.begin(), record.end());
  ++count_;
  return count_ < slices_ * kSliceRecords || hand_over();
}

bool record_batch::finish() {
  if (count_ > 0 && !hand_over()) return false;
  if (!turning_) return true;
  turning_ = false;
  crew_.wait();
  return write_out(turned_);
}

void record_batch::turn_slice(const std::vector<std::uint8_t>& records,
                              std::size_t first, std::size_t count,
                              slice_text& into) const {
  const std::size_t room = count * kMaxRecordText;
  if (into.room < room) {
    // Not zeroed: only what is written is read.
    into.bytes.reset(new char[room]);
    into.room = room;
  }
  char* end = into.bytes.get();
  const std::span<const std::uint8_t> all(records);
  for (std::size_t i = first; i < first + count; ++i) {
    end = text_.write_record(all.subspan(i * record_size_, record_size_), end);
  }
  into.length = static_cast<std::size_t>(end - into.bytes.get());
}

// The batch filled goes to the crew, and the one the crew turned before it
// is written while the crew works: a batch of one slice, or where there is
// no crew, is turned here and written at once.
bool record_batch::hand_over() {
  const turned_batch batch{
      .records = count_,
      .records_buffer = filling_,
      .texts = batches_ % texts_.size(),
      .slices = std::clamp<std::size_t>(count_ / kSliceRecords, 1, slices_)};
  ++batches_;
  // The batch before is turned by now: its records are filled anew.
  const bool before_turned = std::exchange(turning_, false);
  if (before_turned) crew_.wait();
  filling_ = 1 - filling_;
  records_[filling_].clear();
  count_ = 0;
  set_works(batch);
  if (batch.slices == 1 || crew_.helpers() == 0) {
    if (before_turned && !write_out(turned_)) return false;
    for (const std::function<void()>& work : works_) work();
    return write_out(batch);
  }
  crew_.start(works_);
  const turned_batch before = std::exchange(turned_, batch);
  turning_ = true;
  return !before_turned || write_out(before);
}

// The works that turn each slice of `batch`.
void record_batch::set_works(const turned_batch& batch) {
  const std::size_t per_slice =
      (batch.records + batch.slices - 1) / batch.slices;
  const std::vector<std::uint8_t>& records = records_[batch.records_buffer];
  std::vector<slice_text>& texts = texts_[batch.texts];
  works_.clear();
  for (std::size_t s = 0; s < batch.slices; ++s) {
    const std::size_t first = s * per_slice;
    const std::size_t count = std::min(per_slice, batch.records - first);
    works_.push_back([this, &records, &texts, s, first, count] {
      turn_slice(records, first, count, texts[s]);
    });
  }
}

bool record_batch::write_out(const turned_batch& batch) {
  for (std::size_t s = 0; s < batch.slices; ++s) {
    const slice_text& text = texts_[batch.texts][s];
    if (!write_(std::string_view(text.bytes.get(), text.length))) return false;
  }
  return true;
}

std::size_t text_slices_here() {
  if (!platform::speed_pieces_in_use().text_threads) return 1;
  return std::clamp<std::size_t>(platform::processors_to_run_on(), 1, 8);
}

}  // namespace kvr::dump
