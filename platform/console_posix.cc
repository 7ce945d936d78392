// The console on POSIX systems: a terminal, or standard output redirected.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>  // wcwidth, a POSIX call

#include <array>
#include <climits>
#include <clocale>
#include <csignal>
#include <cwchar>
#include <string>

#include "platform/console_device.h"
#include "platform/io_posix.h"
#include "platform/terminfo_posix.h"

namespace kvr::platform {
namespace {

using posix::open_above_standard;
using posix::terminal_size;
using posix::write_fully;

// The bytes of `glyph` in the locale's character set, where it has it a
// column wide; empty otherwise. A glyph two columns wide (box drawing and
// the square root in East Asian character sets) would widen the banner and
// make the indicator, which steps back one column a glyph, walk across the
// line.
std::string locale_bytes(char32_t glyph) {
  // The user's character set is taken on the first glyph shown, not at
  // every start: a redirected run never needs it.
  static const bool adopted = std::setlocale(LC_CTYPE, "") != nullptr;
  static_cast<void>(adopted);
  std::array<char, MB_LEN_MAX> buffer{};
  std::mbstate_t state{};
  const auto wide = static_cast<wchar_t>(glyph);
  const std::size_t length = std::wcrtomb(buffer.data(), wide, &state);
  if (length == static_cast<std::size_t>(-1) || ::wcwidth(wide) != 1) {
    return {};
  }
  return std::string(buffer.data(), length);
}

void write_error_line(std::string_view line, stop_request stop) {
  write_fully(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(line.data()),
              line.size(), stop);
}

// Whether this process is in the foreground of the terminal open on `fd`.
// A background job (`renumber &`) must not clear the screen of whatever
// runs in the foreground, nor keep drawing its indicator over it. A
// terminal that is not this process's controlling terminal (a pass started
// under setsid, or with no controlling terminal) has no foreground to
// disturb: it is drawn on as a foreground one.
bool in_foreground_of(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground == -1) return errno == ENOTTY;
  return foreground == ::getpgrp();
}

// Standard output on a terminal: glyphs in the terminal's character set,
// every text written at once.
class terminal_console final : public console_device {
 public:
  explicit terminal_console(stop_request stop) : stop_(stop) {}

  void clear_screen() override { clear_controlling_terminal(stop_); }

  bool is_screen() const override { return true; }
  bool in_foreground() const override {
    return in_foreground_of(STDOUT_FILENO);
  }

  // Everything written shows, in the background too: a failure must reach
  // the user (with the terminal's tostop set, the job stops here, as any
  // program does, holding nothing a second pass would wait for).
  void write(std::string_view text) override {
    write_fully(STDOUT_FILENO,
                reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                stop_);
  }

  std::string screen_bytes(char32_t glyph) const override {
    return locale_bytes(glyph);
  }

  void flush() override {}
  void note(std::string_view line) override { write_error_line(line, stop_); }

  // Writes the terminal's clear sequence straight to the terminal, so that a
  // redirected standard output never receives it.
  static void clear_controlling_terminal(stop_request stop) {
    const int tty = open_above_standard("/dev/tty", O_WRONLY | O_NOCTTY);
    if (tty < 0) return;
    if (!in_foreground_of(tty)) {
      ::close(tty);
      return;
    }
    const std::string sequence = terminal_clear_sequence(tty);
    write_fully(tty, reinterpret_cast<const std::uint8_t*>(sequence.data()),
                sequence.size(), stop);
    ::close(tty);
  }

 private:
  stop_request stop_;
};

// Standard output redirected to a file or a pipe: the bytes exactly as
// written, in large blocks.
class redirected_console final : public console_device {
 public:
  explicit redirected_console(stop_request stop) : stop_(stop) {}
  ~redirected_console() override { flush(); }

  void clear_screen() override {
    terminal_console::clear_controlling_terminal(stop_);
  }

  void write(std::string_view text) override {
    pending_ += text;
    if (pending_.size() >= kBlockSize) flush();
  }

  void flush() override {
    write_fully(STDOUT_FILENO,
                reinterpret_cast<const std::uint8_t*>(pending_.data()),
                pending_.size(), stop_);
    pending_.clear();
  }

  void note(std::string_view line) override { write_error_line(line, stop_); }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  stop_request stop_;
  std::string pending_;
};

class standard_output final : public text_output {
 public:
  explicit standard_output(stop_request stop) : stop_(stop) {}
  bool is_screen() const override { return ::isatty(STDOUT_FILENO) == 1; }
  bool screen_size(unsigned* columns, unsigned* rows) const override {
    return terminal_size(STDOUT_FILENO, columns, rows);
  }
  sys_error write(std::string_view utf8_text) override {
    return write_fully(STDOUT_FILENO,
                       reinterpret_cast<const std::uint8_t*>(utf8_text.data()),
                       utf8_text.size(), stop_);
  }

 private:
  stop_request stop_;
};

}  // namespace

std::unique_ptr<text_output> open_standard_output(stop_request stop) {
  std::signal(SIGPIPE, SIG_IGN);
  return std::make_unique<standard_output>(stop);
}

bool is_broken_pipe(sys_error error) { return error.code == EPIPE; }

std::unique_ptr<console_device> open_standard_console(stop_request stop) {
  if (::isatty(STDOUT_FILENO)) {
    return std::make_unique<terminal_console>(stop);
  }
  return std::make_unique<redirected_console>(stop);
}

}  // namespace kvr::platform
