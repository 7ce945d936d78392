// What the utilities show on the console: the cleared screen, the banner, the
// turning progress indicator and the messages. All text is code page 437,
// with '\n' as the line end; a screen is given it as its glyphs.

#ifndef KVR_CLI_CONSOLE_H_
#define KVR_CLI_CONSOLE_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pass/events.h"
#include "platform/console_device.h"
#include "platform/status.h"

namespace kvr {

// The glyphs that replace the last three characters of the progress line.
inline constexpr std::string_view kTicks = "\b\b\b\xFB\xFB\xFB";
inline constexpr std::string_view kShades = "\b\b\b\xB0\xB1\xB2";
inline constexpr std::string_view kArrows = "\b\b\b\xAF\xAF\xAF";

// The glyph string written for the n-th record (n >= 1): ticks for odd n,
// shades for even n with n mod 3 = 1, arrows otherwise; a six-record cycle.
std::string_view progress_glyphs(long n);

// The four banner lines: the block letters, the program's title ("Renumber
// V1.10" for `name` "Renumber") at the end of line 3, and an 80-column rule
// with a notice.
std::string banner_text(std::string_view name);

// The progress line for `verb` ("Renumbering"): a message's bullet, the
// verb and three dots, with no line end.
std::string progress_line(std::string_view verb);

// The one message that reports `outcome`; a completed pass gives the
// completion message.
std::string outcome_message(const status& outcome);

// How often a progress indicator on a screen is drawn at most: about a
// frame of a 60 Hz display.
inline constexpr std::chrono::milliseconds kFrameInterval{16};

// What a console shows:
// - full: the cleared screen, the banner, the indicator and the message on
//   standard output, the details on standard error;
// - plain: lines only on standard output, with no clear, banner or
//   indicator (a dry run's), the details on standard error;
// - lines: nothing on standard output, every line on standard error (a
//   program that is no DOS program: kvr-load);
// - quiet: nothing on standard output, and on a failure one line on
//   standard error, the most telling one; on a success, only warnings.
enum class console_mode : std::uint8_t { full, plain, lines, quiet };

// The console is what the tools show a pass's events on.
class console final : public pass_events {
 public:
  // `program` names the program in the lines it writes to standard error.
  explicit console(platform::console_device& device,
                   std::string_view program = "kvr",
                   console_mode mode = console_mode::full)
      : device_(device), program_(program), mode_(mode) {}

  void clear_screen() {
    if (mode_ == console_mode::full) device_.clear_screen();
  }
  void show_banner(std::string_view name);
  void begin_progress(std::string_view verb);
  void step_progress(long n);
  // Writes the one message for `outcome` (none for an interrupted pass),
  // and its detail, if any, as a line on standard error. Kept quiet, a
  // failure is one line: its detail where it has one (which names the step
  // and the file), else its message; the notes before it are left out.
  void report(const status& outcome);
  // Writes "program: `text`" as a line on standard error: a warning or a
  // reason. Kept quiet, notes wait for the outcome: a failure's own line
  // then stands alone.
  void note(std::string_view text);
  // What a finished run did, as a line on standard error; nothing when
  // kept quiet.
  void inform(std::string_view text);
  // Writes `line` and a line end to standard output (to standard error as
  // a note in lines mode), but in quiet mode.
  void say(std::string_view line);
  // Writes "program: `text`" as a line on standard error at once, in every
  // mode: a tool's own line (a refusal, a bad row, a failure to write).
  void tell(std::string_view text);
  // Writes `text` as a line on standard error at once, as it is (a pointer
  // to --help under a tool's own line).
  void tell_line(std::string_view text);

  // A pass's events, as the tools have always shown them.
  void began(std::string_view title) override {
    clear_screen();
    show_banner(title);
  }
  void writing_began(std::string_view verb) override { begin_progress(verb); }
  void record_written(long n) override { step_progress(n); }
  void noted(std::string_view text) override { note(text); }
  void did(std::string_view text) override { inform(text); }
  void would_do(std::string_view line) override { say(line); }
  void ended(const status& outcome) override { report(outcome); }

 private:
  // Writes code page 437 `text` as the device takes it: on a screen each
  // character as the screen shows it (its ASCII stand-in where the screen
  // cannot), elsewhere the bytes themselves.
  void show(std::string_view text);
  // Draws the indicator's latest state if a frame of it was skipped, so that
  // the screen shows what drawing every record would have shown.
  void draw_skipped_frame();

  platform::console_device& device_;
  std::string program_;
  console_mode mode_;
  std::vector<std::string> held_notes_;  // kept quiet, until the outcome
  // How the screen shows each byte from 0x80 on, once asked.
  std::array<std::string, 128> screen_glyphs_;
  bool reported_ = false;
  std::string_view skipped_glyphs_;  // the latest glyphs not drawn, if any
  std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace kvr

#endif  // KVR_CLI_CONSOLE_H_
