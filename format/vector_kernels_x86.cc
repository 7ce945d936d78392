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

#include "format/data_record.h"
#include "format/vector_kernels.h"

namespace kvr {
namespace {

#define KVR_AVX512 __attribute__((target("avx512f,avx512bw")))
#define KVR_AVX2 __attribute__((target("avx2")))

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
    const std::uint64_t take =
        take_word(_mm512_cmpeq_epi8_mask(taken, zero) | ends[word],
                  starts[word], &borrow);
    _mm512_storeu_si512(
        out + at,
        _mm512_mask_blend_epi8(take, _mm512_loadu_si512(previous + at), taken));
  }
  constexpr std::size_t at = 64 * kWholeWords;
  const __mmask64 inside = low_bits(kRest);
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

constexpr vector_kernels kAvx512{"AVX-512", &build_avx512, &hash_blocks_avx512,
                                 &hash_stripes_avx512};
constexpr vector_kernels kAvx2{"AVX2", &build_avx2, &hash_blocks_avx2,
                               &hash_stripes_avx2};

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
