// Where the vector kernels are not built: the portable code runs alone.

#include "format/vector_kernels.h"

namespace kvr {

std::span<const vector_kernels> vector_kernels_here() { return {}; }

const vector_kernels* fastest_vector_kernels() { return nullptr; }

}  // namespace kvr
