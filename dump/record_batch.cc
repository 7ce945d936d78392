/*
 * Runs a ring of batches through three stages: the caller fills one from room(), take() gives it
 * to the crew to be turned into text, and write_turned() passes finished texts to the callback in
 * order. Two running counts, handed_ and written_, taken modulo the ring's size, pick the place to
 * fill and the next to write. Calls go room(), take(), repeated, then finish().
 */
#include "dump/record_batch.h"

#include <algorithm>
#include <utility>

#include "platform/speed_switches.h"

namespace kvr::dump {

// `text` is kept by reference, so it must outlive this object.
record_batch::record_batch(const record_text& text, std::size_t record_size,
                           std::size_t helpers, write_text write)
    : text_(text),
      record_size_(record_size),
      write_(std::move(write)),
      ring_(helpers + 1),
      crew_(helpers) {}

std::span<std::uint8_t> record_batch::room() {
  if (write_failed_) return {};
  // The batch last in this place was handed over ring_.size() ago.
  while (written_ + ring_.size() <= handed_) {
    // With 3 helpers the ring has 4 places: at handed_ 4 and written_ 0, the next batch would
    // reuse place 0, so batch 0 is waited for and written first.
    crew_.wait_for(ring_[written_ % ring_.size()].ticket);
    if (!write_turned(false)) return {};
  }
  batch& b = filling();
  if (!b.records) {
    b.records = std::make_unique_for_overwrite<std::uint8_t[]>(kBatchRecords *
                                                               record_size_);
  }
  return {b.records.get(), kBatchRecords * record_size_};
}

bool record_batch::take(std::size_t count, bool last) {
  if (write_failed_) return false;
  batch& b = filling();
  b.count = count;
  // Both counts go up, so a later finish() finds nothing left to write.
  if (last && handed_ == 0) {
    // A single batch: turned here, where no helper need be started.
    turn(b);
    ++handed_;
    ++written_;
    return write_one(b);
  }
  // The helper works on `b` in place: ring_ is never resized, and room() offers this place again
  // only once its text is written.
  b.ticket = crew_.hand([this, &b] { turn(b); });
  ++handed_;
  return write_turned(false);
}

bool record_batch::finish() { return write_turned(true); }

// Writes the batches turned, in order, from the first not written yet:
// with `waiting`, every batch handed over, each waited for in turn.
bool record_batch::write_turned(bool waiting) {
  if (write_failed_) return false;
  while (written_ < handed_) {
    batch& b = ring_[written_ % ring_.size()];
    if (waiting) {
      crew_.wait_for(b.ticket);
    } else if (!crew_.finished(b.ticket)) {
      // A later batch may be finished already, but writing it now would break the order.
      return true;
    }
    ++written_;
    if (!write_one(b)) return false;
  }
  return true;
}

bool record_batch::write_one(const batch& b) {
  write_failed_ = !write_(std::string_view(b.text.get(), b.length));
  return !write_failed_;
}

void record_batch::turn(batch& b) const {
  // The buffer is kept between uses and only grows, so a short last batch fits in what a full one
  // left.
  if (const std::size_t room = b.count * kMaxRecordText; b.room < room) {
    b.text = std::make_unique_for_overwrite<char[]>(room);
    b.room = room;
  }
  char* end = b.text.get();
  const std::span<const std::uint8_t> records(b.records.get(),
                                              b.count * record_size_);
  for (std::size_t i = 0; i < b.count; ++i) {
    end = text_.write_record(records.subspan(i * record_size_, record_size_),
                             end);
  }
  b.length = static_cast<std::size_t>(end - b.text.get());
}

std::size_t text_helpers_here() {
  if (!platform::speed_pieces_in_use().text_threads) return 0;
  const std::size_t processors = platform::processors_to_run_on();
  return processors < 2 ? 0 : std::min<std::size_t>(processors, 6);
}

}  // namespace kvr::dump
