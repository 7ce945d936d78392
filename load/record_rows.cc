#include "load/record_rows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "format/coding.h"
#include "format/cp437.h"
#include "format/utf8.h"

namespace kvr::load {
namespace {

// The record number: a whole number from -32768 to 32767, as text.
std::optional<std::int16_t> parse_number(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const std::size_t digits_from = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits_from || text.size() > digits_from + 6) return {};
  for (std::size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return {};
  }
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < -32768 || value > 32767) {
    return {};
  }
  return static_cast<std::int16_t>(value);
}

// The code page 437 byte of each character written in UTF-8 as two bytes
// (U+0080 to U+07FF), or as three beginning E2 (U+2000 to U+2FFF: the
// box drawing, the blocks and the other signs): 0 where code page 437 has
// none. Made once, so that a character of either kind takes one look.
struct multibyte_tables {
  multibyte_tables() {
    for (char32_t c = 0x80; c < 0x800; ++c) {
      two[c] = static_cast<std::uint8_t>(std::max(unicode_to_cp437(c), 0));
    }
    for (char32_t c = 0; c < 0x1000; ++c) {
      three_e2[c] =
          static_cast<std::uint8_t>(std::max(unicode_to_cp437(0x2000 + c), 0));
    }
  }
  std::array<std::uint8_t, 0x800> two{};
  std::array<std::uint8_t, 0x1000> three_e2{};
};
const multibyte_tables kMultibyte;

// The code page 437 byte of the character at `at` where it is one of the
// tables' and code page 437 has it, with its length in `*size`; 0 where
// the character must take the long way (which also tells what is wrong).
std::uint8_t quick_byte(std::string_view text, std::size_t at,
                        std::size_t* size) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0xC2 && lead <= 0xDF && at + 1 < text.size()) {
    const auto second = static_cast<unsigned char>(text[at + 1]);
    if (!is_utf8_continuation(second)) return 0;
    *size = 2;
    return kMultibyte.two[((lead & 0x1Fu) << 6) | (second & 0x3Fu)];
  }
  if (lead == 0xE2 && at + 2 < text.size()) {
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    if (!is_utf8_continuation(second) || !is_utf8_continuation(third)) return 0;
    *size = 3;
    return kMultibyte.three_e2[((second & 0x3Fu) << 6) | (third & 0x3Fu)];
  }
  return 0;
}

}  // namespace

std::string shown(char32_t c, std::string_view utf8) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  if (c < 0x20 || c == 0x7F) return code;
  return "'" + std::string(utf8) + "' (" + code + ")";
}

std::string quoted(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  if (value.size() <= kShown) {
    out += value;
  } else {
    std::size_t cut = kShown;
    // Never in the middle of a character.
    while (cut > 0 &&
           is_utf8_continuation(static_cast<unsigned char>(value[cut]))) {
      --cut;
    }
    out += value.substr(0, cut);
    out += "...";
  }
  return out + "'";
}

void record_rows::error(long line, std::string_view column,
                        std::string reason) {
  ++out_->error_count;
  row_failed_ = true;
  if (out_->errors.size() < kErrorsKept) {
    out_->errors.push_back({line, std::string(column), std::move(reason)});
  }
}

bool record_rows::end_row(long line) {
  if (row_failed_) return true;
  if (out_->records.size() == static_cast<std::size_t>(kMaxRecords)) {
    error(line, "",
          "more than " + std::to_string(kMaxRecords) +
              " records: a data file holds no more");
    return false;
  }
  out_->records.push_back(record_);
  return true;
}

void record_rows::put_column(long line, std::size_t column,
                             std::string_view text) {
  const field& f = kDataRecordFields[column];
  if (column == 0) {
    const auto number = parse_number(text);
    if (!number) {
      error(line, f.name,
            quoted(text) + " is not a whole number from -32768 to 32767");
      return;
    }
    encode_signed16(record_.data(), *number);
    return;
  }
  put_string(line, f, text);
}

void record_rows::put_string(long line, const field& f, std::string_view text) {
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size();) {
    // ASCII other than NUL is its own byte: the commonest case, quickly.
    const auto first = static_cast<unsigned char>(text[at]);
    if (first != 0 && first < 0x80) {
      if (length < f.width) record_[f.offset + length] = first;
      ++length;
      ++at;
      continue;
    }
    std::size_t quick_size = 0;
    if (const std::uint8_t byte = quick_byte(text, at, &quick_size);
        byte != 0) {
      if (length < f.width) record_[f.offset + length] = byte;
      ++length;
      at += quick_size;
      continue;
    }
    char32_t c = 0;
    const std::size_t size = decode_utf8(text, at, &c);
    if (size == 0) {
      char byte[8];
      std::snprintf(
          byte, sizeof byte, "0x%02X",
          static_cast<unsigned>(static_cast<unsigned char>(text[at])));
      error(line, f.name,
            std::string("is not UTF-8: byte ") + byte + " at byte " +
                std::to_string(at + 1) + " of the field");
      return;
    }
    const std::string_view character = text.substr(at, size);
    at += size;
    if (c == 0) {
      error(line, f.name, "holds U+0000, which no field can hold");
      return;
    }
    const int byte = unicode_to_cp437(c);
    if (byte < 0) {
      error(line, f.name,
            shown(c, character) + " has no code page 437 character");
      return;
    }
    if (length < f.width) {
      record_[f.offset + length] = static_cast<std::uint8_t>(byte);
    }
    ++length;
  }
  if (length > f.width) {
    error(line, f.name,
          quoted(text) + " is " + std::to_string(length) +
              " characters long; " + std::string(f.name) + " holds " +
              std::to_string(f.width));
  }
}

}  // namespace kvr::load
