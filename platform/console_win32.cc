// The console on Windows: a console window, or standard output redirected.

#include <memory>
#include <string>

#include "platform/console_device.h"
#include "platform/io_win32.h"

namespace kvr::platform {
namespace {

using win32::last_error;
using win32::utf8_name;
using win32::wide_name;
using win32::write_fully;

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n')
      out += "\r\n";
    else
      out.push_back(c);
  }
  return out;
}

// The process's standard output: a console, or a file or pipe.
class windows_console final : public console_device {
 public:
  windows_console() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    on_console_ = usable() && ::GetConsoleMode(out_, &mode);
  }
  ~windows_console() override { flush(); }

  bool is_screen() const override { return on_console_; }

  // The console shows every character: it takes them as UTF-8.
  std::string screen_bytes(char32_t glyph) const override {
    return utf8_name(std::wstring(1, static_cast<wchar_t>(glyph)));
  }

  // Clears the console itself, which stays reachable as CONOUT$ when
  // standard output is redirected; does nothing without a console.
  void clear_screen() override {
    const HANDLE console = ::CreateFileW(
        L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(console, &info)) {
      const DWORD cells =
          static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      const COORD home{0, 0};
      DWORD written = 0;
      ::FillConsoleOutputCharacterW(console, L' ', cells, home, &written);
      ::FillConsoleOutputAttribute(console, info.wAttributes, cells, home,
                                   &written);
      ::SetConsoleCursorPosition(console, home);
    }
    ::CloseHandle(console);
  }

  // On a console the text is UTF-8 (screen_bytes), shown as the characters
  // themselves whatever code page the console uses, and at once; redirected
  // output receives the bytes with CR LF line ends, in large blocks.
  void write(std::string_view text) override {
    if (!usable()) return;
    if (on_console_) {
      const std::wstring wide = wide_name(with_crlf(text));
      DWORD written = 0;
      ::WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
      return;
    }
    pending_ += with_crlf(text);
    if (pending_.size() >= kBlockSize) flush();
  }

  // Standard error takes the line (UTF-8) with a Windows line end: on a
  // console as UTF-16, so that a name outside the console's code page
  // shows as itself; to a file or a pipe as its UTF-8 bytes.
  void note(std::string_view line) override {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    const std::string text = with_crlf(line);
    DWORD mode = 0;
    if (::GetConsoleMode(error, &mode)) {
      const std::wstring wide = wide_name(text);
      DWORD written = 0;
      ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
      return;
    }
    write_fully(error, reinterpret_cast<const std::uint8_t*>(text.data()),
                text.size());
  }

  void flush() override {
    if (!usable() || pending_.empty()) return;
    write_fully(out_, reinterpret_cast<const std::uint8_t*>(pending_.data()),
                pending_.size());
    pending_.clear();
  }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
  bool usable() const {
    return out_ != nullptr && out_ != INVALID_HANDLE_VALUE;
  }

  HANDLE out_;
  bool on_console_ = false;
  std::string pending_;
};

// Standard output for UTF-8 text: on a console shown as the characters
// themselves, whatever code page the console uses; to a file or a pipe, the
// bytes as they are (no CR added).
class standard_output final : public text_output {
 public:
  standard_output() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    on_console_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE &&
                  ::GetConsoleMode(out_, &mode);
  }

  bool is_screen() const override { return on_console_; }
  bool screen_size(unsigned* columns, unsigned* rows) const override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!on_console_ || !::GetConsoleScreenBufferInfo(out_, &info)) {
      return false;
    }
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (width <= 0 || height <= 0) return false;
    *columns = static_cast<unsigned>(width);
    *rows = static_cast<unsigned>(height);
    return true;
  }

  // A missing standard output is no place the text went: an error.
  sys_error write(std::string_view utf8_text) override {
    if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) {
      return sys_error{ERROR_INVALID_HANDLE};
    }
    if (!on_console_) {
      return write_fully(
          out_, reinterpret_cast<const std::uint8_t*>(utf8_text.data()),
          utf8_text.size());
    }
    const std::wstring wide = wide_name(utf8_text);
    DWORD written = 0;
    if (!::WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()),
                         &written, nullptr)) {
      return last_error();
    }
    return {};
  }

 private:
  HANDLE out_;
  bool on_console_ = false;
};

}  // namespace

// A write that blocks is cancelled by the control handler itself
// (process_win32.cc), so `stop` is not looked at here.
std::unique_ptr<text_output> open_standard_output(stop_request) {
  return std::make_unique<standard_output>();
}

// A reader that went away shows as any of these, Wine's among them.
bool is_broken_pipe(sys_error error) {
  return error.code == ERROR_BROKEN_PIPE || error.code == ERROR_NO_DATA ||
         error.code == ERROR_PIPE_NOT_CONNECTED;
}

std::unique_ptr<console_device> open_standard_console(stop_request) {
  return std::make_unique<windows_console>();
}

}  // namespace kvr::platform
