// speed_table: every tool against the least its job needs, as one table.
//
//   speed_table [PAIRS]
//
// Each row runs a tool and a lean C program (bare_copy: copy the file in
// 512 KiB blocks, fdatasync, rename, sync the folder; linked to the C
// library alone) in PAIRS interleaved pairs (200 unless told), the tool
// first in even pairs and the C program first in odd ones, the two
// swapping folders every other pair of pairs, every run on a data file
// written afresh and timed from fork to wait; it prints the
// median of the per-pair ratios and of the per-pair differences, each with
// its bootstrap 95 % interval, and the tool's peak memory. Rows: renumber
// at 1, 1000 and 32767 records, on the build folder's file system and on
// tmpfs where there is one; renumber against the copy that starts its
// write-back after every MiB; convert (against the copy of a file of the
// size it writes); kvr-load --replace of the CSV of 32767 records of every
// byte value (against the copy that reads that text first); kvr-dump -o
// (against the copy of its output); renumber --version against a C hello
// world; renumber on a pseudo-terminal (drawing its progress) against
// redirected. Then what each piece of code that is there for speed gains: the
// tool with the piece switched off against the tool as built.
//
// The table is Markdown, to be pasted into the README as measured.

#include <fcntl.h>
#if __has_include(<pty.h>)
#include <pty.h>  // openpty on Linux
#else
#include <util.h>  // openpty on macOS and the BSDs
#endif
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/every_byte_sample.h"

namespace {

namespace fs = std::filesystem;
using kvr::bench::fail;
using kvr::bench::pair_figures;
using kvr::bench::pair_side;
using kvr::bench::run_in;
using kvr::bench::run_pairs;

constexpr long kTmpfsMagic = 0x01021994;

// The data file make_sample writes with `arguments`, kept as `name` in
// `dir`.
fs::path make_sample_file(const fs::path& dir, const std::string& name,
                          std::vector<const char*> arguments) {
  run_in(dir, KVR_MAKE_SAMPLE_PATH, std::move(arguments));
  fs::rename(dir / "KALVENOR.KVR", dir / name);
  return dir / name;
}

fs::path folder_in(const fs::path& scratch, const std::string& name) {
  fs::create_directory(scratch / name);
  return scratch / name;
}

// Runs renumber in `dir` on a pseudo-terminal of its own (its controlling
// terminal and standard output), reading the terminal's other end as fast
// as output comes; answers the seconds from fork to wait.
double run_on_terminal(const fs::path& dir) {
  int terminal = -1;
  int device = -1;
  if (::openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) {
    fail("openpty failed");
  }
  return kvr::bench::seconds_for([&] {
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
  });
}

bool is_tmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 &&
         static_cast<long>(info.f_type) == kTmpfsMagic;
}

void print_header() {
  std::printf(
      "| job | records | file system | tool | least | ratio [95 %%] | "
      "difference [95 %%] | peak memory |\n"
      "|---|---|---|---|---|---|---|---|\n");
}

void print_row(const std::string& job, const std::string& records,
               const std::string& place, const pair_figures& f) {
  std::printf(
      "| %s | %s | %s | %.2f ms | %.2f ms | %.3f [%.3f–%.3f] | "
      "%+.2f ms [%+.2f – %+.2f] | %.1f MiB |\n",
      job.c_str(), records.c_str(), place.c_str(), f.a_seconds * 1e3,
      f.b_seconds * 1e3, f.ratio, f.low, f.high, f.difference * 1e3,
      f.difference_low * 1e3, f.difference_high * 1e3,
      static_cast<double>(f.a_peak_kib) / 1024.0);
  std::fflush(stdout);
}

