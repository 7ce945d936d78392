// Where this build has no x86-64 kernels (another architecture, or a
// Windows build, whose compiler cannot keep the stack aligned for their
// spills): the portable code runs alone.

#include "format/vector_kernels.h"

namespace kvr {

const vector_kernels* avx512_kernels() { return nullptr; }
const vector_kernels* avx2_kernels() { return nullptr; }
bool processor_has_avx512() { return false; }
bool processor_has_avx2() { return false; }
vector_units vector_units_asked() { return {}; }

}  // namespace kvr
