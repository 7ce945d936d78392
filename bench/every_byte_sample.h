// A full data file of strings of every byte value, for the benchmarks of
// the text forms.

#ifndef KVR_BENCH_EVERY_BYTE_SAMPLE_H_
#define KVR_BENCH_EVERY_BYTE_SAMPLE_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "format/coding.h"
#include "format/data_record.h"

namespace kvr::bench {

// A full data file whose strings hold every byte value but NUL, each of
// a random length, in place of make_sample's ASCII text.
inline void write_every_byte_sample(const std::filesystem::path& path) {
  std::mt19937 random(7);
  std::string bytes(std::size_t{32767} * kvr::kDataRecordSize, '\0');
  for (std::size_t r = 0; r < 32767; ++r) {
    char* const record = bytes.data() + r * kvr::kDataRecordSize;
    kvr::encode_signed16(reinterpret_cast<std::uint8_t*>(record),
                         static_cast<std::int16_t>(r + 1));
    for (std::size_t f = 1; f < kvr::kDataRecordFields.size(); ++f) {
      const kvr::field& field = kvr::kDataRecordFields[f];
      const std::size_t length = random() % field.width;
      for (std::size_t i = 0; i < length; ++i) {
        record[field.offset + i] = static_cast<char>(1 + random() % 255);
      }
    }
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace kvr::bench

#endif  // KVR_BENCH_EVERY_BYTE_SAMPLE_H_
