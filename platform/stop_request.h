// Whether someone has asked the process to end (Ctrl-C, a quit, terminate
// or hang-up signal, a console control event). The flag itself belongs to
// the process (process.h): a signal or control handler can reach nothing
// but a static, so there is one, and everything else is handed this view of
// it. It is an atomic, free of locks: the handler may run on any thread
// (the writer of the new file's blocks, a Windows control thread) while
// another reads it.

#ifndef KVR_PLATFORM_STOP_REQUEST_H_
#define KVR_PLATFORM_STOP_REQUEST_H_

#include <atomic>

namespace kvr {

// A handler may only touch an atomic that needs no lock.
static_assert(std::atomic<int>::is_always_lock_free);

class stop_request {
 public:
  // A request that never comes: for files a test drives, and for work that
  // has no process behind it.
  constexpr stop_request() = default;
  // Reads `flag`, which is nonzero from the request on.
  explicit constexpr stop_request(const std::atomic<int>* flag) : flag_(flag) {}

  bool requested() const {
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed) != 0;
  }

 private:
  const std::atomic<int>* flag_ = nullptr;
};

}  // namespace kvr

#endif  // KVR_PLATFORM_STOP_REQUEST_H_
