// What the utilities show on the console: the cleared screen, the banner, the
// turning progress indicator and the messages. All text is code page 437,
// with '\n' as the line end.

#ifndef KVR_CLI_CONSOLE_H_
#define KVR_CLI_CONSOLE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// What a console shows on standard output: everything; nothing at all
// (failures go to standard error, one line each); or plain lines only,
// with no clear, banner or indicator (a dry run's).
enum class console_mode : std::uint8_t { full, quiet, plain };

class console {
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
  // and its detail, if any, as a line on standard error.
  void report(const status& outcome);
  // Writes "program: `text`" as a line on standard error.
  void note(std::string_view text);
  // Writes `line` and a line end to standard output, but in quiet mode.
  void say(std::string_view line);
  // Whether nothing but failures is shown, one line each.
  bool quiet() const { return mode_ == console_mode::quiet; }

 private:
  // Draws the indicator's latest state if a frame of it was skipped, so that
  // the screen shows what drawing every record would have shown.
  void draw_skipped_frame();

  platform::console_device& device_;
  std::string program_;
  console_mode mode_;
  std::string_view skipped_glyphs_;  // the latest glyphs not drawn, if any
  std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace kvr

#endif  // KVR_CLI_CONSOLE_H_
