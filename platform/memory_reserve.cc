#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/process.h"
#include "platform/speed_switches.h"

namespace kvr::platform {

void keep_memory_to_the_end() {
#if defined(__GLIBC__)
  if (!speed_pieces_in_use().kept_memory) return;
  // Blocks up to kKeptBlock come from the heap rather than mappings of
  // their own, and the heap is never shrunk.
  constexpr int kKeptBlock = 4 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kKeptBlock);
  ::mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

memory_reserve::memory_reserve() : memory_(std::malloc(kMemoryToReportIn)) {}

void memory_reserve::release() {
  std::free(memory_);
  memory_ = nullptr;
}

}  // namespace kvr::platform
