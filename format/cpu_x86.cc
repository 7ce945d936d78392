// What an x86-64 processor and its system say it can run, asked of the
// processor itself (cpuid) and of the system's saved state (xgetbv): a
// vector unit the system does not save on a switch may not be used.

#include <cpuid.h>

#include <cstdint>

#include "format/vector_kernels.h"

namespace kvr {
namespace {

struct cpu_features {
  bool avx2 = false;
  bool avx512 = false;  // AVX-512 F and BW

  cpu_features() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return;
    const bool os_saves = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    if (!os_saves || !avx) return;
    const std::uint64_t saved = saved_state();
    // XMM and YMM state; then the opmask and both halves of ZMM.
    if ((saved & 0x06) != 0x06) return;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return;
    avx2 = (b & bit_AVX2) != 0;
    avx512 = (saved & 0xE6) == 0xE6 && (b & bit_AVX512F) != 0 &&
             (b & bit_AVX512BW) != 0;
  }

  // The state components the system saves (XCR0).
  static std::uint64_t saved_state() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
  }
};

const cpu_features& features() {
  static const cpu_features found;
  return found;
}

}  // namespace

bool processor_has_avx512() { return features().avx512; }
bool processor_has_avx2() { return features().avx2; }

}  // namespace kvr
