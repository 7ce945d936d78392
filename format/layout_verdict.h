// Which record layout a data file is in, from cheap evidence: its size and
// the record numbers at each layout's stride. One verdict serves both
// passes (each refuses a file in the other layout) and kvr-dump (which
// suggests --earlier, or that it is not needed).
//
// The first two bytes of a record are taken to be its number in either
// layout. Files between passes carry rising numbers, with gaps where
// records were deleted; numbers read at the wrong stride fall inside text
// fields and run no way. A file
//   fits a layout      when its size is a non-zero whole number of that
//                      layout's records;
//   is numbered in it  when the numbers at that stride are each from 1 to
//                      32767 and run one way (never fall, or never rise).
// The verdict, from the first rule that applies:
//   1. fits and is numbered in one layout, and does not both fit and be
//      numbered in the other: that layout;
//   2. fits one layout only: that layout (the earlier program left no
//      remainder, so an earlier file that fits 452-byte records only is a
//      damaged one);
//   3. anything else (fits both or neither, or is empty): unclear.

#ifndef KVR_FORMAT_LAYOUT_VERDICT_H_
#define KVR_FORMAT_LAYOUT_VERDICT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kvr {

enum class record_layout : std::uint8_t { current, earlier, unclear };

// What the numbers at one layout's stride look like.
struct numbering {
  bool read = false;  // false where they did not need reading
  std::uint64_t records = 0;
  std::int16_t first = 0;
  std::int16_t last = 0;
  bool numbered = false;  // each from 1 to 32767, and running one way
};

struct layout_evidence {
  std::uint64_t size = 0;
  bool fits_current = false;
  bool fits_earlier = false;
  numbering current;
  numbering earlier;
  record_layout verdict = record_layout::unclear;
};

// Gathers the evidence about a file of `size` bytes from its bytes, handed
// in blocks from its start. It reads nothing itself: whoever holds the
// file reads it.
class layout_judge {
 public:
  explicit layout_judge(std::uint64_t size);

  // Whether the sizes leave the verdict open, so that only the numbers
  // decide it.
  bool needs_numbers() const;
  // The largest block within `capacity` bytes (at least 64 KiB) that holds
  // a whole number of records of both sizes, so that no record of either
  // size starts in one block and ends in the next.
  static std::size_t block_size(std::size_t capacity);
  // Takes the numbers of the records in `block`, the file's bytes from
  // `offset` on, a whole multiple of block_size() from its start.
  void look_at(std::span<const std::uint8_t> block, std::uint64_t offset);
  // The evidence and its verdict; `numbers_read` says whether the blocks
  // were handed in (from the start to the end of the file).
  layout_evidence evidence(bool numbers_read) const;

 private:
  // Follows the numbers at one stride.
  class stride {
   public:
    explicit stride(std::size_t record_size) : record_size_(record_size) {}
    void look_at(std::span<const std::uint8_t> block, std::uint64_t offset,
                 std::uint64_t file_size);
    numbering result(bool read) const;

   private:
    void take(std::int16_t number);

    std::size_t record_size_;
    numbering seen_;
    bool in_range_ = true;
    bool rising_ = true;   // never falls
    bool falling_ = true;  // never rises
  };

  std::uint64_t size_;
  stride current_;
  stride earlier_;
};

// "current", "earlier" or "unclear".
const char* layout_name(record_layout layout);

// Why the file was judged to be in the layout it was, in words to follow a
// sentence naming the file: "its 9052 bytes make 31 records of 292
// bytes numbered 1 to 31, or no whole number of 452-byte records".
std::string explain_verdict(const layout_evidence& evidence);

}  // namespace kvr

#endif  // KVR_FORMAT_LAYOUT_VERDICT_H_
