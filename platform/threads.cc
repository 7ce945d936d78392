/*
 * Moves work off the caller's thread in two ways. A block_writer passes file blocks through a ring
 * to one thread: submit fills a slot, run writes the slots in order, finish waits until none is
 * left, and changed_ wakes both sides. A work_crew gives each work a ticket and queues it for
 * helpers started on demand; wait_for returns once that ticket has ended, or throws what a work
 * threw. run_all builds on a crew and runs the first work itself. Where no thread can be started,
 * the caller does the work.
 */
#include "platform/threads.h"

#include <algorithm>
#include <deque>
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
    // A new thread inherits its creator's signal mask, so this object has to be alive while
    // std::thread is constructed.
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
  // The job holds only a pointer to `beside`, so the call must have ended before this returns. A
  // call leaves failed_ as it was, hence the answer is dropped.
  static_cast<void>(finish());
  return error;
}

sys_error block_writer::write_in_caller(const job& next) {
  // Reads and sets failed_ without the lock: no writer's thread exists on the paths that lead
  // here.
  if (failed_.ok()) {
    if (next.written != nullptr) next.written->see(next.bytes);
    failed_ = write_(next.bytes, next.offset);
  }
  return failed_;
}

sys_error block_writer::hand_over(const job& next) {
  if (!thread_.joinable() && !in_caller_) {
    // Compares what was written before this block, so a block that crosses the limit is still
    // written here whole. With a limit of 32 and blocks of 16, the first two stay here (0 and 16
    // are below 32) and the third starts the thread.
    if (written_in_caller_ < written_before_thread_) {
      written_in_caller_ += next.bytes.size();
      return write_in_caller(next);
    }
    // Decided once: with the switch off or a failed start, in_caller_ stays set and no start is
    // tried again.
    in_caller_ = !speed_pieces_in_use().writer_thread || !start();
  }
  if (in_caller_) return write_in_caller(next);
  std::unique_lock<std::mutex> lock(mutex_);
  wait_in_pass(lock, [this] { return queued_ < jobs_.size(); });
  if (failed_.failed()) return failed_;
  // The slot behind the queued ones, wrapping at the end: in a ring of 4, first_ 3 and queued_ 2
  // would give (3 + 2) % 4 = 1. The job holds a span, not the bytes, so the caller must leave them
  // alone until they are written.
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
    // A stop request does not notify changed_, so the wait ends every kStopCheck to look at it,
    // and `wake_` is called again for as long as the wait goes on. It runs with mutex_ held and
    // must not call back into this writer.
    changed_.wait_for(lock, kStopCheck);
    if (!ready() && stop_.requested() && wake_) wake_(thread_);
  }
}

void block_writer::run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ > 0 || quit_; });
    if (queued_ == 0) return;
    // The slot stays counted in queued_ during the write, so that no hand-over reuses it and
    // finish does not return early.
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

struct work_crew::crew {
  std::mutex mutex;
  std::condition_variable handed;  // a work to take, or the end
  std::condition_variable ended;   // a work has ended
  std::deque<std::pair<std::uint64_t, std::function<void()>>> queue;
  std::vector<std::uint64_t> unfinished;  // tickets handed, not ended
  std::uint64_t next_ticket = 0;
  std::vector<std::thread> threads;
  std::size_t waiting = 0;    // helpers waiting for a work
  bool cannot_start = false;  // a helper could not be had: no more tried
  bool quit = false;
  std::exception_ptr failure;  // the first a work threw, not thrown yet

