// The calls of minizip and expat the workbook reader makes: the linked
// libraries' where the build links them (a static build), else those of
// the system's shared libraries, loaded the first time a workbook is read.

#ifndef KVR_LOAD_WORKBOOK_LIBRARIES_H_
#define KVR_LOAD_WORKBOOK_LIBRARIES_H_

#include <expat.h>
#include <minizip/unzip.h>

#include <string>

namespace kvr::load {

// clang-format off
#define KVR_MINIZIP_CALLS(X)                                                \
  X(unzOpen2_64) X(unzClose) X(unzLocateFile) X(unzOpenCurrentFile)         \
  X(unzReadCurrentFile) X(unzCloseCurrentFile)

#define KVR_EXPAT_CALLS(X)                                                  \
  X(XML_ParserCreateNS) X(XML_SetUserData) X(XML_SetElementHandler)         \
  X(XML_SetCharacterDataHandler) X(XML_Parse) X(XML_ParserFree)
// clang-format on

struct workbook_calls {
#define KVR_CALL_POINTER(name) decltype(&::name) name = nullptr;
  KVR_MINIZIP_CALLS(KVR_CALL_POINTER)
  KVR_EXPAT_CALLS(KVR_CALL_POINTER)
#undef KVR_CALL_POINTER
};

// The libraries' calls; nullptr where they cannot be loaded, with `*why`
// saying so in words for the user.
const workbook_calls* workbook_libraries(std::string* why);

}  // namespace kvr::load

#endif  // KVR_LOAD_WORKBOOK_LIBRARIES_H_
