#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace kvr::platform {
namespace {

TEST(RunSideBySide, JoinsItsThreadWhenTheFirstTaskThrows) {
  std::atomic<bool> second_ran{false};
  EXPECT_THROW(run_side_by_side([] { throw std::runtime_error("first"); },
                                [&] { second_ran = true; }),
               std::runtime_error);
  EXPECT_TRUE(second_ran);
}

}  // namespace
}  // namespace kvr::platform
