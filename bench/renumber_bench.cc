// renumber_bench: how close the rewriting programs come to the least work
// any safe rewrite of the data file must do.
//
//   renumber_bench [PAIRS]
//
// In a scratch folder, runs renumber over a full data file of 32767
// records from make_sample (14.8 MB), and convert over a full
// earlier-layout one (9.6 MB in, 14.8 MB out), each against the floor
// (floor_copy: a copy of a 14.8 MB file synced and renamed over the
// original) in PAIRS interleaved pairs (200 unless told): the program
// first in even pairs, the floor first in odd ones, every run on a data
// file written afresh and timed from fork to wait. A handful of runs moves
// by 10 %; the median of per-pair ratios over 200 pairs, with its bootstrap
// 95 % interval, by about 1.5 %. Also: renumber against the floor that
// starts each block's write-back as written (the best copy the disk
// allows), renumber on a pseudo-terminal against redirected, and the
// check a pass makes before its rename alone (the data file read again
// and fingerprinted). Standard output goes to a file; peak memory is the
// program's.

#include <fcntl.h>
#if __has_include(<pty.h>)
#include <pty.h>  // openpty on Linux
#else
#include <util.h>  // openpty on macOS and the BSDs
#endif
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "format/content_hash.h"
#include "format/data_record.h"

namespace {

namespace fs = std::filesystem;
using kvr::bench::fail;
using kvr::bench::make_scratch_dir;
using kvr::bench::pair_figures;
using kvr::bench::pair_side;
using kvr::bench::run_pairs;
using kvr::bench::median;
using kvr::bench::run_in;
using kvr::bench::seconds_for;

constexpr int kRounds = 15;
constexpr const char* kRecords = "32767";

// Runs renumber in `dir` on a pseudo-terminal of its own (its controlling
// terminal and standard output), reading the terminal's other end as fast
// as output comes.
void run_on_terminal(const fs::path& dir) {
  int terminal = -1;
  int device = -1;
  if (::openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) {
    fail("openpty failed");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(terminal);
    ::setsid();
    ::ioctl(device, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(device, fd);
    if (device > 2) ::close(device);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::execl(KVR_RENUMBER_PATH, "renumber", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(device);
  std::vector<char> buffer(64 * 1024);
  while (::read(terminal, buffer.data(), buffer.size()) > 0) {
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("renumber failed");
}

// The check a pass makes before its rename, alone: the data file read again
// and fingerprinted, as the pass does beside its final fsync, where it
// should cost nothing that the fsync does not already wait.
double reread_seconds(const fs::path& data) {
  return seconds_for([&] {
    const int in = ::open(data.c_str(), O_RDONLY);
    std::vector<std::uint8_t> buffer(512 * 1024);
    kvr::content_hash seen;
    for (off_t offset = 0;;) {
      const ssize_t got = ::pread(in, buffer.data(), buffer.size(), offset);
      if (got <= 0) break;
      seen.update(std::span(buffer).first(static_cast<std::size_t>(got)));
      offset += got;
    }
    ::close(in);
    if (seen.value() == 0) std::printf(" ");  // keeps the work
  });
}

// The data file make_sample writes with `arguments`, kept as `name` in
// `dir`.
fs::path make_sample_file(const fs::path& dir, const char* name,
                          std::vector<const char*> arguments) {
  run_in(dir, KVR_MAKE_SAMPLE_PATH, std::move(arguments));
  fs::rename(dir / "KALVENOR.KVR", dir / name);
  return dir / name;
}

void print_pairs(const char* label, const char* floor_label,
                 const pair_figures& figures) {
  std::printf("%-28s %8.2f ms, %s %.2f ms\n", label, figures.a_seconds * 1e3,
              floor_label, figures.b_seconds * 1e3);
  std::printf(
      "  median ratio of %d pairs:  %8.3f (95 %% interval %.3f to %.3f)\n",
      figures.pairs, figures.ratio, figures.low, figures.high);
  std::printf("  peak memory:               %8.1f MiB\n",
              static_cast<double>(figures.a_peak_kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
  if (pairs < 2) fail("usage: renumber_bench [PAIRS, at least 2]");
  const fs::path scratch = make_scratch_dir();
  const fs::path renumber_dir = scratch / "renumber";
  const fs::path convert_dir = scratch / "convert";
  const fs::path floor_dir = scratch / "floor";
  for (const fs::path& dir : {renumber_dir, convert_dir, floor_dir}) {
    fs::create_directory(dir);
  }
  const fs::path current = make_sample_file(scratch, "current.kvr", {kRecords});
  const fs::path earlier =
      make_sample_file(scratch, "earlier.kvr", {kRecords, "--earlier"});

  // Each program against the floor in interleaved pairs; the floor copies
  // a file as large as the program writes (convert writes the current
  // layout too).
  const pair_side floor{KVR_FLOOR_PATH, {}, floor_dir, current};
  const pair_side early_floor{
      KVR_FLOOR_PATH, {"--early-write-back"}, floor_dir, current};
  const pair_figures renumber = run_pairs(
      pairs, {KVR_RENUMBER_PATH, {}, renumber_dir, current}, floor);
  const pair_figures convert = run_pairs(
      pairs, {KVR_CONVERT_PATH, {}, convert_dir, earlier}, floor);
  const pair_figures early =
      run_pairs(std::max(2, pairs / 4),
                {KVR_RENUMBER_PATH, {}, renumber_dir, current}, early_floor);

  // The pass on a terminal against the redirected pass, and the re-read
  // alone: fewer rounds, these are no goals of their own.
  std::vector<double> terminal_ratios;
  std::vector<double> reread_rounds;
  for (int round = 0; round < kRounds; ++round) {
    kvr::bench::put_data_file(renumber_dir, current);
    const double on_terminal =
        seconds_for([&] { run_on_terminal(renumber_dir); });
    kvr::bench::put_data_file(renumber_dir, current);
    const double redirected =
        seconds_for([&] { run_in(renumber_dir, KVR_RENUMBER_PATH); });
    terminal_ratios.push_back(on_terminal / redirected);
    reread_rounds.push_back(reread_seconds(renumber_dir / "KALVENOR.KVR"));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  std::printf(
      "files: %s records, 14810684 bytes written; %u processors; the floor "
      "copies, syncs and renames a file as large\n",
      kRecords, std::thread::hardware_concurrency());
  print_pairs("renumber (stdout to a file):", "floor", renumber);
  print_pairs("convert (stdout to a file):", "floor", convert);
  print_pairs("renumber:", "floor with early write-back", early);
  std::printf("re-read of the data file:    %8.2f ms\n",
              median(reread_rounds) * 1e3);
  std::printf("ratio terminal / redirected: %8.2f (median of %d rounds)\n",
              median(terminal_ratios), kRounds);
  return 0;
}
