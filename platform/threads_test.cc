#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace kvr::platform {
namespace {

using namespace std::chrono_literals;

// A writer whose writes wait at a gate the test opens, and that keeps the
// offsets it wrote, failing the one at `failing` where that is set.
struct gated_writes {
  std::mutex mutex;
  std::condition_variable opened_changed;
  bool opened = false;
  std::vector<std::uint64_t> written;
  std::uint64_t failing = ~std::uint64_t{0};

  block_writer::write_block writer() {
    return [this](std::span<const std::uint8_t>, std::uint64_t offset) {
      std::unique_lock<std::mutex> lock(mutex);
      opened_changed.wait(lock, [this] { return opened; });
      if (offset == failing) return error_of(error_kind::disk_full);
      written.push_back(offset);
      return sys_error{};
    };
  }
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      opened = true;
    }
    opened_changed.notify_all();
  }
};

const std::uint8_t kBlock[16] = {};

// kWriteBehindDepth blocks are taken while none is written yet, so the
// pass goes on filling; the next waits. All reach the file in order.
TEST(BlockWriter, TakesBlocksUpToItsDepthBeforeAnyIsWritten) {
  gated_writes writes;
  block_writer writer(writes.writer(), nullptr, stop_request(), 0);
  for (std::size_t i = 0; i < kWriteBehindDepth; ++i) {
    ASSERT_TRUE(writer.submit(kBlock, 16 * i).ok());
  }
  std::atomic<bool> next_taken{false};
  std::thread next([&] {
    EXPECT_TRUE(writer.submit(kBlock, 16 * kWriteBehindDepth).ok());
    next_taken = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(next_taken) << "a block beyond the depth was taken";
  writes.open();
  next.join();
  ASSERT_TRUE(writer.finish().ok());
  std::vector<std::uint64_t> expected;
  for (std::size_t i = 0; i <= kWriteBehindDepth; ++i)
    expected.push_back(16 * i);
  EXPECT_EQ(writes.written, expected);
}

// A block that fails with others behind it in flight: none of those is
// written, the next hand-over and the finish answer the failure, and work
// to run beside is not run.
TEST(BlockWriter, NothingIsWrittenAfterAFailedBlockInFlight) {
  gated_writes writes;
  writes.failing = 16;
  block_writer writer(writes.writer(), nullptr, stop_request(), 0);
  for (std::size_t i = 0; i < kWriteBehindDepth; ++i) {
    ASSERT_TRUE(writer.submit(kBlock, 16 * i).ok());
  }
  writes.open();
  EXPECT_TRUE(is(writer.finish(), error_kind::disk_full));
  EXPECT_TRUE(is(writer.submit(kBlock, 64), error_kind::disk_full));
  bool beside_ran = false;
  bool work_ran = false;
  EXPECT_TRUE(is(writer.run_beside(
                     [&] {
                       work_ran = true;
                       return sys_error{};
                     },
                     [&] { beside_ran = true; }),
                 error_kind::disk_full));
  EXPECT_FALSE(work_ran);
  EXPECT_FALSE(beside_ran);
  EXPECT_EQ(writes.written, std::vector<std::uint64_t>{0});
}

// A stop requested while blocks are held in flight wakes the writer's
// thread, and the held write gives up as the pass's own would.
TEST(BlockWriter, StopWithBlocksInFlightWakesTheWriter) {
  std::atomic<int> flag{0};
  gated_writes writes;
  std::atomic<int> wakes{0};
  block_writer writer(
      writes.writer(),
      [&](std::thread&) {
        ++wakes;
        writes.open();
      },
      stop_request(&flag), 0);
  for (std::size_t i = 0; i < kWriteBehindDepth; ++i) {
    ASSERT_TRUE(writer.submit(kBlock, 16 * i).ok());
  }
  flag = 1;
  EXPECT_TRUE(writer.finish().ok());
  EXPECT_GE(wakes, 1);
}

// Work run beside: on the writer's thread, after every block handed over
// is written, while the caller's own work (the sync) runs, itself only
// once every block is written.
TEST(BlockWriter, RunsBesideOnItsThreadAfterTheBlocks) {
  gated_writes writes;
  block_writer writer(writes.writer(), nullptr, stop_request(), 0);
  ASSERT_TRUE(writer.submit(kBlock, 0).ok());
  ASSERT_TRUE(writer.submit(kBlock, 16).ok());
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    writes.open();
  });
  std::thread::id beside_thread;
  std::size_t written_before = 0;
  std::size_t written_before_work = 0;
  const sys_error outcome = writer.run_beside(
      [&] {
        const std::lock_guard<std::mutex> lock(writes.mutex);
        written_before_work = writes.written.size();
        return error_of(error_kind::disk_full);
      },
      [&] {
        beside_thread = std::this_thread::get_id();
        const std::lock_guard<std::mutex> lock(writes.mutex);
        written_before = writes.written.size();
      });
  opener.join();
  EXPECT_TRUE(is(outcome, error_kind::disk_full)) << "the caller's result";
  EXPECT_EQ(written_before_work, 2u) << "the sync came before the blocks";
  EXPECT_NE(beside_thread, std::this_thread::get_id());
  EXPECT_EQ(written_before, 2u);
}