// The rows of renumber and convert at each size in the folder `below`.
void pass_rows(int pairs, const fs::path& below, const std::string& place,
               bool every_row) {
  const fs::path scratch = kvr::bench::make_scratch_dir(below);
  const fs::path tool = folder_in(scratch, "tool");
  const fs::path least = folder_in(scratch, "least");
  for (const char* records : {"1", "1000", "32767"}) {
    const fs::path current =
        make_sample_file(scratch, std::string("current-") + records, {records});
    print_row("renumber", records, place,
              run_pairs(pairs, {KVR_RENUMBER_PATH, {}, tool, current},
                        {KVR_BARE_COPY_PATH, {}, least, current}));
    if (!every_row || std::string(records) == "1") continue;
    const fs::path earlier = make_sample_file(
        scratch, std::string("earlier-") + records, {records, "--earlier"});
    // convert writes the current layout: the copy is of a file as large.
    print_row("convert", records, place,
              run_pairs(pairs, {KVR_CONVERT_PATH, {}, tool, earlier},
                        {KVR_BARE_COPY_PATH, {}, least, current}));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

// The rows of the text tools, of early write-back and of the start, and
// what each piece there for speed gains, in the folder `below`.
void other_rows(int pairs, const fs::path& below, const std::string& place) {
  const fs::path scratch = kvr::bench::make_scratch_dir(below);
  const fs::path tool = folder_in(scratch, "tool");
  const fs::path least = folder_in(scratch, "least");
  const fs::path current = make_sample_file(scratch, "current", {"32767"});
  const fs::path earlier =
      make_sample_file(scratch, "earlier", {"32767", "--earlier"});
  print_row(
      "renumber / the copy with early write-back", "32767", place,
      run_pairs(pairs, {KVR_RENUMBER_PATH, {}, tool, current},
                {KVR_BARE_COPY_PATH, {"--early-write-back"}, least, current}));

  // The text both ways, of every byte value.
  const fs::path every_byte = scratch / "every-byte";
  kvr::bench::write_every_byte_sample(every_byte);
  kvr::bench::put_data_file(tool, every_byte);
  run_in(tool, KVR_DUMP_PATH, {"-o", "records.csv"});
  fs::copy_file(tool / "records.csv", least / "records.csv",
                fs::copy_options::overwrite_existing);
  print_row(
      "kvr-load --replace records.csv", "32767", place,
      run_pairs(pairs,
                {KVR_LOAD_PATH, {"--replace", "records.csv"}, tool, every_byte},
                {KVR_BARE_COPY_PATH,
                 {"--read-first", "records.csv"},
                 least,
                 every_byte}));
  print_row(
      "kvr-dump -o records.csv", "32767", place,
      run_pairs(pairs, {KVR_DUMP_PATH, {"-o", "records.csv"}, tool, every_byte},
                {KVR_BARE_COPY_PATH, {"records.csv"}, least, every_byte}));
  print_row("renumber on a terminal / redirected", "32767", place,
            kvr::bench::run_pairs_of(
                pairs,
                [&](long*) {
                  kvr::bench::put_data_file(tool, current);
                  return run_on_terminal(tool);
                },
                [&](long* peak) {
                  kvr::bench::put_data_file(least, current);
                  return kvr::bench::seconds_for(
                      [&] { *peak = run_in(least, KVR_RENUMBER_PATH); });
                }));
  print_row("renumber --version / a C hello world", "", "",
            run_pairs(pairs, {KVR_RENUMBER_PATH, {"--version"}, tool, current},
                      {KVR_HELLO_PATH, {}, least, current}));

  // Each piece there for speed, switched off, against the tool as built:
  // the difference is what the piece gains.
  const struct {
    const char* piece;
    const char* setting;
  } pieces[] = {
      {"the vector kernels (portable code)", "KVR_KERNEL=portable"},
      {"the writer thread", "KVR_SPEED_OFF=writer-thread"},
      {"early write-back", "KVR_SPEED_OFF=write-back"},
  };
  for (const auto& p : pieces) {
    print_row(
        std::string("renumber without ") + p.piece, "32767", place,
        run_pairs(pairs, {KVR_RENUMBER_PATH, {}, tool, current, {p.setting}},
                  {KVR_RENUMBER_PATH, {}, least, current}));
    print_row(
        std::string("convert without ") + p.piece, "32767", place,
        run_pairs(pairs, {KVR_CONVERT_PATH, {}, tool, earlier, {p.setting}},
                  {KVR_CONVERT_PATH, {}, least, earlier}));
  }
  print_row(
      "kvr-dump -o without the text threads", "32767", place,
      run_pairs(pairs,
                {KVR_DUMP_PATH,
                 {"-o", "records.csv"},
                 tool,
                 every_byte,
                 {"KVR_SPEED_OFF=text-threads"}},
                {KVR_DUMP_PATH, {"-o", "records.csv"}, least, every_byte}));
  // Memory kept to the process's end gains most where a run is short, and
  // in the load, whose threads free what they used.
  const fs::path thousand = make_sample_file(scratch, "thousand", {"1000"});
  print_row("renumber without memory kept to the end", "1000", place,
            run_pairs(pairs,
                      {KVR_RENUMBER_PATH,
                       {},
                       tool,
                       thousand,
                       {"KVR_SPEED_OFF=kept-memory"}},
                      {KVR_RENUMBER_PATH, {}, least, thousand}));
  print_row(
      "kvr-load without memory kept to the end", "32767", place,
      run_pairs(
          pairs,
          {KVR_LOAD_PATH,
           {"--replace", "records.csv"},
           tool,
           every_byte,
           {"KVR_SPEED_OFF=kept-memory"}},
          {KVR_LOAD_PATH, {"--replace", "records.csv"}, least, every_byte}));
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
  if (pairs < 2) fail("usage: speed_table [PAIRS, at least 2]");
  const fs::path build_folder = KVR_BUILD_FOLDER;
  const bool build_on_tmpfs = is_tmpfs(build_folder);
  std::printf(
      "%u processors; %d interleaved pairs a row; the least is "
      "bare_copy unless the job says\n\n",
      std::thread::hardware_concurrency(), pairs);
  print_header();
  const std::string disk = build_on_tmpfs ? "tmpfs" : "build folder's";
  pass_rows(pairs, build_folder, disk, true);
  if (!build_on_tmpfs && is_tmpfs("/dev/shm")) {
    pass_rows(pairs, "/dev/shm", "tmpfs", false);
  }
  other_rows(pairs, build_folder, disk);
  return 0;
}
