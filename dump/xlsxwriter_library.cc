/*
 * Supplies the table of libxlsxwriter functions in one of two ways, chosen by the build: looked up
 * by name in a shared library when KVR_XLSXWRITER_SONAME is defined, else taken from the linked
 * functions. Both expand KVR_XLSXWRITER_CALLS, so a call added there reaches both.
 */
#include "dump/xlsxwriter_library.h"

#include "platform/shared_library.h"

namespace kvr::dump {

#ifdef KVR_XLSXWRITER_SONAME

const xlsxwriter_calls* xlsxwriter_library(std::string* why) {
  return platform::calls_found_once<xlsxwriter_calls>(
      [](xlsxwriter_calls* calls) -> std::string {
        const char* const names[] = {KVR_XLSXWRITER_SONAME};
        std::string not_loaded;
        void* library = platform::load_shared_library(names, &not_loaded);
        if (library == nullptr) {
          return "the workbook library cannot be loaded (" + not_loaded + ")";
        }
// The first name not found ends the lambda with a message; the empty string means every pointer is
// set.
#define KVR_FIND_CALL(name)                                                  \
  if (!platform::find_shared_library_function(library, #name, &calls->name)) \
    return std::string(KVR_XLSXWRITER_SONAME) + " has no " + #name;
        KVR_XLSXWRITER_CALLS(KVR_FIND_CALL)
#undef KVR_FIND_CALL
        return {};
      },
      why);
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
