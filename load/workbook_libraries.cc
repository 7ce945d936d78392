/*
 * Supplies a table of the minizip and expat functions that read workbooks. Where the build names
 * both shared libraries, they are loaded and searched by name on request; otherwise the table
 * holds addresses linked in, and asking for it cannot fail.
 */
#include "load/workbook_libraries.h"

#include "platform/shared_library.h"

namespace kvr::load {

#if defined(KVR_MINIZIP_SONAME) && defined(KVR_EXPAT_SONAME)

namespace {

// Loads `soname`; empty, or why it cannot be had.
void* load(const char* soname, std::string* why) {
  const char* const names[] = {soname};
  void* library = platform::load_shared_library(names, why);
  if (library == nullptr) {
    *why = "the libraries that read workbooks cannot be loaded (" + *why + ")";
  }
  return library;
}

}  // namespace

const workbook_calls* workbook_libraries(std::string* why) {
  return platform::calls_found_once<workbook_calls>(
      [](workbook_calls* calls) -> std::string {
        std::string not_loaded;
        void* minizip = load(KVR_MINIZIP_SONAME, &not_loaded);
        // Expat is not tried once minizip has failed, so not_loaded keeps minizip's reason and the
        // one null test below covers both.
        void* expat =
            minizip == nullptr ? nullptr : load(KVR_EXPAT_SONAME, &not_loaded);
        if (expat == nullptr) return not_loaded;
// One token gives both symbol and member, so the two must be spelled alike; the first function not
// found ends the lambda.
#define KVR_FIND_CALL(library, name)                                         \
  if (!platform::find_shared_library_function(library, #name, &calls->name)) \
    return std::string("a workbook library has no ") + #name;
#define KVR_FIND_MINIZIP(name) KVR_FIND_CALL(minizip, name)
#define KVR_FIND_EXPAT(name) KVR_FIND_CALL(expat, name)
        KVR_MINIZIP_CALLS(KVR_FIND_MINIZIP)
        KVR_EXPAT_CALLS(KVR_FIND_EXPAT)
#undef KVR_FIND_EXPAT
#undef KVR_FIND_MINIZIP
#undef KVR_FIND_CALL
        return {};
      },
      why);
}

#else

const workbook_calls* workbook_libraries(std::string*) {
  // Filled by position: workbook_calls must declare its members in the order of these lists,
  // minizip's first.
  static const workbook_calls calls = {
#define KVR_LINKED_CALL(name) &::name,
      KVR_MINIZIP_CALLS(KVR_LINKED_CALL) KVR_EXPAT_CALLS(KVR_LINKED_CALL)
#undef KVR_LINKED_CALL
  };
  return &calls;
}

#endif

}  // namespace kvr::load
