// The few loops that run over every byte of a pass, written for the
// vector units of the processor the program runs on, one file an
// instruction set (vector_kernels_avx512.cc, vector_kernels_avx2.cc, and
// the portable code in vector_kernels_portable.cc), and chosen once at run
// time: the same program runs on every processor of its architecture.
// Each gives, on every input, exactly what the portable code gives; they
// differ only in speed. Internal to the format layer and its tests; the
// rest of the system sees them through format/kernels.h.

#ifndef KVR_FORMAT_VECTOR_KERNELS_H_
#define KVR_FORMAT_VECTOR_KERNELS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/content_hash.h"
#include "format/data_record.h"

namespace kvr {

struct vector_kernels {
  const char* name;
  // Builds an output record in `out` (kDataRecordSize bytes) as
  // out[i] = strings[i] where byte i is taken, else previous[i]. Over bits
  // (bit i of word w for byte 64w + i), stops are the zero bytes of
  // `strings` and the bits of `ends`; the bytes taken are
  // stops ^ (stops - starts), the subtraction over all the words as one
  // number: from each bit of `starts` up to and including the first stop
  // at or after it. No bit beyond the record may be set in `starts` or
  // `ends`.
  void (*build)(const std::uint8_t* strings, const std::uint8_t* previous,
                const std::uint64_t* starts, const std::uint64_t* ends,
                std::uint8_t* out);
  // Accumulates `blocks` whole blocks of kHashBlock bytes into `lanes`.
  void (*hash_blocks)(std::uint64_t* lanes, const std::uint8_t* bytes,
                      std::size_t blocks);
  // Accumulates the first `stripes` stripes of a block (fewer than
  // kHashStripes), without the scramble that ends a whole block.
  void (*hash_stripes)(std::uint64_t* lanes, const std::uint8_t* bytes,
                       std::size_t stripes);
};

// The kernels this processor can run, fastest first, the portable code
// last: every kernel built for this processor's architecture that it has.
std::span<const vector_kernels> vector_kernels_here();

// The kernels the whole process uses: the fastest here, or the one the
// KVR_KERNEL environment variable names (see format/kernels.h).
const vector_kernels& kernels_in_use();

// The portable code, the rule the other kernels follow.
const vector_kernels& portable_kernels();

// Each instruction set's kernels, where this build has them (null where it
// leaves them out), and whether this processor can run them.
const vector_kernels* avx512_kernels();
const vector_kernels* avx2_kernels();
bool processor_has_avx512();
bool processor_has_avx2();

// The vector units the processor has and its system saves, asked anew of
// the processor itself; processor_has_*() answer from what the C library
// found at start where it keeps that (Linux), and from this elsewhere.
struct vector_units {
  bool avx2 = false;
  bool avx512 = false;  // AVX-512 F and BW
};
vector_units vector_units_asked();

// The fingerprint's portable accumulation.
void hash_blocks_portable(std::uint64_t* lanes, const std::uint8_t* bytes,
                          std::size_t blocks);
void hash_stripes_portable(std::uint64_t* lanes, const std::uint8_t* bytes,
                           std::size_t stripes);

// A fixed sequence of `N` well-mixed 64-bit values from `seed`.
template <std::size_t N>
constexpr std::array<std::uint64_t, N> hash_keys(std::uint64_t seed) {
  std::array<std::uint64_t, N> keys{};
  for (std::uint64_t& key : keys) {
    seed += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    key = z ^ (z >> 31);
  }
  return keys;
}

// The constants the accumulation mixes in: stripe s of a block takes
// kHashKeys[s + lane] for each lane, and each block ends by scrambling
// every lane with kHashScrambleKeys[lane] and kHashScramblePrime.
inline constexpr std::size_t kHashKeyCount = kHashStripes + kHashLanes - 1;
inline constexpr auto kHashKeys = hash_keys<kHashKeyCount>(0x4B56520A);
inline constexpr auto kHashScrambleKeys = hash_keys<kHashLanes>(0x4B565253);
inline constexpr std::uint64_t kHashScramblePrime = 0x9E3779B1;
// The vector kernels multiply by it as a 32-bit number (_mm256_mul_epu32).
static_assert(kHashScramblePrime <= 0xFFFFFFFF,
              "the scramble's prime fits in 32 bits");

}  // namespace kvr

#endif  // KVR_FORMAT_VECTOR_KERNELS_H_