// A small file is written whole in the caller's thread, before a thread
// would have started; past the first bytes the writer's thread takes the
// blocks, and work run beside runs in the caller where none was started.
TEST(BlockWriter, FirstBytesAreWrittenInTheCallersThread) {
  std::vector<std::thread::id> writers;
  block_writer writer(
      [&](std::span<const std::uint8_t>, std::uint64_t) {
        writers.push_back(std::this_thread::get_id());
        return sys_error{};
      },
      nullptr, stop_request(), 32);
  ASSERT_TRUE(writer.submit(kBlock, 0).ok());
  ASSERT_TRUE(writer.submit(kBlock, 16).ok());
  EXPECT_FALSE(writer.holds_blocks());
  std::thread::id beside_thread;
  ASSERT_TRUE(
      writer
          .run_beside([] { return sys_error{}; },
                      [&] { beside_thread = std::this_thread::get_id(); })
          .ok());
  EXPECT_EQ(beside_thread, std::this_thread::get_id());
  ASSERT_TRUE(writer.submit(kBlock, 32).ok());
  EXPECT_TRUE(writer.holds_blocks());
  ASSERT_TRUE(writer.finish().ok());
  ASSERT_EQ(writers.size(), 3u);
  EXPECT_EQ(writers[0], std::this_thread::get_id());
  EXPECT_EQ(writers[1], std::this_thread::get_id());
  EXPECT_NE(writers[2], std::this_thread::get_id());
}

// Every work runs, whichever throws, and what was thrown comes out once
// all have ended: the first work's before a later one's.
TEST(RunAll, RunsEveryWorkAndThrowsWhatOneThrewOnceAllEnded) {
  std::array<std::atomic<bool>, 6> ran{};
  std::vector<std::function<void()>> works;
  for (std::size_t i = 0; i < ran.size(); ++i) {
    works.push_back([&ran, i] {
      std::this_thread::sleep_for(5ms * (ran.size() - i));
      ran[i] = true;
      if (i == 0) throw std::runtime_error("the first");
      if (i == 3) throw std::runtime_error("a later one");
    });
  }
  try {
    run_all(works);
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the first");
  }
  for (const std::atomic<bool>& each : ran) EXPECT_TRUE(each);
  works.erase(works.begin());  // now a later one throws alone
  EXPECT_THROW(run_all(works), std::runtime_error);
  EXPECT_NO_THROW(run_all({}));
}

// Works run beside the caller, each handed to a helper free, as many
// helpers as asked for (the first two works wait for each other, so they
// can only end on two) and the same ones again; hand returns at once; what
// a work threw comes out of the next look, and the crew goes on. So for
// works handed one by one and all at once. A crew without helpers runs
// each work in the caller.
TEST(WorkCrew, RunsWorksOnItsHelpersBesideTheCaller) {
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  std::size_t arrived = 0;
  std::vector<std::thread::id> ran(4);
  const auto work = [&](std::size_t i, bool throws) {
    return std::function<void()>([&, i, throws] {
      std::unique_lock<std::mutex> lock(mutex);
      ++arrived;
      changed.notify_all();
      if (!changed.wait_for(lock, 10s,
                            [&] { return opened && arrived >= 2; })) {
        return;  // ran stays empty: the test fails
      }
      ran[i] = std::this_thread::get_id();
      if (throws) throw std::runtime_error("work " + std::to_string(i));
    });
  };
  for (const bool all_at_once : {false, true}) {
    SCOPED_TRACE(all_at_once ? "all at once" : "one by one");
    work_crew crew(2);
    opened = false;
    arrived = 0;
    ran.assign(4, std::thread::id());
    std::vector<std::function<void()>> works;
    for (std::size_t i = 0; i < 4; ++i) works.push_back(work(i, i == 2));
    std::vector<std::uint64_t> tickets;
    if (all_at_once) {
      tickets = crew.hand_all(works);
    } else {
      for (std::function<void()>& each : works) {
        tickets.push_back(crew.hand(std::move(each)));
      }
    }
    EXPECT_EQ(tickets, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_FALSE(crew.finished(tickets[0])) << "nothing waited for the caller";
    {
      const std::lock_guard<std::mutex> lock(mutex);
      opened = true;
    }
    changed.notify_all();
    EXPECT_THROW(
        {
          for (const std::uint64_t ticket : tickets) crew.wait_for(ticket);
        },
        std::runtime_error);
    for (std::size_t i = 0; i < 4; ++i) {
      crew.wait_for(tickets[i]);  // thrown once only
      EXPECT_TRUE(crew.finished(tickets[i])) << i;
      EXPECT_NE(ran[i], std::thread::id()) << i;
      EXPECT_NE(ran[i], std::this_thread::get_id()) << i;
    }
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(std::unique(ran.begin(), ran.end()) - ran.begin(), 2)
        << "two helpers, the same ones again";
  }

  work_crew none(0);
  arrived = 2;
  const std::uint64_t alone = none.hand(work(0, false));
  EXPECT_TRUE(none.finished(alone));
  EXPECT_EQ(ran[0], std::this_thread::get_id());
}

}  // namespace
}  // namespace kvr::platform
