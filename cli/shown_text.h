// How a line of standard error shows a name or a value it holds (a folder,
// FILE, OUTPUT, a link's target, a field's text): every control byte and
// every byte that is no UTF-8 escaped, so that the line stays one line and
// nothing in it can drive the terminal. One style for every tool.

#ifndef KVR_CLI_SHOWN_TEXT_H_
#define KVR_CLI_SHOWN_TEXT_H_

#include <string>
#include <string_view>

namespace kvr {

// `text` with each control byte (C0, DEL and the C1 controls U+0080 to
// U+009F) and each byte that begins no whole UTF-8 character written as a
// backslash escape: \n, \r and \t by their letters, the others as three
// octal digits (\033, \377), and a half of a surrogate pair alone, as a
// Windows name carries it (ED A0 80), by its value (\uD800). Everything
// else stays as it is, backslashes too (Windows paths hold them).
std::string escaped_for_terminal(std::string_view text);

}  // namespace kvr

#endif  // KVR_CLI_SHOWN_TEXT_H_
