#include "platform/threads.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/speed_switches.h"

namespace kvr::platform {

block_writer::block_writer(write_block write, wake_writer wake,
                           stop_request stop,
                           std::uint64_t written_before_thread)
    : write_(std::move(write)),
      wake_(std::move(wake)),
      stop_(stop),
      written_before_thread_(written_before_thread) {}

block_writer::~block_writer() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    wait_in_pass(lock, [this] { return queued_ == 0; });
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
                               std::uint64_t offset, bytes_observer* written) {
  return hand_over({bytes, offset, written, nullptr});
}

sys_error block_writer::run_beside(const std::function<sys_error()>& work,
                                   const std::function<void()>& beside) {
  if (const sys_error error = finish(); error.failed()) return error;
  if (!thread_.joinable()) {
    const sys_error error = work();
    beside();
    return error;
  }
  if (const sys_error error = hand_over({{}, 0, nullptr, &beside});
      error.failed()) {
    return error;
  }
  const sys_error error = work();
  static_cast<void>(finish());
  return error;
}

sys_error block_writer::write_in_caller(const job& next) {
  if (failed_.ok()) {
    if (next.written != nullptr) next.written->see(next.bytes);
    failed_ = write_(next.bytes, next.offset);
  }
  return failed_;
}

sys_error block_writer::hand_over(const job& next) {
  if (!thread_.joinable() && !in_caller_) {
    if (written_in_caller_ < written_before_thread_) {
      written_in_caller_ += next.bytes.size();
      return write_in_caller(next);
    }
    in_caller_ = !speed_pieces_in_use().writer_thread || !start();
  }
  if (in_caller_) return write_in_caller(next);
  std::unique_lock<std::mutex> lock(mutex_);
  wait_in_pass(lock, [this] { return queued_ < jobs_.size(); });
  if (failed_.failed()) return failed_;
  jobs_[(first_ + queued_) % jobs_.size()] = next;
  ++queued_;
  lock.unlock();
  changed_.notify_all();
  return {};
}

sys_error block_writer::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  wait_in_pass(lock, [this] { return queued_ == 0; });
  return failed_;
}

template <typename Ready>
void block_writer::wait_in_pass(std::unique_lock<std::mutex>& lock,
                                Ready ready) {
  while (!ready()) {
    changed_.wait_for(lock, kStopCheck);
    if (!ready() && stop_.requested() && wake_) wake_(thread_);
  }
}

void block_writer::run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ > 0 || quit_; });
    if (queued_ == 0) return;
    const job next = jobs_[first_];
    // Nothing is written or run after a failure; what was handed over
    // behind it is let go.
    const bool write = failed_.ok();
    lock.unlock();
    sys_error error;
    if (write && next.call != nullptr) {
      (*next.call)();
    } else if (write) {
      if (next.written != nullptr) next.written->see(next.bytes);
      error = write_(next.bytes, next.offset);
    }
    lock.lock();
    if (error.failed() && failed_.ok()) failed_ = error;
    first_ = (first_ + 1) % jobs_.size();
    --queued_;
    lock.unlock();
    changed_.notify_all();
  }
}

void run_all(std::span<const std::function<void()>> works) {
  std::vector<std::exception_ptr> failures(works.size());
  const auto run = [&](std::size_t i) {
    try {
      works[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(works.size());
  std::vector<std::size_t> not_started;
  not_started.reserve(works.size());
  {
    const helper_thread_signals signals;
    for (std::size_t i = 1; i < works.size(); ++i) {
      try {
        threads.emplace_back(run, i);
      } catch (const std::exception&) {
        not_started.push_back(i);
      }
    }
  }
  if (!works.empty()) run(0);
  for (const std::size_t i : not_started) run(i);
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace kvr::platform

namespace kvr::platform {

struct work_crew::crew {
  std::mutex mutex;
  std::condition_variable go;    // a new round, or the end
  std::condition_variable done;  // the round's last work ended
  std::vector<std::thread> threads;
  bool cannot_start = false;  // a helper could not be had: no more tried
  std::span<const std::function<void()>> works;
  std::vector<std::exception_ptr> failures;
  std::uint64_t round = 0;
  std::size_t running = 0;  // works of the round on helpers, not yet ended
  bool quit = false;

  // Helper `index`'s life: one work of each round that has one for it.
  void serve(std::size_t index) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      go.wait(lock, [&] { return quit || round != seen; });
      if (quit) return;
      seen = round;
      if (index >= works.size()) continue;
      const std::function<void()>& work = works[index];
      lock.unlock();
      std::exception_ptr failure;
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failures[index] = failure;
      if (--running == 0) done.notify_one();
    }
  }

  // Starts helpers until there are `wanted`, or one cannot be had.
  void grow_to(std::size_t wanted) {
    if (cannot_start || threads.size() >= wanted) return;
    const helper_thread_signals signals;
    while (threads.size() < wanted) {
      try {
        threads.emplace_back([this, index = threads.size()] { serve(index); });
      } catch (const std::exception&) {
        cannot_start = true;
        return;
      }
    }
  }
};

work_crew::work_crew(std::size_t helpers)
    : helpers_(helpers), crew_(std::make_unique<crew>()) {}

work_crew::~work_crew() {
  try {
    wait();
  } catch (...) {
    // What a work threw goes with the crew.
  }
  {
    const std::lock_guard<std::mutex> lock(crew_->mutex);
    crew_->quit = true;
  }
  crew_->go.notify_all();
  for (std::thread& thread : crew_->threads) thread.join();
}

void work_crew::start(std::span<const std::function<void()>> works) {
  works = works.first(std::min(works.size(), helpers_));
  crew_->grow_to(works.size());
  {
    const std::lock_guard<std::mutex> lock(crew_->mutex);
    crew_->works = works;
    crew_->failures.assign(works.size(), nullptr);
    crew_->running = std::min(works.size(), crew_->threads.size());
    ++crew_->round;
  }
  crew_->go.notify_all();
}

void work_crew::wait() {
  std::unique_lock<std::mutex> lock(crew_->mutex);
  const std::span<const std::function<void()>> works = crew_->works;
  // The works no helper was had for.
  for (std::size_t i = crew_->threads.size(); i < works.size(); ++i) {
    lock.unlock();
    try {
      works[i]();
    } catch (...) {
      crew_->failures[i] = std::current_exception();
    }
    lock.lock();
  }
  crew_->done.wait(lock, [&] { return crew_->running == 0; });
  crew_->works = {};
  std::vector<std::exception_ptr> failures = std::move(crew_->failures);
  crew_->failures.clear();
  lock.unlock();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace kvr::platform
