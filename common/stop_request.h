// Whether someone has asked the process to end (Ctrl-C, a quit, terminate
// or hang-up signal, a console control event). The flag itself belongs to
// the process (process.h): a signal or control handler can reach nothing
// but a static, so there is one, and everything else is handed this view of
// it.

#ifndef KVR_COMMON_STOP_REQUEST_H_
#define KVR_COMMON_STOP_REQUEST_H_

#include <csignal>

namespace kvr {

class stop_request {
 public:
  // A request that never comes: for files a test drives, and for work that
  // has no process behind it.
  constexpr stop_request() = default;
  // Reads `flag`, which is nonzero from the request on.
  explicit constexpr stop_request(const volatile std::sig_atomic_t* flag)
      : flag_(flag) {}

  bool requested() const { return flag_ != nullptr && *flag_ != 0; }

 private:
  const volatile std::sig_atomic_t* flag_ = nullptr;
};

}  // namespace kvr

#endif  // KVR_COMMON_STOP_REQUEST_H_
