// load_bench: what kvr-load costs against what it must do at the least.
//
// In a scratch folder, over several rounds, times kvr-load --replace of the
// CSV of a full 32767-record file (make_sample's ASCII text, then strings
// of every byte value) against the sum of
// kvr-dump of the same file (the text work the other way) and the bare
// durable copy of it (copy, fsync, rename, folder fsync: what any safe
// rewrite pays, which the dump does not). Prints the medians, the ratio and
// kvr-load's peak memory.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/coding.h"
#include "format/data_record.h"

#include "bench/bench_support.h"
#include "bench/every_byte_sample.h"

namespace {

namespace fs = std::filesystem;
using kvr::bench::copy_sync_rename;
using kvr::bench::floor_phases;
using kvr::bench::make_scratch_dir;
using kvr::bench::median;
using kvr::bench::run_in;
using kvr::bench::seconds_for;

constexpr int kRounds = 11;

// Times the load of the CSV of the data file in `dir` against its dump and
// the durable copy, and prints them under `label`.
void measure(const fs::path& dir, const char* label) {
  run_in(dir, KVR_DUMP_PATH);
  fs::rename(dir / "console.out", dir / "records.csv");
  long peak_kib = 0;
  std::vector<double> load_rounds;
  std::vector<double> dump_rounds;
  std::vector<double> copy_rounds;
  floor_phases phases;
  for (int round = 0; round < kRounds; ++round) {
    load_rounds.push_back(seconds_for([&] {
      peak_kib = std::max(
          peak_kib, run_in(dir, KVR_LOAD_PATH, {"--replace", "records.csv"}));
    }));
    dump_rounds.push_back(seconds_for([&] { run_in(dir, KVR_DUMP_PATH); }));
    copy_rounds.push_back(seconds_for([&] { copy_sync_rename(dir, &phases); }));
  }
  const double load = median(load_rounds);
  const double dump = median(dump_rounds);
  const double copy = median(copy_rounds);
  std::printf("file: 32767 records as CSV, %s; median of %d rounds\n", label,
              kRounds);
  std::printf("kvr-load --replace:          %8.2f ms\n", load * 1e3);
  std::printf("kvr-dump:                    %8.2f ms\n", dump * 1e3);
  std::printf("durable copy:                %8.2f ms\n", copy * 1e3);
  std::printf("ratio load / (dump + copy):  %8.2f\n", load / (dump + copy));
  std::printf("kvr-load peak memory:        %8.1f MiB\n",
              static_cast<double>(peak_kib) / 1024.0);
}

}  // namespace

int main() {
  const fs::path dir = make_scratch_dir();
  run_in(dir, KVR_MAKE_SAMPLE_PATH, {"32767"});
  measure(dir, "ASCII text");
  kvr::bench::write_every_byte_sample(dir / "KALVENOR.KVR");
  measure(dir, "every byte value");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
