#include "format/content_hash.h"

#include <algorithm>
#include <bit>

#include "format/coding.h"

namespace kvr {
namespace {

// Odd 64-bit constants with well-mixed bits, as multiplicative hashes use.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

// The keys: a fixed sequence of well-mixed 64-bit values.
constexpr std::uint64_t next_key(std::uint64_t* state) {
  *state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = *state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

template <std::size_t N>
constexpr std::array<std::uint64_t, N> make_keys(std::uint64_t seed) {
  std::array<std::uint64_t, N> keys{};
  for (std::uint64_t& key : keys) key = next_key(&seed);
  return keys;
}

constexpr auto kKeys = make_keys<kHashKeyCount>(0x4B56520A);
constexpr auto kScrambleKeys = make_keys<kHashLanes>(0x4B565253);

std::uint64_t mix_in(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane + word * kPrime2, 31) * kPrime1;
}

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
    const std::uint64_t keyed = word ^ kKeys[index + lane];
    lanes[lane ^ 1] += word;
    lanes[lane] += (keyed & 0xFFFFFFFF) * (keyed >> 32);
  }
}

void scramble(std::uint64_t* lanes) {
  for (std::size_t lane = 0; lane < kHashLanes; ++lane) {
    std::uint64_t x = lanes[lane];
    x ^= x >> 47;
    x ^= kScrambleKeys[lane];
    lanes[lane] = x * kHashScramblePrime;
  }
}

using hash_function = void (*)(std::uint64_t*, const std::uint8_t*,
                               std::size_t);

hash_function fastest_hash_blocks() {
  const vector_kernels* const kernels = fastest_vector_kernels();
  return kernels != nullptr ? kernels->hash_blocks : &hash_blocks_portable;
}

hash_function fastest_hash_stripes() {
  const vector_kernels* const kernels = fastest_vector_kernels();
  return kernels != nullptr ? kernels->hash_stripes : &hash_stripes_portable;
}

}  // namespace

const std::uint64_t kHashKeys[kHashKeyCount] = {
    kKeys[0],  kKeys[1],  kKeys[2],  kKeys[3],  kKeys[4],  kKeys[5],
    kKeys[6],  kKeys[7],  kKeys[8],  kKeys[9],  kKeys[10], kKeys[11],
    kKeys[12], kKeys[13], kKeys[14], kKeys[15], kKeys[16], kKeys[17],
    kKeys[18], kKeys[19], kKeys[20], kKeys[21], kKeys[22]};
static_assert(kHashKeyCount == 23);
const std::uint64_t kHashScrambleKeys[kHashLanes] = {
    kScrambleKeys[0], kScrambleKeys[1], kScrambleKeys[2], kScrambleKeys[3],
    kScrambleKeys[4], kScrambleKeys[5], kScrambleKeys[6], kScrambleKeys[7]};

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
    scramble(lanes);
    bytes += kHashBlock;
  }
}

content_hash::content_hash()
    : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1,
             kPrime3,           kPrime1, 0, 0 - kPrime3} {}

void content_hash::update(std::span<const std::uint8_t> bytes) {
  static const hash_function hash_blocks = fastest_hash_blocks();
  total_ += bytes.size();
  if (pending_size_ > 0) {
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
  static const hash_function hash_stripes = fastest_hash_stripes();
  std::array<std::uint64_t, kHashLanes> lanes = lanes_;
  const std::size_t stripes = pending_size_ / kHashStripe;
  hash_stripes(lanes.data(), pending_.data(), stripes);
  if (const std::size_t rest = pending_size_ % kHashStripe; rest > 0) {
    std::array<std::uint8_t, kHashStripe> last{};
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(
                                       stripes * kHashStripe),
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
