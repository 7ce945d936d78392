#include "load/record_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "format/byte_words.h"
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

// The longest text the quick way reads: more than any field can hold, at
// 80 characters of at most three bytes.
constexpr std::size_t kQuickMost = 256;
// The room its bytes take: one more than the most, and a word beyond.
constexpr std::size_t kQuickOut = kQuickMost + 1 + 8;

// The characters the quick way takes, each in one look: ASCII (not NUL),
// the two-byte characters (U+0080 to U+07FF) and the three-byte ones
// beginning E2 (U+2000 to U+2FFF: the box drawing, the blocks and the
// other signs). `byte` holds the code page 437 byte of each, 0 where code
// page 437 has none: ASCII at its own place, then the two-byte characters
// by their 11 bits, then the three-byte ones by their 12. A character's
// place follows from its first byte's `kind` and the low bits of the two
// bytes after it, with no test of what kind it is.
struct quick_characters {
  // What a first byte tells: the character's length (0: none the quick
  // way takes), and where in `byte` the characters it begins lie, from
  // the six low bits of the next two bytes (below).
  struct kind {
    std::uint16_t from;
    std::uint8_t shift;
    std::uint8_t length;
  };
  static constexpr std::uint16_t kTwoFrom = 0x80;
  static constexpr std::uint16_t kThreeFrom = kTwoFrom + 0x800;

  quick_characters() {
    // An ASCII byte is its own place, its next bytes shifted out; a
    // two-byte character's place is given by its first byte's five bits
    // and the next byte's six; one beginning E2 by the next two's twelve.
    // Every other first byte finds byte 0.
    for (unsigned lead = 0; lead < 256; ++lead) of[lead] = {0, 12, 0};
    for (unsigned lead = 0x01; lead < 0x80; ++lead) {
      of[lead] = {static_cast<std::uint16_t>(lead), 12, 1};
    }
    for (unsigned lead = 0xC2; lead <= 0xDF; ++lead) {
      of[lead] = {static_cast<std::uint16_t>(kTwoFrom + ((lead & 0x1F) << 6)),
                  6, 2};
    }
    of[0xE2] = {kThreeFrom, 0, 3};
    for (char32_t c = 1; c < 0x80; ++c) byte[c] = static_cast<std::uint8_t>(c);
    for (char32_t c = 0x80; c < 0x800; ++c) {
      byte[kTwoFrom + c] =
          static_cast<std::uint8_t>(std::max(unicode_to_cp437(c), 0));
    }
    for (char32_t c = 0; c < 0x1000; ++c) {
      byte[kThreeFrom + c] =
          static_cast<std::uint8_t>(std::max(unicode_to_cp437(0x2000 + c), 0));
    }
  }

  // Where the character of first byte `lead` lies in `byte`, the next two
  // bytes' six low bits being `next` (twelve bits).
  std::size_t place(unsigned lead, unsigned next) const {
    const kind& k = of[lead];
    return k.from + (next >> k.shift);
  }

  std::array<kind, 256> of{};
  std::array<std::uint8_t, kThreeFrom + 0x1000> byte{};
};
const quick_characters kQuick;

// The code page 437 bytes of `text` into `out` (room for kQuickOut),
// and how many, where every character of it is one of kQuick's: no branch
// taken per character, so that a random mix of lengths costs no more than
// one of them. Nothing where any is not (the long way tells what is
// wrong).
std::optional<std::size_t> quick_field(std::string_view text,
                                       std::uint8_t* out) {
  const std::size_t size = text.size();
  if (size > kQuickMost) return std::nullopt;
  // The text, then bytes of 1 to read past its end without a test; and
  // each byte's six low bits, as a continuation gives them.
  std::uint8_t bytes[kQuickMost + 16];
  std::uint8_t sixes[kQuickMost + 16];
  std::memcpy(bytes, text.data(), size);
  std::memset(bytes + size, 1, 16);
  // Bit i of `starts`: byte i begins a character (it is no 10xxxxxx);
  // the bit after the last byte stands for the end.
  std::uint64_t starts[kQuickMost / 64 + 1] = {};
  std::uint64_t high = 0;
  std::uint64_t zero = 0;
  // Every byte read below is written: the sixes up to two past the end,
  // where the end bit reads as one more character.
  for (std::size_t at = 0; at <= size + 2; at += 8) {
    const std::uint64_t word = decode_fixed64(bytes + at);
    high |= word;
    zero |= bytes_equal(word, 0);
    encode_fixed64(sixes + at, word & every_byte(0x3F));
    starts[at / 64] |= (~top_bits(utf8_continuations(word)) & 0xFF)
                       << (at % 64);
  }
  if (((high | zero) & every_byte(0x80)) == 0) {  // ASCII without a NUL
    std::memcpy(out, bytes, size);
    return size;
  }
  const std::uint64_t end_bit = std::uint64_t{1} << (size % 64);
  starts[size / 64] = (starts[size / 64] & (end_bit - 1)) | end_bit;
  // Each character must start where the one before it ends, the end bit
  // included (it reads as one more character, taken off below), and have
  // a byte: none of `out` may be 0.
  std::size_t count = 0;
  std::size_t expected = 0;
  std::uint64_t bad = 0;
  for (std::size_t word = 0; word <= size / 64; ++word) {
    for (std::uint64_t left = starts[word]; left != 0; left &= left - 1) {
      const std::size_t at =
          word * 64 + static_cast<std::size_t>(std::countr_zero(left));
      const unsigned lead = bytes[at];
      bad |= at ^ expected;
      expected = at + kQuick.of[lead].length;
      const unsigned next = (unsigned{sixes[at + 1]} << 6) | sixes[at + 2];
      out[count++] = kQuick.byte[kQuick.place(lead, next)];
    }
  }
  std::memset(out + count, 1, 8);
  for (std::size_t at = 0; at < count; at += 8) {
    bad |= bytes_equal(decode_fixed64(out + at), 0);
  }
  if (bad != 0) return std::nullopt;
  return count - 1;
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
  std::uint8_t quick[kQuickOut];
  if (const auto count = quick_field(text, quick); count && *count <= f.width) {
    std::memcpy(record_.data() + f.offset, quick, *count);
    return;
  }
  // The long way, a character at a time, to tell what is wrong.
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t size = decode_utf8(text, at, &c);
    if (size == 0) {
      error(line, f.name,
            "is not UTF-8: byte " +
                hex_byte(static_cast<std::uint8_t>(text[at])) + " at byte " +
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
      const int control = control_byte_of_glyph(c);
      error(
          line, f.name,
          shown(c, character) + " has no code page 437 character" +
              (control < 0 ? std::string()
                           : "; it is the glyph a DOS screen shows for the "
                             "byte " +
                                 hex_byte(static_cast<std::uint8_t>(control)) +
                                 ", which --spreadsheet takes as that byte"));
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

std::string_view glyphs_as_bytes(std::string_view cell, std::string& scratch) {
  // Every glyph is U+00A7, U+00B6 or in U+2000 to U+2FFF: led by C2 or E2.
  if (cell.find_first_of("\xC2\xE2") == std::string_view::npos) return cell;
  scratch.clear();
  for (std::size_t at = 0; at < cell.size();) {
    char32_t c = 0;
    const std::size_t size = decode_utf8(cell, at, &c);
    if (size == 0) return cell;  // told as not UTF-8 when it is read
    const int byte = control_byte_of_glyph(c);
    if (byte >= 0) {
      scratch.push_back(static_cast<char>(byte));
    } else {
      scratch.append(cell.substr(at, size));
    }
    at += size;
  }
  return scratch;
}

}  // namespace kvr::load
