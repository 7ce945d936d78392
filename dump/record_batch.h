// Records turned into their rows or lines a batch at a time: each batch is
// cut into slices, each turned into text of its own on a helper of a
// platform::work_crew while the caller reads the next batch, and the
// slices are handed on in order, so that the text of a large file is made
// on several processors while its bytes come out exactly as one thread
// would have made them.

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
  // Records a slice holds at the most, and at the least before a batch is
  // cut into more than one: a round of the crew costs about as much as
  // turning that many records, and a slice's text is a block the output's
  // writer takes in one call.
  static constexpr std::size_t kSliceRecords = 256;

  // Takes each slice's text, in order; answers false to stop. It may go on
  // writing the text after it returns (an output's write_behind): the text
  // stays as it is until kTextKeptFor more calls have returned, and as
  // long as the batch lives.
  using write_text = std::function<bool(std::string_view)>;
  static constexpr std::size_t kTextKeptFor = 3;

  // Batches of records of `record_size` bytes, turned by `text` in up to
  // `slices` slices at once (1: in the caller's thread, each batch written
  // as soon as it is full), given to `write`.
  record_batch(const record_text& text, std::size_t record_size,
               std::size_t slices, write_text write);

  // Takes a copy of `record`; once the batch is full, has it turned and
  // writes the batch turned before it. Answers false where `write` did:
  // nothing more is written then.
  bool add(std::span<const std::uint8_t> record);

  // Turns what is left and writes every batch not written yet; answers
  // false where `write` did.
  bool finish();

 private:
  struct slice_text {
    std::unique_ptr<char[]> bytes;
    std::size_t room = 0;
    std::size_t length = 0;
  };
  // A batch's records and the texts of its slices.
  struct turned_batch {
    std::size_t records = 0;
    std::size_t records_buffer = 0;  // which of records_
    std::size_t texts = 0;           // which of texts_
    std::size_t slices = 0;
  };

  bool hand_over();
  void set_works(const turned_batch& batch);
  bool write_out(const turned_batch& batch);
  void turn_slice(const std::vector<std::uint8_t>& records, std::size_t first,
                  std::size_t count, slice_text& into) const;

  const record_text& text_;
  const std::size_t record_size_;
  const std::size_t slices_;
  const write_text write_;
  // The batch being filled and the one being turned.
  std::vector<std::uint8_t> records_[2];
  std::size_t filling_ = 0;
  std::size_t count_ = 0;  // records in records_[filling_]
  // Sets of slice texts, used in turn: enough that a set is used again
  // only once kTextKeptFor more slices were written after its own.
  std::vector<std::vector<slice_text>> texts_;
  std::size_t batches_ = 0;  // handed over so far
  bool turning_ = false;     // `turned_` is on the crew
  turned_batch turned_;
  std::vector<std::function<void()>> works_;
  platform::work_crew crew_;  // last: it ends before what it works on
};

// How many slices a batch is cut into on this machine: one a processor the
// process may run on, up to eight; one where KVR_SPEED_OFF names
// text-threads.
std::size_t text_slices_here();

}  // namespace kvr::dump

#endif  // KVR_DUMP_RECORD_BATCH_H_
