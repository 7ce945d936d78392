#include "format/content_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "format/vector_kernels.h"

namespace kvr {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out(size);
  for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(random());
  return out;
}

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
  content_hash hash;
  hash.update(bytes);
  return hash.value();
}

// The same bytes give the same value however they are cut into pieces.
TEST(ContentHash, IsTheSameHoweverTheBytesAreCut) {
  const auto bytes = random_bytes(10000, 1);
  const std::uint64_t whole = hash_of(bytes);
  for (const std::size_t piece : std::vector<std::size_t>{
           1, 7, 31, 32, 33, 63, 64, 65, 452, 1023, 1024, 1025, 4096, 9999}) {
    content_hash hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      hash.update(
          std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    EXPECT_EQ(hash.value(), whole) << piece;
  }
}

// Any one bit changed, anywhere, changes about half the value's bits; and
// the same bytes in another order (two records swapped, two blocks moved)
// give another value.
TEST(ContentHash, EveryBitAndEveryPositionCounts) {
  const auto bytes = random_bytes(4 * 1024 + 452 * 3 + 5, 2);
  const std::uint64_t original = hash_of(bytes);
  long flipped = 0;
  long tries = 0;
  int unchanged = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 13) {
    for (int bit = 0; bit < 8; bit += 3) {
      auto changed = bytes;
      changed[at] = static_cast<std::uint8_t>(changed[at] ^ (1u << bit));
      const int differ = std::popcount(hash_of(changed) ^ original);
      if (differ == 0) ++unchanged;
      flipped += differ;
      ++tries;
    }
  }
  EXPECT_EQ(unchanged, 0);
  const double mean = static_cast<double>(flipped) / static_cast<double>(tries);
  EXPECT_GT(mean, 30.0);
  EXPECT_LT(mean, 34.0);

  auto records_swapped = bytes;
  std::swap_ranges(records_swapped.begin(), records_swapped.begin() + 452,
                   records_swapped.begin() + 452);
  EXPECT_NE(hash_of(records_swapped), original);
  auto blocks_swapped = bytes;
  std::swap_ranges(blocks_swapped.begin(), blocks_swapped.begin() + 1024,
                   blocks_swapped.begin() + 2048);
  EXPECT_NE(hash_of(blocks_swapped), original);
  // Zeros of other lengths are other bytes.
  const std::vector<std::uint8_t> zeros(2048, 0);
  EXPECT_NE(hash_of(std::span(zeros).first(1024)), hash_of(zeros));
}

// The kernels are chosen by what the C library found at start, where it
// keeps that: the same as the processor says when asked anew.
TEST(VectorKernels, ChosenByWhatTheProcessorSays) {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) {
    GTEST_SKIP() << "the C library's tunables may hide units";
  }
  const vector_units asked = vector_units_asked();
  EXPECT_EQ(processor_has_avx512(), asked.avx512);
  EXPECT_EQ(processor_has_avx2(), asked.avx2);
}

// Each of this processor's kernels accumulates exactly as the portable
// code does, from any lanes, over runs of blocks of every length and
// over the stripes of a block begun.
TEST(ContentHash, EveryKernelAccumulatesAsThePortableCode) {
  const auto bytes = random_bytes(37 * kHashBlock, 3);
  for (const vector_kernels& kernels : vector_kernels_here()) {
    for (const std::size_t blocks : std::vector<std::size_t>{1, 2, 16, 37}) {
      std::uint64_t expected[kHashLanes];
      std::uint64_t got[kHashLanes];
      for (std::size_t lane = 0; lane < kHashLanes; ++lane) {
        expected[lane] = got[lane] = 0x0123456789ABCDEFULL * (lane + 1);
      }
      hash_blocks_portable(expected, bytes.data(), blocks);
      kernels.hash_blocks(got, bytes.data(), blocks);
      EXPECT_TRUE(std::equal(got, got + kHashLanes, expected))
          << kernels.name << ", " << blocks << " blocks";
      const std::size_t stripes = blocks % kHashStripes;
      hash_stripes_portable(expected, bytes.data(), stripes);
      kernels.hash_stripes(got, bytes.data(), stripes);
      EXPECT_TRUE(std::equal(got, got + kHashLanes, expected))
          << kernels.name << ", " << stripes << " stripes";
    }
  }
}

// The values are the same on every machine, whatever its byte order or
// vector units: a pass compares only values it made itself, but a change
// of these is a change of the fingerprint.
TEST(ContentHash, GivesTheSameValuesOnEveryMachine) {
  std::vector<std::uint8_t> counting(5000);
  for (std::size_t i = 0; i < counting.size(); ++i) {
    counting[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  }
  EXPECT_EQ(hash_of({}), 13996191713428018114ULL);
  EXPECT_EQ(hash_of(std::span(counting).first(3)), 2342076154976487487ULL);
  EXPECT_EQ(hash_of(std::span(counting).first(1024)), 12467909143084099356ULL);
  EXPECT_EQ(hash_of(counting), 17791003563447472068ULL);
}

}  // namespace
}  // namespace kvr
