// What a program needs of its process: set-up, the request to stop, memory
// kept back for the last report, the command line and the current folder.
// Each platform implements it in a file of its own (process_posix.cc,
// process_win32.cc; memory_reserve.cc and threads.cc for all).

#ifndef KVR_PLATFORM_PROCESS_H_
#define KVR_PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stop_request.h"
#include "platform/sys_error.h"

namespace kvr::platform {

// The process a program runs in, made once, first thing in main. Making it
// makes the process safe to run a pass in: the standard streams are open
// (so no data file can be opened on one of their descriptors), console
// output can never end the process (a closed pipe or a file-size limit gives
// an error instead of a signal), and the locale's character set is known.
// Requests to end the process (Ctrl-C, a quit, terminate or hang-up signal,
// a console control event) are held from then on, so that the pass can stop
// where it is safe to.
class process {
 public:
  process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // The request to stop that the handlers set: the one flag of the
  // process, handed to the env and the console.
  stop_request stop() const;

  // Ends the process the way a held request would have (by its signal);
  // returns when there is none.
  void end_if_interrupted() const;
};

// Has the memory a program frees kept by the process for its later
// allocations, and given back to the system by the process's end, where
// the C library lets it choose (glibc): each block given back during a
// run costs a flush of the processor's address translations, 10 to 20
// microseconds a time in a virtual machine, where the end gives back all
// at once. Called first thing; blocks larger than 4 MiB go back as before.
// KVR_SPEED_OFF=kept-memory leaves the C library to choose.
void keep_memory_to_the_end();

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

// Whether standard input is a terminal or console, where nobody has sent
// the program anything to read.
bool standard_input_is_terminal();

// Whether standard input is a pipe (or a socket): another program sends
// something there.
bool standard_input_is_pipe();

// Whether standard input was closed when the process was made (a service
// or a job started with `<&-`): the process put the null device there so
// that no file lands on it, and that is no empty text to read.
bool standard_input_was_closed();
// The same of standard output: output sent there goes nowhere.
bool standard_output_was_closed();

// The command a user types to rename a file, for a hint that says how to
// take a kept KALVENOR.TMP back.
#ifdef _WIN32
inline constexpr std::string_view kRenameCommand = "move";
#else
inline constexpr std::string_view kRenameCommand = "mv";
#endif

// Makes `folder` (UTF-8) the process's current folder.
sys_error change_directory(const std::string& folder);

// How many processors this process may run on (its affinity, where the
// system has one), at least 1.
unsigned processors_to_run_on();

// While it lives, threads the calling thread starts are started with the
// termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and SIGIO blocked,
// which the pass's own thread handles; SIGALRM stays open to them, since it
// wakes a write held on a helper thread. Nothing to do where signals are
// not the way a process is asked to stop (Windows).
class helper_thread_signals {
 public:
  helper_thread_signals();
  ~helper_thread_signals();
  helper_thread_signals(const helper_thread_signals&) = delete;
  helper_thread_signals& operator=(const helper_thread_signals&) = delete;

 private:
  // The caller's own mask, where there is one (a sigset_t).
  alignas(std::max_align_t) unsigned char saved_[128];
};

// Helpers kept for works handed over one after another (the batches of a
// dump), so that no thread is started for each and the caller goes on
// while they run: each work goes to the first helper free, a helper's
// thread being started where none is free and fewer than helpers() run
// (as helper_thread_signals has it); where none can be had at all, or the
// crew has no helpers, the work runs at once in the caller. Each work is
// known by the ticket hand gives it, counted from 0. What a work threw is
// thrown again by the next call of finished or wait_for.
class work_crew {
 public:
  explicit work_crew(std::size_t helpers);
  // Waits for every work handed over.
  ~work_crew();
  work_crew(const work_crew&) = delete;
  work_crew& operator=(const work_crew&) = delete;

  std::size_t helpers() const { return helpers_; }
  std::uint64_t hand(std::function<void()> work);
  // Hands over every one of `works` at once, in order, and answers their
  // tickets: the caller wakes every helper in one call, where a wake-up a
  // work costs it 30 to 50 microseconds each on some machines.
  std::vector<std::uint64_t> hand_all(std::span<std::function<void()>> works);
  // Whether the work of `ticket` has ended.
  bool finished(std::uint64_t ticket);
  // Waits until the work of `ticket` has ended.
  void wait_for(std::uint64_t ticket);

 private:
  struct crew;
  const std::size_t helpers_;
  std::unique_ptr<crew> crew_;
};

// Runs every one of `works` and returns once all have ended: the first in
// the calling thread, the others handed to `crew` in order (with fewer
// helpers than works, the last wait for a helper to be free). An exception
// any of them threw is thrown again once all have ended (the first work's
// first). A crew kept for several runs starts its threads once.
void run_all(std::span<const std::function<void()>> works, work_crew& crew);

// The same on a crew of its own of as many helpers, each on a thread of its
// own where one can be started (one that cannot runs on a helper that has
// a thread, or where none has, in the calling thread).
void run_all(std::span<const std::function<void()>> works);

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_PROCESS_H_
