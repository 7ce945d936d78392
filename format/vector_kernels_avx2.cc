// The kernels for x86-64 processors with AVX2, each function compiled for
// that instruction set alone.

#include <immintrin.h>

#include <array>
#include <bit>

#include "format/vector_kernels.h"
#include "format/vector_kernels_x86.h"

namespace kvr {
namespace {


#define KVR_AVX2 __attribute__((target("avx2")))

// --- AVX2 ----------------------------------------------------------------

// A bit for each zero byte of `chunk`.
KVR_AVX2 inline std::uint32_t zero_bytes_avx2(__m256i chunk) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, _mm256_setzero_si256())));
}

// Four bytes of `spread` (bytes `first` to `first + 3` of each 64-bit
// lane) as 32 bytes, 0xFF where their bit is set.
KVR_AVX2 inline __m256i byte_mask_avx2(__m256i spread, int first) {
  const __m256i pick = _mm256_add_epi8(
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                       2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3),
      _mm256_set1_epi8(static_cast<char>(first)));
  const __m256i each_bit =
      _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(
      _mm256_and_si256(_mm256_shuffle_epi8(spread, pick), each_bit), each_bit);
}

// 32 bits of `take` as 32 bytes, 0xFF where the bit is set.
KVR_AVX2 inline __m256i byte_mask_avx2(std::uint32_t bits) {
  return byte_mask_avx2(_mm256_set1_epi32(static_cast<int>(bits)), 0);
}

// `taken` where `mask` is set, else the 32 bytes of `previous`, to `out`.
KVR_AVX2 inline void blend_half_avx2(__m256i taken,
                                     const std::uint8_t* previous, __m256i mask,
                                     std::uint8_t* out) {
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm256_blendv_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous)), taken,
          mask));
}

// 64 bytes, a word of bits, at a time, each chunk read once for its NULs
// and its blend; then the last 32 bytes of the record, which reach back
// into the last whole word (those bytes written twice, the same).
KVR_AVX2 void build_avx2(const std::uint8_t* strings,
                         const std::uint8_t* previous,
                         const std::uint64_t* starts, const std::uint64_t* ends,
                         std::uint8_t* out) {
  std::uint64_t take = 0;  // of the word last built
  unsigned char borrow = 0;
  for (std::size_t word = 0; word < kWholeWords; ++word) {
    const std::size_t at = 64 * word;
    const __m256i low =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strings + at));
    const __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strings + at + 32));
    const std::uint64_t zeros =
        zero_bytes_avx2(low) | std::uint64_t{zero_bytes_avx2(high)} << 32;
    take = take_word(zeros | ends[word], starts[word], &borrow);
    const __m256i spread = _mm256_set1_epi64x(static_cast<long long>(take));
    blend_half_avx2(low, previous + at, byte_mask_avx2(spread, 0), out + at);
    blend_half_avx2(high, previous + at + 32, byte_mask_avx2(spread, 4),
                    out + at + 32);
  }
  constexpr std::size_t last = kSize - 32;
  constexpr std::size_t back = 64 * kWholeWords - last;  // bytes before
  const __m256i tail =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strings + last));
  const std::uint64_t last_take =
      take_word((zero_bytes_avx2(tail) >> back) | ends[kWholeWords],
                starts[kWholeWords], &borrow);
  const std::uint64_t window = take >> (64 - back) | last_take << back;
  blend_half_avx2(tail, previous + last,
                  byte_mask_avx2(static_cast<std::uint32_t>(window)),
                  out + last);
}

// Half a stripe, four lanes, into `acc`.
KVR_AVX2 inline __m256i take_half_stripe_avx2(__m256i acc,
                                              const std::uint8_t* half,
                                              const std::uint64_t* keys) {
  const __m256i data =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half));
  const __m256i keyed = _mm256_xor_si256(
      data, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys)));
  const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
  return _mm256_add_epi64(
      acc, _mm256_add_epi64(product, _mm256_shuffle_epi32(data, 0x4E)));
}

KVR_AVX2 inline void take_stripe_avx2(__m256i* acc, const std::uint8_t* stripe,
                                      std::size_t index) {
  acc[0] = take_half_stripe_avx2(acc[0], stripe, kHashKeys.data() + index);
  acc[1] =
      take_half_stripe_avx2(acc[1], stripe + 32, kHashKeys.data() + index + 4);
}

KVR_AVX2 void hash_stripes_avx2(std::uint64_t* lanes, const std::uint8_t* bytes,
                                std::size_t stripes) {
  __m256i acc[2] = {
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4))};
  for (std::size_t stripe = 0; stripe < stripes; ++stripe) {
    take_stripe_avx2(acc, bytes + stripe * kHashStripe, stripe);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), acc[1]);
}

KVR_AVX2 void hash_blocks_avx2(std::uint64_t* lanes, const std::uint8_t* bytes,
                               std::size_t blocks) {
  __m256i acc[2] = {
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 4))};
  const __m256i prime = _mm256_set1_epi64x(kHashScramblePrime);
  for (std::size_t block = 0; block < blocks; ++block) {
    // Unrolled by four: less loop work a stripe, no spilled registers.
#pragma GCC unroll 4
    for (std::size_t stripe = 0; stripe < kHashStripes; ++stripe) {
      take_stripe_avx2(acc, bytes + stripe * kHashStripe, stripe);
    }
    for (int half = 0; half < 2; ++half) {
      __m256i x = _mm256_xor_si256(acc[half], _mm256_srli_epi64(acc[half], 47));
      x = _mm256_xor_si256(x,
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                               kHashScrambleKeys.data() + 4 * half)));
      acc[half] = _mm256_add_epi64(
          _mm256_mul_epu32(x, prime),
          _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), prime),
                            32));
    }
    bytes += kHashBlock;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc[0]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 4), acc[1]);
}

}  // namespace

const vector_kernels* avx2_kernels() {
  static constexpr vector_kernels kAvx2{"avx2", &build_avx2, &hash_blocks_avx2,
                                        &hash_stripes_avx2};
  return &kAvx2;
}

}  // namespace kvr
