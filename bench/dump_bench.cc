// dump_bench: how kvr-dump compares with the plain conversion of the same
// bytes from code page 437 into UTF-8.
//
// In a scratch folder, over several rounds, times kvr-dump (CSV, then JSON
// Lines) over a full 32767-record file from make_sample against
// `iconv -f CP437 -t UTF-8` over the same file, all with standard output to
// a file. Prints the medians, the ratios and kvr-dump's peak memory.

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;
using kvr::bench::make_scratch_dir;
using kvr::bench::median;
using kvr::bench::run_in;
using kvr::bench::seconds_for;

constexpr int kRounds = 11;

}  // namespace

int main() {
  const fs::path dir = make_scratch_dir();
  run_in(dir, KVR_MAKE_SAMPLE_PATH, {"32767"});
  const std::string data = (dir / "KALVENOR.KVR").string();

  long peak_kib = 0;
  std::vector<double> csv_rounds;
  std::vector<double> json_rounds;
  std::vector<double> iconv_rounds;
  for (int round = 0; round < kRounds; ++round) {
    csv_rounds.push_back(seconds_for(
        [&] { peak_kib = std::max(peak_kib, run_in(dir, KVR_DUMP_PATH)); }));
    json_rounds.push_back(seconds_for([&] {
      peak_kib = std::max(peak_kib, run_in(dir, KVR_DUMP_PATH, {"--json"}));
    }));
    iconv_rounds.push_back(seconds_for([&] {
      run_in(dir, "/usr/bin/iconv",
             {"-f", "CP437", "-t", "UTF-8", data.c_str()});
    }));
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);

  const double csv = median(csv_rounds);
  const double json = median(json_rounds);
  const double iconv = median(iconv_rounds);
  std::printf("file: 32767 records, 14810684 bytes; median of %d rounds\n",
              kRounds);
  std::printf("kvr-dump (CSV):              %8.2f ms\n", csv * 1e3);
  std::printf("kvr-dump --json:             %8.2f ms\n", json * 1e3);
  std::printf("iconv -f CP437 -t UTF-8:     %8.2f ms\n", iconv * 1e3);
  std::printf("ratio CSV / iconv:           %8.2f\n", csv / iconv);
  std::printf("ratio JSON / iconv:          %8.2f\n", json / iconv);
  std::printf("kvr-dump peak memory:        %8.1f MiB\n",
              static_cast<double>(peak_kib) / 1024.0);
  return 0;
}
