// make_sample: writes a sample KALVENOR.KVR into the current directory.
//
//   make_sample [RECORDS] [--earlier]
//
// RECORDS (default 200) records of invented names and texts, numbered from
// RECORDS down to 1 so that a renumbering pass has something to do.
// --earlier writes the earlier 292-byte layout with 40-byte text fields.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "format/coding.h"
#include "format/data_record.h"
#include "format/old_data_record.h"

namespace {

// Puts `text` (cut to fit) and a NUL at the start of field `f`.
void put(std::string& record, const kvr::field& f, std::string_view text) {
  const std::size_t length = std::min(text.size(), f.width - 1);
  record.replace(f.offset, length, text.substr(0, length));
  record[f.offset + length] = '\0';
}

// Record `index` of `count`, numbered count - index, in the layout of
// `fields` (the number first, then lead1 ... tail4).
std::string make_record(std::span<const kvr::field> fields,
                        std::size_t record_size, int index, int count) {
  static constexpr std::string_view kNames[] = {
      "Ardent", "Bryony", "Corvin", "Delphine", "Emrys", "Fenwick", "Gorse"};
  std::string record(record_size, '\0');
  std::uint8_t number[2];
  kvr::encode_signed16(number, static_cast<std::int16_t>(count - index));
  record[0] = static_cast<char>(number[0]);
  record[1] = static_cast<char>(number[1]);
  const std::string name(kNames[static_cast<std::size_t>(index) % 7]);
  const std::string texts[] = {
      name,
      "entry " + std::to_string(index + 1),
      name + " of the north",
      "K-" + std::to_string(1000 + index),
      "class " + std::to_string(index % 5),
      "Line 1 of the notes on " + name,
      "Line 2 of the notes on " + name,
      "Line 3 of the notes on " + name,
      "Line 4 of the notes on " + name,
      "1994",
      "kept",
      "ok",
      "end of record",
  };
  static_assert(std::size(texts) + 1 == kvr::kDataRecordFields.size());
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    put(record, fields[i + 1], texts[i]);
  }
  return record;
}

}  // namespace

constexpr const char* kUsage =
    "Usage: make_sample [RECORDS] [--earlier]\n\n"
    "Writes a sample KALVENOR.KVR into the current folder: RECORDS (default "
    "200,\n"
    "at most 32767) records of invented names and texts, numbered from "
    "RECORDS\n"
    "down to 1. --earlier writes the earlier 292-byte layout.\n";

// Whether `text` is a whole number written in decimal digits.
bool is_number(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

int main(int argc, char** argv) {
  int count = 200;
  bool earlier = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--earlier") == 0) {
      earlier = true;
    } else if (std::strcmp(argv[i], "--help") == 0 ||
               std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    } else if (is_number(argv[i]) && std::strlen(argv[i]) <= 5) {
      count = std::atoi(argv[i]);
    } else {
      std::cerr << "make_sample: unknown argument '" << argv[i]
                << "'\nTry 'make_sample --help'.\n";
      return 2;
    }
  }
  if (count < 0 || count > kvr::kMaxRecords) {
    std::cerr << "make_sample: RECORDS must be 0 to 32767\n";
    return 2;
  }
  std::ofstream out("KALVENOR.KVR", std::ios::binary | std::ios::trunc);
  const std::span<const kvr::field> fields =
      earlier ? std::span<const kvr::field>(kvr::kOldDataRecordFields)
              : std::span<const kvr::field>(kvr::kDataRecordFields);
  const std::size_t record_size =
      earlier ? kvr::kOldDataRecordSize : kvr::kDataRecordSize;
  for (int i = 0; i < count; ++i) {
    out << make_record(fields, record_size, i, count);
  }
  out.close();
  if (!out) {
    std::cerr << "make_sample: cannot write KALVENOR.KVR\n";
    return 1;
  }
  std::cout << "make_sample: wrote " << count << " records ("
            << (earlier ? "earlier" : "current") << " layout)\n";
  return 0;
}
