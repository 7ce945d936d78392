// The kernels for x86-64 processors with AVX-512 and its byte and word
// instructions, each function compiled for that instruction set alone.

// GCC 12's own AVX-512 intrinsics start from a deliberately undefined
// vector, which its uninitialised-use check reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <array>
#include <bit>

#include "format/vector_kernels.h"
#include "format/vector_kernels_x86.h"

namespace kvr {
namespace {


// Builds records and accumulates hash lanes 64 bytes at a step, and offers both through one table
// of function pointers. The builder turns each chunk into a mask of bytes to take and passes a
// borrow from word to word. Both hash functions share one stripe step and keep all eight lanes in
// a single register between one load and one store. The functions marked with this macro may run
// only after the processor has been checked.
#define KVR_AVX512 __attribute__((target("avx512f,avx512bw")))

// --- AVX-512 -------------------------------------------------------------

// 64 bytes, a word of bits, at a time; the rest of the record through
// masks.
KVR_AVX512 void build_avx512(const std::uint8_t* strings,
                             const std::uint8_t* previous,
                             const std::uint64_t* starts,
                             const std::uint64_t* ends, std::uint8_t* out) {
  const __m512i zero = _mm512_setzero_si512();
  unsigned char borrow = 0;
  for (std::size_t word = 0; word < kWholeWords; ++word) {
    const std::size_t at = 64 * word;
    const __m512i taken = _mm512_loadu_si512(strings + at);
    // The borrow carries a run over the word's edge, so words go in ascending order. With a start
    // at bit 62 and no stop, bits 62 and 63 are taken and a borrow is left; a stop at bit 1 of the
    // next word then gives 2 - 1 = 1, and 2 ^ 1 = 3 takes bits 0 and 1.
    const std::uint64_t take =
        take_word(_mm512_cmpeq_epi8_mask(taken, zero) | ends[word],
                  starts[word], &borrow);
    _mm512_storeu_si512(
        out + at,
        _mm512_mask_blend_epi8(take, _mm512_loadu_si512(previous + at), taken));
  }
  constexpr std::size_t at = 64 * kWholeWords;
  const __mmask64 inside = low_bits(kRest);
  // Bytes outside the mask are neither read nor able to fault, so the load may reach past the
  // record's end. They arrive as zeros, which is why the comparison below is masked too: otherwise
  // they would count as stops.
  const __m512i taken = _mm512_maskz_loadu_epi8(inside, strings + at);
  const std::uint64_t take = take_word(
      _mm512_mask_cmpeq_epi8_mask(inside, taken, zero) | ends[kWholeWords],
      starts[kWholeWords], &borrow);
  _mm512_mask_storeu_epi8(
      out + at, inside,
      _mm512_mask_blend_epi8(
          take, _mm512_maskz_loadu_epi8(inside, previous + at), taken));
}

KVR_AVX512 inline __m512i take_stripe_avx512(__m512i acc,
                                             const std::uint8_t* stripe,
                                             std::size_t index) {
  const __m512i data = _mm512_loadu_si512(stripe);
  const __m512i keyed =
      _mm512_xor_si512(data, _mm512_loadu_si512(kHashKeys.data() + index));
  const __m512i product = _mm512_mul_epu32(keyed, _mm512_srli_epi64(keyed, 32));
  // Swapping the 64-bit halves of each 128-bit part adds a lane's data to its neighbour, so the
  // data still counts when a zero factor makes the product 0.
  return _mm512_add_epi64(
      acc,
      _mm512_add_epi64(product, _mm512_shuffle_epi32(data, _MM_PERM_BADC)));
}

KVR_AVX512 void hash_stripes_avx512(std::uint64_t* lanes,
                                    const std::uint8_t* bytes,
                                    std::size_t stripes) {
  __m512i acc = _mm512_loadu_si512(lanes);
  for (std::size_t stripe = 0; stripe < stripes; ++stripe) {
    acc = take_stripe_avx512(acc, bytes + stripe * kHashStripe, stripe);
  }
  _mm512_storeu_si512(lanes, acc);
}

KVR_AVX512 void hash_blocks_avx512(std::uint64_t* lanes,
                                   const std::uint8_t* bytes,
                                   std::size_t blocks) {
  __m512i acc = _mm512_loadu_si512(lanes);
  const __m512i prime = _mm512_set1_epi64(kHashScramblePrime);
  const __m512i scramble_keys = _mm512_loadu_si512(kHashScrambleKeys.data());
  for (std::size_t block = 0; block < blocks; ++block) {
    // Unrolled by four: less loop work a stripe, no spilled registers.
#pragma GCC unroll 4
    for (std::size_t stripe = 0; stripe < kHashStripes; ++stripe) {
      acc = take_stripe_avx512(acc, bytes + stripe * kHashStripe, stripe);
    }
    __m512i x = _mm512_xor_si512(acc, _mm512_srli_epi64(acc, 47));
    x = _mm512_xor_si512(x, scramble_keys);
    // A 64-bit multiply, modulo 2^64, from two 32-bit ones: for x = 2^32 + 2 the sum is 2 * prime
    // + (prime << 32).
    acc = _mm512_add_epi64(
        _mm512_mul_epu32(x, prime),
        _mm512_slli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), prime),
                          32));
    bytes += kHashBlock;
  }
  _mm512_storeu_si512(lanes, acc);
}

}  // namespace

// Never null, whatever the processor: found_kernels also asks processor_has_avx512() before
// listing it.
const vector_kernels* avx512_kernels() {
  static constexpr vector_kernels kAvx512{
      "avx512", &build_avx512, &hash_blocks_avx512, &hash_stripes_avx512};
  return &kAvx512;
}

}  // namespace kvr
