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

}  // namespace

content_hash::content_hash()
    : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void content_hash::take_stripe(const std::uint8_t* stripe) {
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
    lanes_[lane] = mix_in(lanes_[lane], decode_fixed64(stripe + 8 * lane));
  }
}

void content_hash::update(std::span<const std::uint8_t> bytes) {
  total_ += bytes.size();
  if (pending_size_ > 0) {
    const std::size_t taken = std::min(kStripe - pending_size_, bytes.size());
    std::copy_n(bytes.begin(), taken, pending_.begin() + pending_size_);
    pending_size_ += taken;
    bytes = bytes.subspan(taken);
    if (pending_size_ < kStripe) return;
    take_stripe(pending_.data());
    pending_size_ = 0;
  }
  // The lanes in locals, so that they stay in registers through the loop.
  std::uint64_t a = lanes_[0];
  std::uint64_t b = lanes_[1];
  std::uint64_t c = lanes_[2];
  std::uint64_t d = lanes_[3];
  const std::uint8_t* at = bytes.data();
  const std::uint8_t* const end = at + bytes.size() / kStripe * kStripe;
  for (; at != end; at += kStripe) {
    a = mix_in(a, decode_fixed64(at));
    b = mix_in(b, decode_fixed64(at + 8));
    c = mix_in(c, decode_fixed64(at + 16));
    d = mix_in(d, decode_fixed64(at + 24));
  }
  lanes_ = {a, b, c, d};
  bytes = bytes.subspan(static_cast<std::size_t>(end - bytes.data()));
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_size_ = bytes.size();
}

std::uint64_t content_hash::value() const {
  std::uint64_t value = total_ * kPrime3;
  for (const std::uint64_t lane : lanes_) {
    value = mix_in(value ^ lane, std::rotl(lane, 17));
  }
  for (std::size_t i = 0; i < pending_size_; ++i) {
    value = std::rotl(value ^ (pending_[i] * kPrime3), 11) * kPrime1;
  }
  return avalanche(value);
}

}  // namespace kvr
