// The calls of libxlsxwriter the workbook writer makes: the linked
// library's where the build links it (a static build), else those of the
// system's shared library, loaded the first time a workbook is written.

#ifndef KVR_DUMP_XLSXWRITER_LIBRARY_H_
#define KVR_DUMP_XLSXWRITER_LIBRARY_H_

#include <xlsxwriter.h>

#include <string>

namespace kvr::dump {

// clang-format off
#define KVR_XLSXWRITER_CALLS(X)                                             \
  X(workbook_new_opt) X(workbook_add_worksheet) X(workbook_add_format)      \
  X(format_set_bold) X(format_set_num_format_index)                         \
  X(worksheet_write_string) X(worksheet_set_column)                         \
  X(worksheet_freeze_panes) X(workbook_close) X(lxw_strerror)
// clang-format on

struct xlsxwriter_calls {
#define KVR_CALL_POINTER(name) decltype(&::name) name = nullptr;
  KVR_XLSXWRITER_CALLS(KVR_CALL_POINTER)
#undef KVR_CALL_POINTER
};

// The library's calls; nullptr where it cannot be loaded, with `*why`
// saying so in words for the user.
const xlsxwriter_calls* xlsxwriter_library(std::string* why);

}  // namespace kvr::dump

#endif  // KVR_DUMP_XLSXWRITER_LIBRARY_H_
