// workbook_bench: what a workbook costs beside the CSV of the same records.
//
// In a scratch folder, over several rounds, times kvr-dump -o records.csv
// against kvr-dump --xlsx -o records.xlsx over a full 32767-record file
// from make_sample, and kvr-load --replace of each. Prints the medians and
// the ratios workbook / CSV.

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
  std::vector<double> rounds[4];
  for (int round = 0; round < kRounds; ++round) {
    rounds[0].push_back(seconds_for([&] {
      run_in(dir, KVR_DUMP_PATH, {"-o", "records.csv"});
    }));
    rounds[1].push_back(seconds_for([&] {
      run_in(dir, KVR_DUMP_PATH, {"--xlsx", "-o", "records.xlsx"});
    }));
    rounds[2].push_back(seconds_for([&] {
      run_in(dir, KVR_LOAD_PATH, {"-q", "--replace", "records.csv"});
    }));
    rounds[3].push_back(seconds_for([&] {
      run_in(dir, KVR_LOAD_PATH, {"-q", "--replace", "records.xlsx"});
    }));
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  const double dump_csv = median(rounds[0]);
  const double dump_xlsx = median(rounds[1]);
  const double load_csv = median(rounds[2]);
  const double load_xlsx = median(rounds[3]);
  std::printf("file: 32767 records; median of %d rounds\n", kRounds);
  std::printf("kvr-dump -o records.csv:          %8.2f ms\n", dump_csv * 1e3);
  std::printf("kvr-dump --xlsx -o records.xlsx:  %8.2f ms\n", dump_xlsx * 1e3);
  std::printf("kvr-load records.csv:             %8.2f ms\n", load_csv * 1e3);
  std::printf("kvr-load records.xlsx:            %8.2f ms\n", load_xlsx * 1e3);
  std::printf("ratio workbook / CSV, written:    %8.2f\n",
              dump_xlsx / dump_csv);
  std::printf("ratio workbook / CSV, read:       %8.2f\n",
              load_xlsx / load_csv);
  return 0;
}
