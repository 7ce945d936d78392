// What an x86-64 processor and its system say it can run. Linux's C
// library asked at the process's start and keeps what it found usable
// (the processor has it and the system saves its state on a switch), so
// that is taken where it is there; elsewhere the processor is asked
// (cpuid) and the system's saved state read (xgetbv). Asking again is not
// free: in a virtual machine each cpuid leaves for the host (3
// microseconds a time here; asking again cost a run 14 microseconds).

#include <cpuid.h>

#include <cstdint>  // before the test: it brings the C library's __GLIBC__

#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// A C header: its inline functions answer C's _Bool, a name that C++
// (clang's) does not know.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define KVR_CPU_FEATURES_OF_LIBC 1
#endif

#include "format/vector_kernels.h"

namespace kvr {
namespace {

// The state components the system saves (XCR0).
std::uint64_t saved_state() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

vector_units vector_units_asked() {
  vector_units units;
  if (__get_cpuid_max(0, nullptr) < 7) return units;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  const bool os_saves = (c & bit_OSXSAVE) != 0;
  const bool avx = (c & bit_AVX) != 0;
  if (!os_saves || !avx) return units;
  const std::uint64_t saved = saved_state();
  // XMM and YMM state; then the opmask and both halves of ZMM.
  if ((saved & 0x06) != 0x06) return units;
  __cpuid_count(7, 0, a, b, c, d);
  units.avx2 = (b & bit_AVX2) != 0;
  units.avx512 = (saved & 0xE6) == 0xE6 && (b & bit_AVX512F) != 0 &&
                 (b & bit_AVX512BW) != 0;
  return units;
}

#ifdef KVR_CPU_FEATURES_OF_LIBC
bool processor_has_avx512() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
}
bool processor_has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }
#else
namespace {
const vector_units& units_found() {
  static const vector_units found = vector_units_asked();
  return found;
}
}  // namespace
bool processor_has_avx512() { return units_found().avx512; }
bool processor_has_avx2() { return units_found().avx2; }
#endif

}  // namespace kvr
