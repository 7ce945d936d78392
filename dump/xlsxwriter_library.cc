#include "dump/xlsxwriter_library.h"

#include <mutex>

#include "platform/shared_library.h"

namespace kvr::dump {

#ifdef KVR_XLSXWRITER_SONAME

const xlsxwriter_calls* xlsxwriter_library(std::string* why) {
  static xlsxwriter_calls calls;
  static bool found = false;
  static std::string not_found;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* const names[] = {KVR_XLSXWRITER_SONAME};
    void* library = platform::load_shared_library(names, &not_found);
    if (library == nullptr) {
      not_found = "the workbook library cannot be loaded (" + not_found + ")";
      return;
    }
#define KVR_FIND_CALL(name)                                                 \
  if (!platform::find_shared_library_function(library, #name, &calls.name)) { \
    not_found = std::string(KVR_XLSXWRITER_SONAME) + " has no " + #name;   \
    return;                                                                 \
  }
    KVR_XLSXWRITER_CALLS(KVR_FIND_CALL)
#undef KVR_FIND_CALL
    found = true;
  });
  if (!found) *why = not_found;
  return found ? &calls : nullptr;
}

#else

const xlsxwriter_calls* xlsxwriter_library(std::string*) {
  static const xlsxwriter_calls calls = {
#define KVR_LINKED_CALL(name) &::name,
      KVR_XLSXWRITER_CALLS(KVR_LINKED_CALL)
#undef KVR_LINKED_CALL
  };
  return &calls;
}

#endif

}  // namespace kvr::dump
