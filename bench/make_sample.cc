// make_sample: writes a sample KALVENOR.KVR into the current directory.
//
//   make_sample [RECORDS] [--earlier]
//
// RECORDS (default 200) records of invented names and texts, numbered from
// RECORDS down to 1 so that a renumbering pass has something to do.
// --earlier writes the earlier 292-byte layout with 40-byte text fields.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "common/coding.h"
#include "common/data_record.h"

namespace {

struct layout {
  std::size_t record_size;
  std::size_t text_width;
  std::size_t text_offsets[4];
  std::size_t tail_offset;  // tail1; tail2..tail4 follow
};

constexpr layout kCurrent{kvr::kDataRecordSize, 80, {81, 161, 241, 321}, 401};
constexpr layout kEarlier{292, 40, {81, 121, 161, 201}, 241};

void put(std::string& record, std::size_t offset, std::size_t width,
         std::string_view text) {
  const std::size_t length = std::min(text.size(), width - 1);
  record.replace(offset, length, text.substr(0, length));
  record[offset + length] = '\0';
}

std::string make_record(const layout& l, int index, int count) {
  static constexpr std::string_view kNames[] = {
      "Ardent", "Bryony", "Corvin", "Delphine", "Emrys", "Fenwick", "Gorse"};
  std::string record(l.record_size, '\0');
  std::uint8_t number[2];
  kvr::encode_signed16(number, static_cast<std::int16_t>(count - index));
  record[0] = static_cast<char>(number[0]);
  record[1] = static_cast<char>(number[1]);
  const std::string name(kNames[static_cast<std::size_t>(index) % 7]);
  put(record, 2, 14, name);
  put(record, 16, 15, "entry " + std::to_string(index + 1));
  put(record, 31, 25, name + " of the north");
  put(record, 56, 10, "K-" + std::to_string(1000 + index));
  put(record, 66, 15, "class " + std::to_string(index % 5));
  for (std::size_t t = 0; t < 4; ++t) {
    put(record, l.text_offsets[t], l.text_width,
        "Line " + std::to_string(t + 1) + " of the notes on " + name);
  }
  put(record, l.tail_offset, 8, "1994");
  put(record, l.tail_offset + 8, 20, "kept");
  put(record, l.tail_offset + 28, 3, "ok");
  put(record, l.tail_offset + 31, 20, "end of record");
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 200;
  const layout* chosen = &kCurrent;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--earlier") == 0) {
      chosen = &kEarlier;
    } else {
      count = std::atoi(argv[i]);
    }
  }
  if (count < 0 || count > kvr::kMaxRecords) {
    std::cerr << "make_sample: RECORDS must be 0 to 32767\n";
    return 2;
  }
  std::ofstream out("KALVENOR.KVR", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < count; ++i) out << make_record(*chosen, i, count);
  out.close();
  if (!out) {
    std::cerr << "make_sample: cannot write KALVENOR.KVR\n";
    return 1;
  }
  std::cout << "make_sample: wrote " << count << " records ("
            << (chosen == &kCurrent ? "current" : "earlier") << " layout)\n";
  return 0;
}
