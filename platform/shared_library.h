// Libraries of the system's, loaded at run time where a program needs
// them for some of its work only: nothing of them is mapped at its start.

#ifndef KVR_PLATFORM_SHARED_LIBRARY_H_
#define KVR_PLATFORM_SHARED_LIBRARY_H_

#include <span>
#include <string>

namespace kvr::platform {

// Loads the first of `names` that loads, and keeps it loaded; nullptr
// where none does, with `*why` the system's word on the last (a name
// without a folder is looked for where the system keeps its libraries).
void* load_shared_library(std::span<const char* const> names,
                          std::string* why);

// The address of the function `name` in `library`; nullptr where it has
// none.
void* shared_library_function(void* library, const char* name);

// Sets `*call` to the function `name` of `library`, of the type `*call`
// has (the type its header declares); false where the library has none.
template <typename Function>
bool find_shared_library_function(void* library, const char* name,
                                  Function* call) {
  void* found = shared_library_function(library, name);
  // A data pointer to a function pointer, as the loader's contract has it.
  *call = reinterpret_cast<Function>(found);
  return found != nullptr;
}

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_SHARED_LIBRARY_H_
