// The vector kernels for x86-64 processors with AVX-512 (with its byte and
// word instructions) or AVX2, each function compiled for its own
// instruction set and chosen by what the processor says it has.

// GCC 12's own AVX-512 intrinsics start from a deliberately undefined
// vector, which its uninitialised-use check reports in every caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <array>
#include <bit>

#include "format/vector_kernels.h"

namespace kvr {
namespace {

#define KVR_AVX512 __attribute__((target("avx512f,avx512bw")))
#define KVR_AVX2 __attribute__((target("avx2")))

constexpr std::uint64_t low_bits(std::size_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// What is left of a record beyond its whole chunks, a byte at a time.
void zero_bits_tail(const std::uint8_t* record, std::size_t from,
                    std::size_t size, std::uint64_t* bits) {
  for (std::size_t i = from; i < size; ++i) {
    if (record[i] == 0) bits[i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

void blend_tail(const std::uint64_t* take, const std::uint8_t* taken,
                const std::uint8_t* previous, std::uint8_t* out,
                std::size_t from, std::size_t size) {
  for (std::size_t i = from; i < size; ++i) {
    out[i] = (take[i / 64] >> (i % 64) & 1) != 0 ? taken[i] : previous[i];
  }
}

// --- AVX-512 -------------------------------------------------------------

KVR_AVX512 void zero_bits_avx512(const std::uint8_t* record, std::size_t size,
                                 std::uint64_t* bits) {
  const __m512i zero = _mm512_setzero_si512();
  std::size_t word = 0;
  for (; word < size / 64; ++word) {
    bits[word] =
        _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(record + 64 * word), zero);
  }
  if (const std::size_t rest = size % 64; rest > 0) {
    const __mmask64 inside = low_bits(rest);
    bits[word++] = _mm512_mask_cmpeq_epi8_mask(
        inside, _mm512_maskz_loadu_epi8(inside, record + 64 * (size / 64)),
        zero);
  }
  for (; word < kRecordBitWords; ++word) bits[word] = 0;
}

KVR_AVX512 void blend_avx512(const std::uint64_t* take,
                             const std::uint8_t* taken,
                             const std::uint8_t* previous, std::uint8_t* out,
                             std::size_t size) {
  std::size_t word = 0;
  for (; word < size / 64; ++word) {
    const std::size_t at = 64 * word;
    _mm512_storeu_si512(
        out + at,
        _mm512_mask_blend_epi8(take[word], _mm512_loadu_si512(previous + at),
                               _mm512_loadu_si512(taken + at)));
  }
  if (const std::size_t rest = size % 64; rest > 0) {
    const std::size_t at = 64 * word;
    const __mmask64 inside = low_bits(rest);
    _mm512_mask_storeu_epi8(
        out + at, inside,
        _mm512_mask_blend_epi8(take[word],
                               _mm512_maskz_loadu_epi8(inside, previous + at),
                               _mm512_maskz_loadu_epi8(inside, taken + at)));
  }
}

KVR_AVX512 inline __m512i take_stripe_avx512(__m512i acc,
                                             const std::uint8_t* stripe,
                                             std::size_t index) {
  const __m512i data = _mm512_loadu_si512(stripe);
  const __m512i keyed =
      _mm512_xor_si512(data, _mm512_loadu_si512(kHashKeys.data() + index));
  const __m512i product = _mm512_mul_epu32(keyed, _mm512_srli_epi64(keyed, 32));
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
    acc = _mm512_add_epi64(
        _mm512_mul_epu32(x, prime),
        _mm512_slli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(x, 32), prime),
                          32));
    bytes += kHashBlock;
  }
  _mm512_storeu_si512(lanes, acc);
}

// --- AVX2 ----------------------------------------------------------------

KVR_AVX2 std::uint32_t zero_bytes_avx2(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
      _mm256_setzero_si256())));
}

