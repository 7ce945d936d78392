// The kernels of this processor, and the choice of the one in use.

#include "format/vector_kernels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "format/kernels.h"

namespace kvr {
namespace {

struct found_kernels {
  std::array<const vector_kernels*, 3> list{};
  std::size_t count = 0;
  std::array<vector_kernels, 3> kernels{};

  found_kernels() {
    if (avx512_kernels() != nullptr && processor_has_avx512()) {
      list[count++] = avx512_kernels();
    }
    if (avx2_kernels() != nullptr && processor_has_avx2()) {
      list[count++] = avx2_kernels();
    }
    list[count++] = &portable_kernels();
    for (std::size_t i = 0; i < count; ++i) kernels[i] = *list[i];
  }
};

const found_kernels& found() {
  static const found_kernels here;
  return here;
}

const vector_kernels* named(std::string_view name) {
  for (std::size_t i = 0; i < found().count; ++i) {
    if (found().list[i]->name == name) return found().list[i];
  }
  return nullptr;
}

// The kernel in use; null until chosen.
std::atomic<const vector_kernels*> g_in_use{nullptr};

// The first use: KVR_KERNEL's kernel, or the fastest. A kernel this
// processor lacks ends the process with its one line: a program has
// refused it already at its start (the driver asks first); a test, a
// benchmark or the fuzzer must not run on another kernel than asked.
const vector_kernels& chosen_at_start() {
  static const vector_kernels* const chosen = [] {
    if (const std::string refused = use_kernel_from_environment();
        !refused.empty()) {
      std::fprintf(stderr, "%s\n", refused.c_str());
      std::exit(2);
    }
    const vector_kernels* in_use = g_in_use.load();
    return in_use != nullptr ? in_use : found().list[0];
  }();
  return *chosen;
}

}  // namespace

std::span<const vector_kernels> vector_kernels_here() {
  return std::span(found().kernels).first(found().count);
}

const vector_kernels& kernels_in_use() {
  if (const vector_kernels* in_use = g_in_use.load(std::memory_order_relaxed))
    return *in_use;
  const vector_kernels& chosen = chosen_at_start();
  const vector_kernels* none = nullptr;
  g_in_use.compare_exchange_strong(none, &chosen);
  return *g_in_use.load();
}

std::vector<std::string_view> kernel_names_here() {
  std::vector<std::string_view> names;
  for (const vector_kernels& kernels : vector_kernels_here()) {
    names.emplace_back(kernels.name);
  }
  return names;
}

std::string_view kernel_in_use_name() { return kernels_in_use().name; }

bool use_kernel(std::string_view name) {
  const vector_kernels* kernels = named(name);
  if (kernels == nullptr) return false;
  g_in_use.store(kernels);
  return true;
}

std::string use_kernel_from_environment() {
  const char* const wanted = std::getenv(kKernelVariable);
  if (wanted == nullptr || *wanted == '\0') return {};
  if (use_kernel(wanted)) return {};
  std::string line = std::string(kKernelVariable) + "=" + wanted +
                     ": this processor has no such kernel; it has";
  const char* separator = " ";
  for (const std::string_view name : kernel_names_here()) {
    line += separator;
    line += name;
    separator = ", ";
  }
  return line;
}

}  // namespace kvr
