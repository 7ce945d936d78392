// renumber_bench: how close the rewriting programs come to the least work
// any safe rewrite of the data file must do.
//
// In a scratch folder, times over several rounds (a) renumber over a full
// data file of 32767 records (14.8 MB), (b) convert over a full earlier-layout
// file (9.6 MB in, 14.8 MB out), both with standard output redirected to a
// file, (c) renumber on a pseudo-terminal read as fast as output comes, and
// (d) the floor: a plain copy of a 14.8 MB file to a new file,
// synced and renamed over the original, the same floor with each block's
// write-back started as it is written (the best copy the disk allows), and
// (e) the check a pass makes before its rename, alone: the data file read
// again and fingerprinted. convert's sample comes from
// make_sample. Prints the medians, the ratios to the floor, and the
// programs' peak memory.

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
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "format/content_hash.h"
#include "format/data_record.h"

namespace {

namespace fs = std::filesystem;
using kvr::bench::copy_sync_rename;
using kvr::bench::fail;
using kvr::bench::floor_phases;
using kvr::bench::make_scratch_dir;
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

// The data file renumber is timed on: 32767 records, each with one short
// text, numbered 0.
void write_renumber_sample(const fs::path& path) {
  std::string content(kvr::kDataRecordSize * kvr::kMaxRecords, '\0');
  const kvr::field& text1 = kvr::data_record_field(kvr::data_field::text1);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kvr::kMaxRecords); ++i) {
    const std::string text = "benchmark record " + std::to_string(i);
    content.replace(i * kvr::kDataRecordSize + text1.offset, text.size(), text);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("cannot write the sample");
}

}  // namespace

int main() {
  const fs::path scratch = make_scratch_dir();
  const fs::path renumber_dir = scratch / "renumber";
  const fs::path convert_dir = scratch / "convert";
  fs::create_directory(renumber_dir);
  fs::create_directory(convert_dir);
  write_renumber_sample(renumber_dir / "KALVENOR.KVR");
  ::sync();

  // Rounds alternate, so that a program and the floor see the same state of
  // the disk. convert gets a fresh earlier-layout file each round, on the
  // disk before the clock starts, and a floor of its own.
  long renumber_peak_kib = 0;
  long convert_peak_kib = 0;
  std::vector<double> renumber_rounds;
  std::vector<double> convert_rounds;
  std::vector<double> copy_rounds;
  std::vector<double> convert_copy_rounds;
  std::vector<double> terminal_rounds;
  std::vector<double> reread_rounds;
  std::vector<double> early_copy_rounds;
  floor_phases phases;
  floor_phases early_phases;  // kept apart: the plain floor's split is shown //
                              // of both floors' rounds: the files are as large
  for (int round = 0; round < kRounds; ++round) {
    renumber_rounds.push_back(seconds_for([&] {
      renumber_peak_kib =
          std::max(renumber_peak_kib, run_in(renumber_dir, KVR_RENUMBER_PATH));
    }));
    copy_rounds.push_back(
        seconds_for([&] { copy_sync_rename(renumber_dir, &phases); }));
    terminal_rounds.push_back(
        seconds_for([&] { run_on_terminal(renumber_dir); }));
    reread_rounds.push_back(reread_seconds(renumber_dir / "KALVENOR.KVR"));
    early_copy_rounds.push_back(seconds_for(
        [&] { copy_sync_rename(renumber_dir, &early_phases, true); }));
  }
  for (int round = 0; round < kRounds; ++round) {
    run_in(convert_dir, KVR_MAKE_SAMPLE_PATH, {kRecords, "--earlier"});
    ::sync();
    convert_rounds.push_back(seconds_for([&] {
      convert_peak_kib =
          std::max(convert_peak_kib, run_in(convert_dir, KVR_CONVERT_PATH));
    }));
    // The converted file is as large as renumber's: the same floor.
    convert_copy_rounds.push_back(
        seconds_for([&] { copy_sync_rename(convert_dir, &phases); }));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  const double renumber = median(renumber_rounds);
  const double convert = median(convert_rounds);
  const double terminal = median(terminal_rounds);
  const double copy = median(copy_rounds);
  const double convert_copy = median(convert_copy_rounds);
  std::printf(
      "files: %s records, 14810684 bytes written; median of %d rounds\n",
      kRecords, kRounds);
  std::printf("renumber (stdout to a file): %8.2f ms\n", renumber * 1e3);
  std::printf("renumber on a terminal:      %8.2f ms\n", terminal * 1e3);
  std::printf("convert (stdout to a file):  %8.2f ms\n", convert * 1e3);
  std::printf(
      "copy + fsync + rename:       %8.2f ms (%.2f ms beside convert)\n",
      copy * 1e3, convert_copy * 1e3);
  std::printf(
      "  of which copy %.2f, fsync %.2f, rename + folder fsync %.2f ms\n",
      median(phases.copy) * 1e3, median(phases.sync) * 1e3,
      median(phases.replace) * 1e3);
  std::printf(
      "re-read of the data file:    %8.2f ms (beside the pass's fsync of "
      "%.2f ms)\n",
      median(reread_rounds) * 1e3, median(phases.sync) * 1e3);
  const double early_copy = median(early_copy_rounds);
  std::printf(
      "the same with early write-back: %5.2f ms (each block's write-back "
      "started as written)\n",
      early_copy * 1e3);
  std::printf("ratio renumber / copy:       %8.2f\n", renumber / copy);
  std::printf("ratio renumber / early copy: %8.2f\n", renumber / early_copy);
  std::printf("ratio convert / copy:        %8.2f\n", convert / convert_copy);
  std::printf("ratio terminal / redirected: %8.2f\n", terminal / renumber);
  std::printf("renumber peak memory:        %8.1f MiB\n",
              static_cast<double>(renumber_peak_kib) / 1024.0);
  std::printf("convert peak memory:         %8.1f MiB\n",
              static_cast<double>(convert_peak_kib) / 1024.0);
  return 0;
}
