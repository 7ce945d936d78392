// Libraries of the system's, loaded at run time where a program needs
// them for some of its work only: nothing of them is mapped at its start.
// POSIX systems only: the Windows build links what it needs.

#ifndef KVR_PLATFORM_SHARED_LIBRARY_H_
#define KVR_PLATFORM_SHARED_LIBRARY_H_

#include <mutex>
#include <span>
#include <string>

namespace kvr::platform {

// Loads the first of `names` that loads, and keeps it loaded; nullptr
// where none does, with `*why` the system's word on the last (a name
// without a folder is looked for where the system keeps its libraries).
void* load_shared_library(std::span<const char* const> names, std::string* why);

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

// A library's calls, found once: `find(&calls)` loads the library and fills
// `calls` with its functions, answering why it could not (empty where it
// could). Answers the calls, or nullptr with `*why` that reason.
template <typename Calls, typename Find>
const Calls* calls_found_once(Find find, std::string* why) {
  static Calls calls;
  static std::string not_found;
  static std::once_flag once;
  std::call_once(once, [&find] { not_found = find(&calls); });
  if (!not_found.empty()) {
    *why = not_found;
    return nullptr;
  }
  return &calls;
}

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_SHARED_LIBRARY_H_
