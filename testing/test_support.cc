/*
 * Builds input records and folders for the tests and hands results back as byte strings that can
 * be compared whole. A record starts as a zeroed image with its number in the first two bytes;
 * put_string then ends each text with a NUL and passes it to put_bytes, which checks that it fits.
 * Whole files go through read_file and write_file in binary mode, so no line end is translated on
 * the way. Setup that fails throws, while same_bytes answers an assertion result for the calling
 * test to report.
 */
#include "testing/test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "format/coding.h"
#include "format/old_data_record.h"

namespace kvr::testing {
namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("kvr-test-" + std::to_string(random()));
    // create_directory answers false for a name already taken, so another number is drawn and no
    // existing folder is adopted; other errors throw at once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      fs::permissions(path_, fs::perms::owner_all);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder");
}

void scratch_dir::open_to_everyone() const {
  fs::permissions(path_, fs::perms::all);
}

void scratch_dir::let_everyone_through() const {
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec |
                             fs::perms::others_exec);
}

scratch_dir::~scratch_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes(std::istreambuf_iterator<char>(in), {});
}

::testing::AssertionResult same_bytes(const bytes& actual,
                                      const bytes& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Where one content is the start of the other, the offset is the shorter length: "abc" against
  // "abcd" differs at 3.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size()
         << " were expected; first difference at offset " << at;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void put_bytes(std::string& record, const field& f, std::string_view content) {
  // The whole field must lie inside the record, even for short content. The replacement is as long
  // as what it replaces, so the record keeps its size and later fields their offsets; bytes of the
  // field behind the content stay as they were.
  if (content.size() > f.width || f.offset + f.width > record.size()) {
    throw std::invalid_argument("content does not fit the field");
  }
  record.replace(f.offset, content.size(), content);
}

void put_string(std::string& record, const field& f, std::string_view text) {
  // The NUL counts towards the width: a field of 8 bytes takes at most 7 of text, and an eighth
  // makes put_bytes throw.
  std::string terminated(text);
  terminated.push_back('\0');
  put_bytes(record, f, terminated);
}

bytes number_bytes(std::int16_t number) {
  std::uint8_t encoded[2];
  encode_signed16(encoded, number);
  return bytes{static_cast<char>(encoded[0]), static_cast<char>(encoded[1])};
}

bytes data_record_image(std::int16_t number) {
  bytes record(kDataRecordSize, '\0');
  record.replace(0, 2, number_bytes(number));
  return record;
}

bytes old_data_record_image(std::int16_t number) {
  bytes record(kOldDataRecordSize, '\0');
  record.replace(0, 2, number_bytes(number));
  return record;
}

bytes golden_banner(std::string_view title) {
  return bytes(
             "                   "
             "\xBA \xB3  \xD6\xC4\xBF \xBA   \xBA \xB3 \xD6\xC4\xC4 \xD6\xC4"
             "\xBF \xD6\xC4\xBF \xD6\xC4\xBF \n"
             "                   "
             "\xC7\xC4\xC1\xBF \xC7\xC4\xB3 \xBA   \xBA \xB3 \xC7\xC4  \xBA "
             "\xB3 \xBA \xB3 \xC7\xC4\xC1\xBF\n"
             "                   "
             "\xBA  \xB3 \xBA \xB3 \xD3\xC4\xC4 \xD3\xC4\xD9 \xD3\xC4\xC4 "
             "\xBA \xB3 \xD3\xC4\xD9 \xBA  \xB3 ") +
         bytes(title) + "\n" +
         "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
         "\xCD\xCD\xCD\xCD\xCD\xCD\xCD Data file maintenance utility "
         "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
         "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\n";
}

bytes with_platform_line_ends(std::string_view text) {
  bytes out;
  for (const char c : text) {
    if (c == '\n')
      out += kPlatformLineEnd;
    else
      out.push_back(c);
  }
  return out;
}

program_result run_program(const std::vector<std::string>& argv,
                           const fs::path& dir) {
  // The temporary lives until wait() has returned, and its capture folder goes with it; the result
  // holds its own copies of the output.
  return running_program(argv, dir).wait();
}

// Records that CSV and JSON must take care with, then records of random
// bytes (NULs, control bytes and the whole high half among them).
bytes every_character_record(std::int16_t number) {
  bytes record = data_record_image(number);
  // Part 0 holds bytes 1 to 64, part 1 holds 65 to 128, part 2 holds 129 to 192, and part 3 stops
  // at 255 with 63 bytes. Zero is left out because it would end the text. The cast relies on the
  // four text fields having consecutive enumerators.
  for (int part = 0; part < 4; ++part) {
    std::string text;
    for (int b = part * 64 + 1; b <= std::min(255, part * 64 + 64); ++b) {
      text.push_back(static_cast<char>(b));
    }
    put_string(record,
               data_record_field(static_cast<data_field>(
                   static_cast<int>(data_field::text1) + part)),
               text);
  }
  return record;
}

bytes lookalike_record(std::int16_t number) {
  bytes record = data_record_image(number);
  const char* looks[] = {"0042", "1/2", "3-4", "=1+1", "1e5", " 12 ", "TRUE"};
  for (std::size_t i = 0; i < std::size(looks); ++i) {
    // Field 0 is the record number, so the texts start at field 1.
    put_string(record, kDataRecordFields[i + 1], looks[i]);
  }
  return record;
}

bytes with_zeros_behind_nuls(bytes content) {
  // An incomplete record at the end is left untouched.
  for (std::size_t at = 0; at + kDataRecordSize <= content.size();
       at += kDataRecordSize) {
    for (std::size_t i = 1; i < kDataRecordFields.size(); ++i) {
      const field& f = kDataRecordFields[i];
      const std::size_t begin = at + f.offset;
      const std::size_t nul = content.find('\0', begin);
      // The search runs on past the field, so a NUL found in a later field, or none at all (npos),
      // means this field is full and keeps its bytes.
      if (nul >= begin + f.width) continue;
      std::fill(content.begin() + static_cast<std::ptrdiff_t>(nul),
                content.begin() + static_cast<std::ptrdiff_t>(begin + f.width),
                '\0');
    }
  }
  return content;
}

bytes tricky_records(std::span<const field> fields, std::size_t size) {
  const std::vector<std::vector<std::string>> texts = {
      {"a,b", "He said \"no\"", "line1\r\nline2", "cr\ronly", "lf\nonly",
       "tab\tand\\back", "\"", ",", "\x01\x1f\x7f", "\x80\x82\x9b\xe1\xfe",
       "\xb0\xb1\xb2\xdb", "\xff", "{\"k\":1}"},
      {"", "", "", "", "", "", "", "", "", "", "", "", ""},
  };
  // The first record takes the lowest number with the awkward texts, the second the highest with
  // empty ones. The full record has 0xC9 in its number too, which reads as -13879.
  bytes content;
  std::int16_t number = -32768;
  for (const auto& record_texts : texts) {
    bytes record(size, '\0');
    record.replace(0, 2, number_bytes(number));
    number = 32767;
    for (std::size_t i = 0; i < record_texts.size(); ++i) {
      put_string(record, fields[i + 1], record_texts[i]);
    }
    content += record;
  }
  // Every field full, no NUL anywhere.
  content += bytes(size, '\xC9');
  // The fixed seed gives the same records on every run of a build, so a failure can be repeated.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int r = 0; r < 200; ++r) {
    bytes record(size, '\0');
    // About a third of the bytes are forced to zero, so that many fields get a NUL with random
    // bytes behind it.
    for (char& c : record)
      c = static_cast<char>(byte(random) % 3 == 0 ? 0 : byte(random));
    content += record;
  }
  return content;
}

std::map<std::string, bytes> folder_listing(const fs::path& folder) {
  std::map<std::string, bytes> listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // In UTF-8 on every system: a name outside the ANSI code page has
    // no narrow form on Windows.
    const std::u8string name = entry.path().filename().u8string();
    // The map orders entries by name, so two listings compare equal whatever order the system
    // returns them in. Subfolders are not entered: a change inside one does not show.
    listing[std::string(name.begin(), name.end())] =
        entry.is_regular_file() ? read_file(entry.path()) : "(folder)";
  }
  return listing;
}

}  // namespace kvr::testing
