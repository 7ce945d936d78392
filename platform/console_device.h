// Where a program's text goes: the console a pass draws on, and standard
// output for text already in its final form. Each platform implements them
// in a file of its own (console_posix.cc, console_win32.cc).

#ifndef KVR_PLATFORM_CONSOLE_DEVICE_H_
#define KVR_PLATFORM_CONSOLE_DEVICE_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/stop_request.h"
#include "platform/sys_error.h"

namespace kvr::platform {

// Where console text goes: bytes as they are to go out, with '\n' as line
// end, which the device turns into the platform's. On a screen they are
// the bytes screen_bytes gives for each character (and ASCII); elsewhere
// they are kept as they are. Output failures are not reported: console
// output never changes the outcome of a pass.
class console_device {
 public:
  virtual ~console_device() = default;
  // Clears the console itself (not standard output) and homes the cursor;
  // does nothing where there is no console.
  virtual void clear_screen() = 0;
  // Writes to standard output. On a console the text shows at once.
  virtual void write(std::string_view text) = 0;
  // Pushes out anything held back.
  virtual void flush() = 0;
  // Writes one line (its line end included) to standard error, at once:
  // the reason behind a message, or what a pass could not do. Standard
  // output keeps its bytes.
  virtual void note(std::string_view line) = 0;
  // Whether the text goes to a screen, where only what shows counts: there
  // a progress indicator needs drawing no more often than the eye can
  // follow. Redirected output receives every byte.
  virtual bool is_screen() const { return false; }
  // How the screen shows the character `glyph` in what write() takes: its
  // bytes in the screen's character set where it has it a column wide;
  // empty where it has not. Asked only where is_screen().
  virtual std::string screen_bytes(char32_t /*glyph*/) const { return {}; }
  // Whether the process may draw on the screen as its foreground job: a
  // turning indicator is for the foreground only.
  virtual bool in_foreground() const { return true; }
};

// The process's own standard output and console. A write that blocks gives
// up once `stop` is requested.
std::unique_ptr<console_device> open_standard_console(stop_request stop);

// Standard output for text that is already in its final form (UTF-8): the
// bytes as they are to a file or a pipe; on a Windows console, shown through
// the console's own call. Unlike a console_device, failures are reported.
class text_output {
 public:
  virtual ~text_output() = default;
  // Writes all of `utf8_text`, which ends on a whole character.
  virtual sys_error write(std::string_view utf8_text) = 0;
  // Whether the text goes to a terminal or console, where a control byte
  // from a record would act on the screen instead of showing.
  virtual bool is_screen() const { return false; }
  // The screen's size in character cells, where the text goes to one that
  // tells it; false elsewhere.
  virtual bool screen_size(unsigned* /*columns*/, unsigned* /*rows*/) const {
    return false;
  }
};

// Makes the process's standard output ready for text_output: a reader that
// goes away gives an error instead of ending the process, and no line ends
// are changed on the way.
std::unique_ptr<text_output> open_standard_output(stop_request stop);

// The pager the user set ($PAGER, run by the shell as git runs it), taking
// text for the terminal standard output is: null where none is set, it is
// "cat", standard output is no terminal, or it cannot be started (and on
// Windows). Destroying it waits for the pager to end; a pager the user
// quits makes writes fail as a closed pipe does.
std::unique_ptr<text_output> open_pager(stop_request stop);

// Whether `error` says that the reader of standard output has gone (the
// pipe to `head` was closed).
bool is_broken_pipe(sys_error error);

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_CONSOLE_DEVICE_H_
