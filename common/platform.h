// What a program needs of its process beside the files of a pass: set-up,
// the console and standard output. Each platform implements it in files of
// its own (process_posix.cc and console_posix.cc, process_win32.cc and
// console_win32.cc).

#ifndef KVR_COMMON_PLATFORM_H_
#define KVR_COMMON_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/sys_error.h"

namespace kvr::platform {

// Makes the process safe to run a pass in: the standard streams are open
// (so no data file can be opened on one of their descriptors), console
// output can never end the process (a closed pipe or a file-size limit gives
// an error instead of a signal), and the locale's character set is known.
// Requests to end the process (Ctrl-C, a quit, terminate or hang-up signal)
// are held from here on, so that the pass can stop where it is safe to; the
// system env reports them as stop requests.
void prepare_process();

// Memory a program keeps back from its start until it must report that it
// has run out: below this, the C++ runtime cannot even throw the exception
// that says so.
inline constexpr std::size_t kMemoryToReportIn = std::size_t{256} * 1024;

// kMemoryToReportIn bytes, held from construction until release() or the
// end of its life. Empty (has() false) where even that much was not had.
class memory_reserve {
 public:
  memory_reserve();
  ~memory_reserve() { release(); }
  memory_reserve(const memory_reserve&) = delete;
  memory_reserve& operator=(const memory_reserve&) = delete;

  bool has() const { return memory_ != nullptr; }
  // Gives the memory back, for the report (or the work) that needs it.
  void release();

 private:
  void* memory_;
};

enum class standard_stream : std::uint8_t { output, error };

// Writes `bytes` to `stream` as they are, with no buffer and no memory of
// its own: for the one message of a process that has none left.
void write_without_memory(std::string_view bytes,
                          standard_stream stream = standard_stream::output);

// The program's arguments after its name, in UTF-8 (on Windows taken from
// the wide command line, so that every character of a folder's name stays).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes `folder` (UTF-8) the process's current folder.
sys_error change_directory(const std::string& folder);

// Ends the process the way a held request would have (by its signal);
// returns when there is none.
void end_if_interrupted();

// Where console text goes. Text is code page 437 with '\n' as line end; the
// device turns it into what the console shows and the platform's line end.
// Output failures are not reported: console output never changes the outcome
// of a pass.
class console_device {
 public:
  virtual ~console_device() = default;
  // Clears the console itself (not standard output) and homes the cursor;
  // does nothing where there is no console.
  virtual void clear_screen() = 0;
  // Writes to standard output. On a console the text shows at once.
  virtual void write(std::string_view cp437_text) = 0;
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
  // Whether the process may draw on the screen as its foreground job: a
  // turning indicator is for the foreground only.
  virtual bool in_foreground() const { return true; }
};

// The process's own standard output and console.
std::unique_ptr<console_device> open_standard_console();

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
};

// Makes the process's standard output ready for text_output: a reader that
// goes away gives an error instead of ending the process, and no line ends
// are changed on the way.
std::unique_ptr<text_output> open_standard_output();

// Whether `error` says that the reader of standard output has gone (the
// pipe to `head` was closed).
bool is_broken_pipe(sys_error error);

}  // namespace kvr::platform

#endif  // KVR_COMMON_PLATFORM_H_
