#include <windows.h>

#include "platform/shared_library.h"
#include "platform/sys_error.h"

namespace kvr::platform {

void* load_shared_library(std::span<const char* const> names,
                          std::string* why) {
  for (const char* name : names) {
    // Only the system's folder: never a DLL planted beside the data file.
    if (HMODULE library =
            ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      return reinterpret_cast<void*>(library);
    }
    *why = std::string(name) + ": " +
           describe(sys_error{static_cast<int>(::GetLastError())});
  }
  return nullptr;
}

void* shared_library_function(void* library, const char* name) {
  return reinterpret_cast<void*>(
      ::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace kvr::platform
