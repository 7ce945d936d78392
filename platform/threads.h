// What the system envs share of threads: a file's writer, which also runs
// the work a pass does beside the final sync. Internal to the platform
// layer; the pass itself has no threads.

#ifndef KVR_PLATFORM_THREADS_H_
#define KVR_PLATFORM_THREADS_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "platform/bytes_observer.h"
#include "platform/env.h"
#include "platform/stop_request.h"
#include "platform/sys_error.h"

namespace kvr::platform {

// Writes a file's blocks on a thread of its own, up to kWriteBehindDepth
// of them handed over and not yet written, so that the pass builds the
// next blocks while the earlier ones are written and their write-back
// started. A failure reaches the pass at its next hand-over or when it
// finishes; nothing is written after it. While the pass waits and a stop
// is requested, `wake` is called on the writer's thread, where a write can
// be held, so that the write gives up as it would in the pass's own
// thread. Where no thread can be had (a limit on processes or memory), the
// blocks are written in the caller's thread.
//
// Neither side spins at a hand-over: measured, a spin before sleeping cost
// a full pass 2 ms on disk and 5 ms on tmpfs, taking the processor time and
// memory bandwidth the other side needed.
class block_writer {
 public:
  // Writes all of the block at its offset and starts its write-back.
  using write_block = std::function<sys_error(std::span<const std::uint8_t>,
                                              std::uint64_t offset)>;
  using wake_writer = std::function<void(std::thread& writer)>;

  // The first `written_before_thread` bytes are written in the caller's
  // thread: a small file is written whole in less time than a thread takes
  // to start.
  static constexpr std::uint64_t kWrittenBeforeThread = std::uint64_t{1} << 20;
  // What to write in the caller's thread where the file will take
  // `total_bytes` in all (file::expect_writes): nothing where that is more
  // than a small file's, so that the writer's thread takes every block.
  static constexpr std::uint64_t written_before_thread_for(
      std::uint64_t total_bytes) {
    return total_bytes > kWrittenBeforeThread ? 0 : kWrittenBeforeThread;
  }
  block_writer(write_block write, wake_writer wake, stop_request stop,
               std::uint64_t written_before_thread = kWrittenBeforeThread);
  // Waits for the blocks in flight.
  ~block_writer();
  block_writer(const block_writer&) = delete;
  block_writer& operator=(const block_writer&) = delete;

  // Hands over `bytes` once fewer than kWriteBehindDepth blocks are in
  // flight; answers an earlier block's failure, if any, and then hands
  // over nothing. The first bytes (written_before_thread) are written at
  // once in the caller's thread; the call after them starts the writer's
  // thread. Where `written`
  // is given, the block goes into it on the thread that writes it, just
  // before it is written.
  sys_error submit(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                   bytes_observer* written = nullptr);

  // Waits for the blocks in flight; answers the first failure.
  sys_error finish();

  // Whether a block handed over may still be read after submit returned:
  // only once the writer's thread has taken over.
  bool holds_blocks() const { return thread_.joinable(); }

  // Runs `beside` on the writer's thread once the blocks handed over are
  // written, while `work` runs in the caller's, so that no thread is
  // started for it; answers `work`'s result, or an earlier block's
  // failure (then neither runs). Where no thread was started (or could be
  // had), `work` runs first, then `beside`.
  sys_error run_beside(const std::function<sys_error()>& work,
                       const std::function<void()>& beside);

 private:
  static constexpr auto kStopCheck = std::chrono::milliseconds(100);

  // A block to write, or where `call` is given, work to run.
  struct job {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;
    bytes_observer* written = nullptr;
    const std::function<void()>* call = nullptr;
  };

  sys_error hand_over(const job& next);
  sys_error write_in_caller(const job& next);

  bool start();
  // Waits in the pass's thread until `ready` (called with the lock held).
  template <typename Ready>
  void wait_in_pass(std::unique_lock<std::mutex>& lock, Ready ready);
  void run();

  const write_block write_;
  const wake_writer wake_;
  const stop_request stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<job, kWriteBehindDepth> jobs_;  // a ring, oldest at first_
  std::size_t first_ = 0;
  // Blocks handed over and not yet written, the one being written too.
  // Both changed and read with the lock held.
  std::size_t queued_ = 0;
  bool quit_ = false;
  bool in_caller_ = false;  // no thread could be had
  const std::uint64_t written_before_thread_;
  std::uint64_t written_in_caller_ = 0;
  sys_error failed_;
  std::thread thread_;
};

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_THREADS_H_
