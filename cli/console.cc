#include "cli/console.h"

#include <array>
#include <cassert>
#include <utility>

#include "cli/program_info.h"
#include "cli/shown_text.h"
#include "format/cp437.h"
#include "format/utf8.h"

namespace kvr {
namespace {

constexpr std::size_t kScreenColumns = 80;
constexpr std::string_view kBannerIndent = "                   ";  // 19 columns
constexpr std::size_t kRuleLead = 22;
constexpr std::string_view kNotice = " Data file maintenance utility ";
constexpr char kRule = '\xCD';

// KALVENOR in three rows of box-drawing glyphs, one blank column between
// letters: double strokes for left-hand verticals, single strokes elsewhere.
constexpr std::array<std::string_view, 3> kLetterRows = {{
    // K           A              L              V
    "\xBA \xB3  \xD6\xC4\xBF \xBA   \xBA \xB3 "
    // E               N              O              R
    "\xD6\xC4\xC4 \xD6\xC4\xBF \xD6\xC4\xBF \xD6\xC4\xBF ",
    "\xC7\xC4\xC1\xBF \xC7\xC4\xB3 \xBA   \xBA \xB3 "
    "\xC7\xC4  \xBA \xB3 \xBA \xB3 \xC7\xC4\xC1\xBF",
    "\xBA  \xB3 \xBA \xB3 \xD3\xC4\xC4 \xD3\xC4\xD9 "
    "\xD3\xC4\xC4 \xBA \xB3 \xD3\xC4\xD9 \xBA  \xB3",
}};

std::string rule_line() {
  std::string line(kRuleLead, kRule);
  line += kNotice;
  line.append(kScreenColumns - line.size(), kRule);
  line += '\n';
  return line;
}

constexpr std::string_view kBullet = "\n \xFE ";
constexpr std::string_view kMessageEnd = " .. \n";

// The system's reason (UTF-8) as the DOS message shows it, in code page
// 437: a character it lacks as '?'; bytes that are no UTF-8 (a system text
// in another character set) as they are.
std::string as_cp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(text, at, &c);
    if (length == 0) {
      out += text[at++];
      continue;
    }
    const int byte = unicode_to_cp437(c);
    out += byte < 0 ? '?' : static_cast<char>(byte);
    at += length;
  }
  return out;
}

std::string_view message_subject(failure what) {
  switch (what) {
    case failure::none:
      // "Converation" is the original program's own spelling, kept on
      // purpose: users and their scripts know the message by it.
      return "Converation Completed..";
    case failure::data_missing:
      return "KALVENOR.KVR missing";
    case failure::temp_not_created:
      return "KALVENOR.TMP cannot be created";
    case failure::data_in_use:
      return "KALVENOR.KVR is in use";
    case failure::data_unreadable:
      return "KALVENOR.KVR cannot be read";
    case failure::too_many_records:
      return "KALVENOR.KVR holds more than 32767 records";
    case failure::input_refused:
      return "";  // the profile's own text, carried by the status
    case failure::temp_unwritable:
      return "KALVENOR.TMP cannot be written";
    case failure::out_of_memory:
      // Said as users have long known it: the records could not be written
      // out, for want of memory (the reason tells).
      return "KALVENOR.TMP cannot be written";
    case failure::data_not_replaced:
      return "KALVENOR.KVR cannot be replaced";
    case failure::data_changed:
      return "KALVENOR.KVR was changed during the pass";
    case failure::backup_unwritable:
      return "KALVENOR.BAK cannot be written";
    case failure::numbered_backup_unwritable:
      return "the numbered backup cannot be written";
    case failure::interrupted:
      return "";
  }
  return "";
}

}  // namespace

std::string_view progress_glyphs(long n) {
  assert(n >= 1);
  if (n % 2 == 1) return kTicks;
  if (n % 3 == 1) return kShades;
  return kArrows;
}

std::string banner_text(std::string_view name) {
  std::string title(name);
  title += " V";
  title += kVersion;
  std::string text;
  for (std::size_t row = 0; row < kLetterRows.size(); ++row) {
    text += kBannerIndent;
    text += kLetterRows[row];
    if (row + 1 == kLetterRows.size()) {
      text += ' ';
      text += title;
    }
    text += '\n';
  }
  text += rule_line();
  return text;
}

std::string progress_line(std::string_view verb) {
  std::string line(kBullet);
  line += verb;
  line += " ...";
  return line;
}

