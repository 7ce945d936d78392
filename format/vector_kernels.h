// The few loops that run over every byte of a pass, written for the
// vector units of the processor the program runs on, and chosen once at
// run time: the same program runs on every processor of its architecture.
// Each gives, on every input, exactly what the portable code beside it
// gives; they differ only in speed. Internal to the format layer and its
// tests.

#ifndef KVR_FORMAT_VECTOR_KERNELS_H_
#define KVR_FORMAT_VECTOR_KERNELS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/data_record.h"

namespace kvr {

// Record bytes at most: the widest layout with room to spare.
inline constexpr std::size_t kMostRecordBytes = 512;
// The 64-bit words of bits of an output record, a bit a byte.
inline constexpr std::size_t kRecordBitWords = (kDataRecordSize + 63) / 64;

// The fingerprint's accumulation works on blocks of kHashBlock bytes,
// kHashStripes stripes of eight 64-bit lanes each.
inline constexpr std::size_t kHashLanes = 8;
inline constexpr std::size_t kHashStripe = 8 * kHashLanes;
inline constexpr std::size_t kHashStripes = 16;
inline constexpr std::size_t kHashBlock = kHashStripe * kHashStripes;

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

// The kernels this processor can run, fastest first; empty where there are
// none (another architecture, or a build that leaves them out).
std::span<const vector_kernels> vector_kernels_here();

// The fastest of vector_kernels_here(), or null.
const vector_kernels* fastest_vector_kernels();

// The fingerprint's portable accumulation, the rule the kernels follow.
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
inline constexpr std::uint64_t kHashScramblePrime = 0x9E3779B1;  // 32 bits

}  // namespace kvr

#endif  // KVR_FORMAT_VECTOR_KERNELS_H_
