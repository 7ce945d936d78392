// Records turned into their rows or lines a batch at a time: each batch as
// it is filled is handed to a helper of a platform::work_crew, which turns
// it into its text while the caller reads the next, and the texts are
// handed on in the batches' order, so that the text of a large file is
// made on several processors while its bytes come out exactly as one
// thread would have made them.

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
#include "platform/process.h"

namespace kvr::dump {

class record_batch {
 public:
  // Records a batch holds: turning them costs well more than handing them
  // over, and a batch's records and text (some 450 KB) stay in a
  // processor's own cache (measured: 256 and 1024 were slower).
  static constexpr std::size_t kBatchRecords = 512;

  // Takes each batch's text, in order; answers false to stop.
  using write_text = std::function<bool(std::string_view)>;

  // Batches of records of `record_size` bytes, turned by `text` on up to
  // `helpers` helpers (0: in the caller's thread, each written as soon as
  // it is full), given to `write`.
  record_batch(const record_text& text, std::size_t record_size,
               std::size_t helpers, write_text write);

  // Room for the next batch's records, kBatchRecords of them, to be read
  // into: where it was used before, once its text was written. Empty
  // where `write` answered false.
  std::span<std::uint8_t> room();

  // Takes the first `count` records put in room() as a batch: turned at
  // once here where it is the only one, else handed over; writes the
  // batches turned by then. Answers false where `write` did: nothing more
  // is written then.
  bool take(std::size_t count, bool last);

  // Writes every batch not written yet; answers false where `write` did.
  bool finish();

 private:
  // A batch's records and text, each made the first time it is needed:
  // not zeroed, as only what is written is read.
  struct batch {
    std::unique_ptr<std::uint8_t[]> records;
    std::size_t count = 0;
    std::unique_ptr<char[]> text;
    std::size_t room = 0;  // of text
    std::size_t length = 0;
    std::uint64_t ticket = 0;  // of its turning, on the crew
  };

  batch& filling() { return ring_[handed_ % ring_.size()]; }
  bool write_turned(bool waiting);
  // Writes the text of `b`; once a write answered false, none is made
  // again, from room(), take() or finish().
  bool write_one(const batch& b);
  void turn(batch& b) const;

  const record_text& text_;
  const std::size_t record_size_;
  const write_text write_;
  // Batches in turn: one on each helper, and the one being filled.
  std::vector<batch> ring_;
  std::size_t handed_ = 0;     // batches handed over so far
  std::size_t written_ = 0;    // of those, written out, in order
  bool write_failed_ = false;  // `write` answered false
  platform::work_crew crew_;   // last: it ends before what it works on
};

// How many helpers turn a dump's batches on this machine: one a processor
// the process may run on, up to six (more only wait for the writer);
// none where it may run on one, or where KVR_SPEED_OFF names text-threads.
std::size_t text_helpers_here();

}  // namespace kvr::dump

#endif  // KVR_DUMP_RECORD_BATCH_H_