std::string outcome_message(const status& outcome) {
  // The process ends by the user's own signal, which says enough.
  if (outcome.what() == failure::interrupted) return {};
  std::string text(kBullet);
  if (outcome.what() == failure::input_refused) {
    text += outcome.reason();
    text += kMessageEnd;
    return text;
  }
  text += message_subject(outcome.what());
  // The completion message ends in its own "..", with no space before it.
  if (outcome.what() == failure::none) {
    text += " \n";
    return text;
  }
  // The missing message is fixed: it never carries a reason.
  if (!outcome.reason().empty() && outcome.what() != failure::data_missing) {
    text += " (";
    text += as_cp437(outcome.reason());
    text += ')';
  }
  text += kMessageEnd;
  return text;
}

void console::show(std::string_view text) {
  if (!device_.is_screen()) {
    device_.write(text);
    return;
  }
  if (screen_glyphs_.front().empty()) {
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      const auto b = static_cast<std::uint8_t>(byte);
      std::string shown = device_.screen_bytes(cp437_to_unicode(b));
      if (shown.empty()) shown = std::string(1, ascii_stand_in(b));
      screen_glyphs_[byte - 0x80] = std::move(shown);
    }
  }
  std::string shown;
  shown.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      shown.push_back(c);
    } else {
      shown += screen_glyphs_[byte - 0x80];
    }
  }
  device_.write(shown);
}

void console::show_banner(std::string_view name) {
  if (mode_ == console_mode::full) show(banner_text(name));
}

void console::begin_progress(std::string_view verb) {
  if (mode_ == console_mode::full) show(progress_line(verb));
}

// Each glyph string steps back over the last three characters and writes
// three new ones, so on a screen the latest string alone shows the same as
// all of them in turn.
void console::step_progress(long n) {
  if (mode_ != console_mode::full) return;
  const std::string_view glyphs = progress_glyphs(n);
  if (device_.is_screen()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_frame_ < kFrameInterval) {
      skipped_glyphs_ = glyphs;
      return;
    }
    last_frame_ = now;
    // A job in the background leaves the line as it is, three dots.
    if (!device_.in_foreground()) {
      skipped_glyphs_ = {};
      return;
    }
  }
  skipped_glyphs_ = {};
  show(glyphs);
}

void console::draw_skipped_frame() {
  if (skipped_glyphs_.empty() || !device_.in_foreground()) return;
  show(skipped_glyphs_);
  skipped_glyphs_ = {};
}

namespace {

// The message for a failed `outcome` as a plain line: without its bullet
// and dots.
std::string message_line(const status& outcome) {
  const std::string text = outcome_message(outcome);
  return text.substr(kBullet.size(),
                     text.size() - kBullet.size() - kMessageEnd.size());
}

}  // namespace

void console::report(const status& outcome) {
  reported_ = true;
  const bool failed =
      !outcome.is_ok() && outcome.what() != failure::interrupted;
  if (mode_ == console_mode::quiet || mode_ == console_mode::lines) {
    // A failure's own line stands alone when kept quiet; the notes held
    // back for it go out on a success.
    const std::vector<std::string> held = std::exchange(held_notes_, {});
    if (failed) {
      note(outcome.detail().empty() ? message_line(outcome) : outcome.detail());
      return;
    }
    for (const std::string& line : held) device_.note(line);
    if (!outcome.detail().empty()) note(outcome.detail());
    return;
  }
  if (mode_ == console_mode::full) {
    draw_skipped_frame();
    show(outcome_message(outcome));
    device_.flush();
  } else if (failed) {
    say(message_line(outcome));
  }
  if (!outcome.detail().empty()) note(outcome.detail());
}

void console::say(std::string_view line) {
  if (mode_ == console_mode::quiet) return;
  if (mode_ == console_mode::lines) {
    note(line);
    return;
  }
  std::string text(line);
  text += '\n';
  show(text);
  device_.flush();
}

void console::inform(std::string_view text) {
  if (mode_ != console_mode::quiet) note(text);
}

void console::tell(std::string_view text) {
  std::string line = program_;
  line += ": ";
  line += escaped_for_terminal(text);
  line += '\n';
  device_.note(line);
}

void console::tell_line(std::string_view text) {
  std::string line = escaped_for_terminal(text);
  line += '\n';
  device_.note(line);
}

void console::note(std::string_view text) {
  std::string line = program_;
  line += ": ";
  line += escaped_for_terminal(text);
  line += '\n';
  if (mode_ == console_mode::quiet && !reported_) {
    held_notes_.push_back(std::move(line));
    return;
  }
  device_.note(line);
}

}  // namespace kvr
