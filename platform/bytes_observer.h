// What sees bytes as the platform reads or writes them (a fingerprint of
// them, kept above), so that the ground floor hands bytes on without
// knowing what becomes of them.

#ifndef KVR_PLATFORM_BYTES_OBSERVER_H_
#define KVR_PLATFORM_BYTES_OBSERVER_H_

#include <cstdint>
#include <span>

namespace kvr::platform {

class bytes_observer {
 public:
  // Sees the next bytes, in order. May be called on a thread of the
  // platform's own (a file's writer), never on two at once.
  virtual void see(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~bytes_observer() = default;
};

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_BYTES_OBSERVER_H_
