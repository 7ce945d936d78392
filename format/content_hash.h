// A fast 64-bit fingerprint of a stream of bytes, to tell whether a file
// still holds what was read from it: the same bytes give the same value
// however they are cut into pieces, on every machine, whatever its byte
// order. Every byte counts where it lies: records swapped or blocks moved
// give another value, and any one bit changed changes about half the
// value's bits. Not a defence against someone who crafts a collision on
// purpose; it catches another program's write that leaves a file's size
// and times as they were (file systems that keep times to the second or
// two).
//
// The bytes are taken in blocks of 1 KiB: each 64-byte stripe of a block
// adds, to each of eight 64-bit lanes, one word of it and the product of
// the two halves of a neighbouring word mixed with a key of the stripe's
// own; each block ends by scrambling every lane. This runs on the
// processor's vector units where it has them.

#ifndef KVR_FORMAT_CONTENT_HASH_H_
#define KVR_FORMAT_CONTENT_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kvr {

// The fingerprint's accumulation works on blocks of kHashBlock bytes,
// kHashStripes stripes of eight 64-bit lanes each.
inline constexpr std::size_t kHashLanes = 8;
inline constexpr std::size_t kHashStripe = 8 * kHashLanes;
inline constexpr std::size_t kHashStripes = 16;
inline constexpr std::size_t kHashBlock = kHashStripe * kHashStripes;

class content_hash {
 public:
  content_hash();

  void update(std::span<const std::uint8_t> bytes);
  // The fingerprint of everything given so far.
  std::uint64_t value() const;

 private:
  std::array<std::uint64_t, kHashLanes> lanes_;
  std::array<std::uint8_t, kHashBlock> pending_;  // a block begun
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace kvr

#endif  // KVR_FORMAT_CONTENT_HASH_H_
