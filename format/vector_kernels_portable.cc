// The portable kernels, for every processor: the rule the others follow,
// in plain C++. The record is built as the rule reads, a taken run at a
// time: the previous record, then each run of bytes taken from the
// strings, from its start up to and including its first stop.

#include <bit>
#include <cstring>

#include "format/record_builder.h"
#include "format/vector_kernels.h"

namespace kvr {
namespace {

// The first bit at or after `from` that is set in `bits` (bit i of word w
// for byte 64w + i), or kDataRecordSize where none is.
std::size_t next_bit(const std::uint64_t* bits, std::size_t from) {
  for (std::size_t word = from / 64; word < kRecordBitWords; ++word) {
    std::uint64_t here = bits[word];
    if (word == from / 64) here &= ~std::uint64_t{0} << (from % 64);
    if (here != 0) {
      return 64 * word + static_cast<std::size_t>(std::countr_zero(here));
    }
  }
  return kDataRecordSize;
}

void build_portable(const std::uint8_t* strings, const std::uint8_t* previous,
                    const std::uint64_t* starts, const std::uint64_t* ends,
                    std::uint8_t* out) {
  std::memcpy(out, previous, kDataRecordSize);
  for (std::size_t start = next_bit(starts, 0); start < kDataRecordSize;
       start = next_bit(starts, start + 1)) {
    // The first stop: a zero byte of the strings, or the end bit.
    const std::size_t end =
        std::min(next_bit(ends, start), kDataRecordSize - 1);
    const void* zero = std::memchr(strings + start, 0, end - start + 1);
    const std::size_t stop =
        zero == nullptr ? end
                        : static_cast<std::size_t>(
                              static_cast<const std::uint8_t*>(zero) - strings);
    std::memcpy(out + start, strings + start, stop - start + 1);
  }
}

}  // namespace

const vector_kernels& portable_kernels() {
  static constexpr vector_kernels kPortable{"portable", &build_portable,
                                            &hash_blocks_portable,
                                            &hash_stripes_portable};
  return kPortable;
}

}  // namespace kvr
