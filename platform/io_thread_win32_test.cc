#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <span>
#include <vector>

#include "platform/io_win32.h"
#include "platform/threads.h"

namespace kvr::platform {
namespace {

using namespace std::chrono_literals;

// A write held where nothing takes its bytes (a pipe nobody reads stands in
// for a stalled network share) is ended when a stop is requested: the
// writer thread's synchronous I/O is cancelled, as the pass's own is.
TEST(WriterThread, WriteHeldWhenAStopComesIsEnded) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 4096));
  std::atomic<int> stop_flag{0};
  win32::io_thread writer_thread;
  std::atomic<bool> writing{false};
  block_writer writer(
      [&](std::span<const std::uint8_t> block, std::uint64_t) {
        writer_thread.register_current();
        writing = true;
        return win32::write_fully(write_end, block.data(), block.size());
      },
      [&](std::thread&) { writer_thread.cancel_io(); },
      stop_request(&stop_flag), 0);
  const std::vector<std::uint8_t> block(std::size_t{1} << 20);
  ASSERT_TRUE(writer.submit(block, 0).ok());
  while (!writing) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the write is held by now
  const auto asked = std::chrono::steady_clock::now();
  stop_flag = 1;
  const sys_error ended = writer.finish();
  EXPECT_TRUE(ended.failed());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

}  // namespace
}  // namespace kvr::platform
