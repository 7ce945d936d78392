// What the x86-64 kernels share: the record they build, and one word of
// the bytes taken by the processor's subtraction with borrow. Internal to
// the kernels' own files.

#ifndef KVR_FORMAT_VECTOR_KERNELS_X86_H_
#define KVR_FORMAT_VECTOR_KERNELS_X86_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/data_record.h"

namespace kvr {

constexpr std::uint64_t low_bits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// One word of the bytes taken: `stops` less `start` and the borrow from
// the word below, whose own borrow it leaves in `*borrow`, by the
// processor's subtraction with borrow.
inline std::uint64_t take_word(std::uint64_t stops, std::uint64_t start,
                               unsigned char* borrow) {
  unsigned long long less;
  *borrow = _subborrow_u64(*borrow, stops, start, &less);
  return stops ^ less;
}

// The record the kernels build, and its last word of bits, begun but not
// whole.
constexpr std::size_t kSize = kDataRecordSize;
constexpr std::size_t kWholeWords = kSize / 64;
constexpr std::size_t kRest = kSize % 64;
static_assert(kRest > 0 && kRest < 32 && kSize >= 64,
              "the AVX2 build's last 32 bytes reach into the word before");

}  // namespace kvr

#endif  // KVR_FORMAT_VECTOR_KERNELS_X86_H_
