/*
 * Holds one malloc block until release, which nulls it so repeats free nothing.
 */
#include <cstdlib>

#include "platform/process.h"

namespace kvr::platform {

memory_reserve::memory_reserve() : memory_(std::malloc(kMemoryToReportIn)) {}

void memory_reserve::release() {
  std::free(memory_);
  memory_ = nullptr;
}

}  // namespace kvr::platform