  // A helper's life: the works handed over, one after another.
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ++waiting;
      handed.wait(lock, [&] { return quit || !queue.empty(); });
      --waiting;
      if (queue.empty()) return;
      auto [ticket, work] = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      std::exception_ptr thrown = run(work);
      lock.lock();
      end(ticket, thrown);
      ended.notify_all();
    }
  }

  static std::exception_ptr run(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // With the lock held.
  void end(std::uint64_t ticket, std::exception_ptr thrown) {
    std::erase(unfinished, ticket);
    if (thrown && !failure) failure = std::move(thrown);
  }

  // With the lock held: whether `ticket` has ended; throws what a work
  // threw.
  bool has_ended(std::uint64_t ticket) {
    // A kept exception comes out whichever ticket is asked about, and is cleared so that it is
    // thrown once.
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    return ticket < next_ticket &&
           std::find(unfinished.begin(), unfinished.end(), ticket) ==
               unfinished.end();
  }

  // With the lock held, before a work is queued: a helper for it, started
  // where none waits that no work queued already claims and the crew may
  // have more; false where there is none at all.
  bool helper_for_work(std::size_t most) {
    // A helper already notified counts in `waiting` until it has the lock again, hence the
    // comparison with the works queued. Two works handed at once to a new crew of two both find
    // `waiting` at 0 and start a thread each; a third is only queued.
    if (waiting > queue.size() || threads.size() >= most || cannot_start) {
      return !threads.empty();
    }
    try {
      const helper_thread_signals signals;
      threads.emplace_back([this] { serve(); });
    } catch (const std::exception&) {
      cannot_start = true;
    }
    return !threads.empty();
  }
};

work_crew::work_crew(std::size_t helpers)
    : helpers_(helpers), crew_(std::make_unique<crew>()) {}

work_crew::~work_crew() {
  {
    std::unique_lock<std::mutex> lock(crew_->mutex);
    // Every work ends before `quit` is set. An exception still kept by then is dropped with the
    // crew.
    crew_->ended.wait(lock, [&] { return crew_->unfinished.empty(); });
    crew_->quit = true;
  }
  crew_->handed.notify_all();
  for (std::thread& thread : crew_->threads) thread.join();
}

std::uint64_t work_crew::hand(std::function<void()> work) {
  return hand_all(std::span(&work, 1)).front();
}

// Works no helper can take run in the caller once the others are queued.
std::vector<std::uint64_t> work_crew::hand_all(
    std::span<std::function<void()>> works) {
  std::vector<std::uint64_t> tickets;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> here;
  std::size_t queued = 0;
  {
    const std::lock_guard<std::mutex> lock(crew_->mutex);
    for (std::function<void()>& work : works) {
      const std::uint64_t ticket = crew_->next_ticket++;
      crew_->unfinished.push_back(ticket);
      tickets.push_back(ticket);
      if (helpers_ == 0 || !crew_->helper_for_work(helpers_)) {
        here.emplace_back(ticket, std::move(work));
      } else {
        crew_->queue.emplace_back(ticket, std::move(work));
        ++queued;
      }
    }
  }
  // Only helpers wait on `handed`, so a single work needs a single wake-up.
  if (queued == 1) crew_->handed.notify_one();
  if (queued > 1) crew_->handed.notify_all();
  for (auto& [ticket, work] : here) {
    std::exception_ptr thrown = crew::run(work);
    const std::lock_guard<std::mutex> lock(crew_->mutex);
    crew_->end(ticket, std::move(thrown));
  }
  return tickets;
}

bool work_crew::finished(std::uint64_t ticket) {
  const std::lock_guard<std::mutex> lock(crew_->mutex);
  return crew_->has_ended(ticket);
}

void work_crew::wait_for(std::uint64_t ticket) {
  std::unique_lock<std::mutex> lock(crew_->mutex);
  while (!crew_->has_ended(ticket)) crew_->ended.wait(lock);
}

// Each work's exception is kept beside it, so that the crew sees none.
void run_all(std::span<const std::function<void()>> works, work_crew& crew) {
  std::vector<std::exception_ptr> failures(works.size());
  const auto run = [&](std::size_t i) {
    try {
      works[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::function<void()>> rest;
  for (std::size_t i = 1; i < works.size(); ++i) {
    rest.emplace_back([&run, i] { run(i); });
  }
  const std::vector<std::uint64_t> tickets = crew.hand_all(rest);
  if (!works.empty()) run(0);
  // The queued functions refer to locals of this call, so it must not return before their tickets
  // have ended.
  for (const std::uint64_t ticket : tickets) crew.wait_for(ticket);
  // Goes by position, not by time: if works 0 and 3 both throw and 3 ends first, the exception of
  // 0 comes out.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void run_all(std::span<const std::function<void()>> works) {
  // The caller runs one work itself. Without the check for none, 0 - 1 would wrap to a huge count.
  work_crew crew(works.empty() ? 0 : works.size() - 1);
  run_all(works, crew);
}

}  // namespace kvr::platform
