#include <dlfcn.h>

#include "platform/shared_library.h"

namespace kvr::platform {

void* load_shared_library(std::span<const char* const> names,
                          std::string* why) {
  for (const char* name : names) {
    if (void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL)) return library;
    const char* error = ::dlerror();
    *why = error != nullptr ? error : name;
  }
  return nullptr;
}

void* shared_library_function(void* library, const char* name) {
  return ::dlsym(library, name);
}

}  // namespace kvr::platform