// Records of fewer than 32 bytes go a byte at a time; longer ones 64 bytes
// at a time, then 32, the last 32 bytes looked at again where they are not
// whole 32 (the same bits set twice).
KVR_AVX2 void zero_bits_avx2(const std::uint8_t* record, std::size_t size,
                             std::uint64_t* bits) {
  for (std::size_t word = 0; word < kRecordBitWords; ++word) bits[word] = 0;
  if (size < 32) {
    zero_bits_tail(record, 0, size, bits);
    return;
  }
  for (std::size_t word = 0; word < size / 64; ++word) {
    bits[word] = zero_bytes_avx2(record + 64 * word) |
                 std::uint64_t{zero_bytes_avx2(record + 64 * word + 32)} << 32;
  }
  std::size_t at = size / 64 * 64;
  if (size - at >= 32) {
    bits[at / 64] |= zero_bytes_avx2(record + at);
    at += 32;
  }
  if (at == size) return;
  const std::size_t last = size - 32;
  const std::uint64_t found = zero_bytes_avx2(record + last);
  bits[last / 64] |= found << (last % 64);
  if (last % 64 > 32) bits[last / 64 + 1] |= found >> (64 - last % 64);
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

KVR_AVX2 void blend_chunk_avx2(std::uint32_t take, const std::uint8_t* taken,
                               const std::uint8_t* previous,
                               std::uint8_t* out) {
  const __m256i chosen = _mm256_blendv_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taken)),
      byte_mask_avx2(take));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chosen);
}

// 64 bytes at a time, then 32, the last 32 done again where the size is
// no multiple of 32 (the same bytes written twice).
KVR_AVX2 void blend_avx2(const std::uint64_t* take, const std::uint8_t* taken,
                         const std::uint8_t* previous, std::uint8_t* out,
                         std::size_t size) {
  if (size < 32) {
    blend_tail(take, taken, previous, out, 0, size);
    return;
  }
  // 64 bytes, one word of `take`, at a time.
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    const __m256i spread =
        _mm256_set1_epi64x(static_cast<long long>(take[at / 64]));
    for (int half = 0; half < 2; ++half) {
      const std::size_t here = at + 32 * static_cast<std::size_t>(half);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + here),
          _mm256_blendv_epi8(
              _mm256_loadu_si256(
                  reinterpret_cast<const __m256i*>(previous + here)),
              _mm256_loadu_si256(
                  reinterpret_cast<const __m256i*>(taken + here)),
              byte_mask_avx2(spread, 4 * half)));
    }
  }
  if (at + 32 <= size) {
    blend_chunk_avx2(static_cast<std::uint32_t>(take[at / 64]), taken + at,
                     previous + at, out + at);
    at += 32;
  }
  if (at == size) return;
  const std::size_t last = size - 32;
  std::uint64_t window = take[last / 64] >> (last % 64);
  if (last % 64 > 32) window |= take[last / 64 + 1] << (64 - last % 64);
  blend_chunk_avx2(static_cast<std::uint32_t>(window), taken + last,
                   previous + last, out + last);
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

constexpr vector_kernels kAvx512{"AVX-512", &zero_bits_avx512, &blend_avx512,
                                 &hash_blocks_avx512, &hash_stripes_avx512};
constexpr vector_kernels kAvx2{"AVX2", &zero_bits_avx2, &blend_avx2,
                               &hash_blocks_avx2, &hash_stripes_avx2};

// The kernels this processor has, fastest first, found once.
struct found_kernels {
  std::array<vector_kernels, 2> list{};
  std::size_t count = 0;

  found_kernels() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw")) {
      list[count++] = kAvx512;
    }
    if (__builtin_cpu_supports("avx2")) list[count++] = kAvx2;
  }
};

const found_kernels& found() {
  static const found_kernels kernels;
  return kernels;
}

}  // namespace

std::span<const vector_kernels> vector_kernels_here() {
  return std::span(found().list).first(found().count);
}

const vector_kernels* fastest_vector_kernels() {
  return found().count > 0 ? &found().list[0] : nullptr;
}

}  // namespace kvr
