// A fast 64-bit fingerprint of a stream of bytes, to tell whether a file
// still holds what was read from it: the same bytes give the same value
// however they are cut into pieces. Not a defence against someone who
// crafts a collision on purpose; it catches another program's write that
// leaves a file's size and times as they were (file systems that keep
// times to the second or two).

#ifndef KVR_FORMAT_CONTENT_HASH_H_
#define KVR_FORMAT_CONTENT_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kvr {

class content_hash {
 public:
  content_hash();

  void update(std::span<const std::uint8_t> bytes);
  // The fingerprint of everything given so far.
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kStripe = 32;  // four 8-byte lanes

  void take_stripe(const std::uint8_t* stripe);

  std::array<std::uint64_t, 4> lanes_;
  std::array<std::uint8_t, kStripe> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace kvr

#endif  // KVR_FORMAT_CONTENT_HASH_H_
