#include "platform/threads.h"

#include <exception>
#include <utility>

#include "platform/process.h"

namespace kvr::platform {

block_writer::block_writer(write_block write, wake_writer wake,
                           stop_request stop)
    : write_(std::move(write)), wake_(std::move(wake)), stop_(stop) {}

block_writer::~block_writer() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_until_idle(lock);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool block_writer::start() {
  try {
    const helper_thread_signals signals;
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

sys_error block_writer::submit(std::span<const std::uint8_t> bytes,
                               std::uint64_t offset, content_hash* written) {
  if (!thread_.joinable() && !in_caller_) in_caller_ = !start();
  if (in_caller_) {
    if (failed_.ok()) {
      if (written != nullptr) written->update(bytes);
      failed_ = write_(bytes, offset);
    }
    return failed_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until_idle(lock);
  if (failed_.failed()) return failed_;
  job_ = bytes;
  offset_ = offset;
  written_ = written;
  busy_ = true;
  lock.unlock();
  changed_.notify_all();
  return {};
}

sys_error block_writer::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until_idle(lock);
  return failed_;
}

void block_writer::wait_until_idle(std::unique_lock<std::mutex>& lock) {
  while (busy_) {
    changed_.wait_for(lock, kStopCheck);
    if (busy_ && stop_.requested() && wake_) wake_(thread_);
  }
}

void block_writer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || quit_; });
    if (!busy_) return;
    const std::span<const std::uint8_t> bytes = job_;
    const std::uint64_t offset = offset_;
    content_hash* const written = written_;
    lock.unlock();
    if (written != nullptr) written->update(bytes);
    const sys_error error = write_(bytes, offset);
    lock.lock();
    if (error.failed() && failed_.ok()) failed_ = error;
    busy_ = false;
    changed_.notify_all();
  }
}

void run_side_by_side(const std::function<void()>& first,
                      const std::function<void()>& second) {
  std::thread beside;
  try {
    const helper_thread_signals signals;
    beside = std::thread(second);
  } catch (const std::exception&) {
    first();
    second();
    return;
  }
  // The thread is joined whatever `first` does, an exception too: a
  // joinable thread destroyed ends the process.
  struct joined {
    std::thread& thread;
    ~joined() { thread.join(); }
  } join_beside{beside};
  first();
}

}  // namespace kvr::platform
