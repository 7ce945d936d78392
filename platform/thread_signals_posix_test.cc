#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <functional>
#include <span>
#include <vector>

#include "platform/process.h"
#include "platform/threads.h"

namespace kvr::platform {
namespace {

sigset_t mask_of_this_thread() {
  sigset_t mask;
  sigemptyset(&mask);
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

// The pass's own thread handles the termination signals and the lease's
// SIGIO; a helper thread blocks them and keeps SIGALRM, which wakes a write
// held there. The caller's mask is its own again afterwards.
TEST(HelperThreads, BlockTheTerminationSignalsAndSigioButNotSigalrm) {
  const sigset_t before = mask_of_this_thread();
  sigset_t seen_by_writer;
  block_writer writer(
      [&](std::span<const std::uint8_t>, std::uint64_t) {
        seen_by_writer = mask_of_this_thread();
        return sys_error{};
      },
      nullptr, stop_request(), 0);
  const std::vector<std::uint8_t> block(16);
  ASSERT_TRUE(writer.submit(block, 0).ok());
  ASSERT_TRUE(writer.finish().ok());
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGIO}) {
    EXPECT_TRUE(sigismember(&seen_by_writer, signal_number)) << signal_number;
  }
  EXPECT_FALSE(sigismember(&seen_by_writer, SIGALRM));
  // The work run beside the final sync runs on that thread too.
  sigset_t seen_beside;
  ASSERT_TRUE(writer
                  .run_beside([] { return sys_error{}; },
                              [&] { seen_beside = mask_of_this_thread(); })
                  .ok());
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGIO}) {
    EXPECT_TRUE(sigismember(&seen_beside, signal_number)) << signal_number;
  }
  EXPECT_FALSE(sigismember(&seen_beside, SIGALRM));

  // So do the works run_all starts threads for; the first runs here.
  sigset_t seen_by_work;
  sigset_t seen_by_first;
  const std::vector<std::function<void()>> works = {
      [&] { seen_by_first = mask_of_this_thread(); },
      [&] { seen_by_work = mask_of_this_thread(); }};
  run_all(works);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGIO}) {
    EXPECT_TRUE(sigismember(&seen_by_work, signal_number)) << signal_number;
    EXPECT_EQ(sigismember(&seen_by_first, signal_number),
              sigismember(&before, signal_number))
        << signal_number;
  }
  EXPECT_FALSE(sigismember(&seen_by_work, SIGALRM));

  const sigset_t after = mask_of_this_thread();
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGIO, SIGALRM}) {
    EXPECT_EQ(sigismember(&after, signal_number),
              sigismember(&before, signal_number))
        << signal_number;
  }
}

}  // namespace
}  // namespace kvr::platform
