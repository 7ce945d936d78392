/*
 * Folds a byte stream into eight running lanes and those into one 64-bit value. update() gives
 * whole blocks to the kernel in use and keeps the remainder in pending_; value() finishes that
 * remainder on a copy of the lanes, so more bytes may follow it. The portable functions define the
 * result that every kernel must reproduce exactly.
 */
#include "format/content_hash.h"

#include <algorithm>
#include <bit>

#include "format/coding.h"
#include "format/vector_kernels.h"

namespace kvr {
namespace {

// Odd 64-bit constants with well-mixed bits, as multiplicative hashes use.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

std::uint64_t mix_in(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

// Each xor-shift and each multiplication by an odd constant can be undone, so two different inputs
// never meet here.
std::uint64_t avalanche(std::uint64_t value) {
  value ^= value >> 33;
  value *= kPrime2;
  value ^= value >> 29;
  value *= kPrime3;
  value ^= value >> 32;
  return value;
}

// Stripe number `index` of a block into the lanes.
void take_stripe(std::uint64_t* lanes, const std::uint8_t* stripe,
                 std::size_t index) {
  for (std::size_t lane = 0; lane < kHashLanes; ++lane) {
    const std::uint64_t word = decode_fixed64(stripe + 8 * lane);
    // The keys slide by one per stripe: stripe 0 uses keys 0 to 7, stripe 15 keys 15 to 22.
    const std::uint64_t keyed = word ^ kHashKeys[index + lane];
    // The plain word goes to the paired lane (0 with 1, 2 with 3), so it still counts when a zero
    // half makes the product zero.
    lanes[lane ^ 1] += word;
    lanes[lane] += (keyed & 0xFFFFFFFF) * (keyed >> 32);
  }
}

void scramble(std::uint64_t* lanes) {
  for (std::size_t lane = 0; lane < kHashLanes; ++lane) {
    std::uint64_t x = lanes[lane];
    // Multiplication carries changes only upwards; this shift first brings high bits down.
    x ^= x >> 47;
    x ^= kHashScrambleKeys[lane];
    lanes[lane] = x * kHashScramblePrime;
  }
}

}  // namespace

void hash_stripes_portable(std::uint64_t* lanes, const std::uint8_t* bytes,
                           std::size_t stripes) {
  for (std::size_t stripe = 0; stripe < stripes; ++stripe) {
    take_stripe(lanes, bytes + stripe * kHashStripe, stripe);
  }
}

void hash_blocks_portable(std::uint64_t* lanes, const std::uint8_t* bytes,
                          std::size_t blocks) {
  for (std::size_t block = 0; block < blocks; ++block) {
    hash_stripes_portable(lanes, bytes, kHashStripes);
    // Stripe keys start over with each block, so the scramble between blocks is what makes their
    // order count.
    scramble(lanes);
    bytes += kHashBlock;
  }
}

content_hash::content_hash()
    : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1,
             kPrime3,           kPrime1, 0, 0 - kPrime3} {}

void content_hash::update(std::span<const std::uint8_t> bytes) {
  const auto hash_blocks = kernels_in_use().hash_blocks;
  total_ += bytes.size();
  if (pending_size_ > 0) {
    // With 1000 bytes pending and 100 given, 24 complete the block and 76 are left to be held.
    const std::size_t taken =
        std::min(kHashBlock - pending_size_, bytes.size());
    std::copy_n(bytes.begin(), taken, pending_.begin() + pending_size_);
    pending_size_ += taken;
    bytes = bytes.subspan(taken);
    if (pending_size_ < kHashBlock) return;
    hash_blocks(lanes_.data(), pending_.data(), 1);
    pending_size_ = 0;
  }
  const std::size_t blocks = bytes.size() / kHashBlock;
  hash_blocks(lanes_.data(), bytes.data(), blocks);
  bytes = bytes.subspan(blocks * kHashBlock);
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_size_ = bytes.size();
}

std::uint64_t content_hash::value() const {
  // The block begun: its whole stripes, then what is left of one, padded
  // with zeros (the length, mixed in below, tells it from real zeros).
  std::array<std::uint64_t, kHashLanes> lanes = lanes_;
  // update() leaves less than a block pending, so at most 15 whole stripes: 200 bytes make 3, and
  // the last 8 go in as stripe 3.
  const std::size_t stripes = pending_size_ / kHashStripe;
  kernels_in_use().hash_stripes(lanes.data(), pending_.data(), stripes);
  if (const std::size_t rest = pending_size_ % kHashStripe; rest > 0) {
    std::array<std::uint8_t, kHashStripe> last{};
    std::copy_n(
        pending_.begin() + static_cast<std::ptrdiff_t>(stripes * kHashStripe),
        rest, last.begin());
    take_stripe(lanes.data(), last.data(), stripes);
  }
  std::uint64_t value = total_ * kPrime3;
  for (const std::uint64_t lane : lanes) {
    value = mix_in(value ^ lane, std::rotl(lane, 17));
  }
  return avalanche(value);
}

}  // namespace kvr
