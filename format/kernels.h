// Which of the processor's kernels the whole process uses, as the rest of
// the system sees them: by name. Every program, test, benchmark and fuzzer
// takes the one the KVR_KERNEL environment variable names ("avx512",
// "avx2", "portable"), read once at the start, or else the fastest this
// processor has; so any run can be made on any kernel the processor has.

#ifndef KVR_FORMAT_KERNELS_H_
#define KVR_FORMAT_KERNELS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// The environment variable that names the kernel.
inline constexpr const char* kKernelVariable = "KVR_KERNEL";

// The kernels this processor can run, fastest first, "portable" last.
std::vector<std::string_view> kernel_names_here();

// The name of the kernel the process uses.
std::string_view kernel_in_use_name();

// Makes the process use the kernel `name`; false (and nothing changed)
// where this processor cannot run it.
bool use_kernel(std::string_view name);

// Takes the kernel KVR_KERNEL names, where it is set; answers the one line
// that refuses it where this processor cannot run it (the name, and the
// kernels it has), else empty.
std::string use_kernel_from_environment();

}  // namespace kvr

#endif  // KVR_FORMAT_KERNELS_H_
