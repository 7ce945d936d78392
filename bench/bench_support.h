// What the benchmarks share: running a program in a folder, timing it, and
// the median of several rounds.

#ifndef KVR_BENCH_BENCH_SUPPORT_H_
#define KVR_BENCH_BENCH_SUPPORT_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace kvr::bench {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

// Runs `program` with `arguments` in `dir`, standard output and error to
// files; answers the child's peak resident size in KiB.
// `environment` ("NAME=VALUE") is added to the child's.
inline long run_in(const fs::path& dir, const char* program,
                   std::vector<const char*> arguments = {},
                   const std::vector<const char*>& environment = {}) {
  arguments.insert(arguments.begin(), program);
  arguments.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const char* setting : environment) {
      ::putenv(const_cast<char*>(setting));
    }
    const int out = ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    const int notes = ::open("console.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(notes, STDERR_FILENO);
    ::execv(program, const_cast<char* const*>(arguments.data()));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(program);
  return usage.ru_maxrss;
}

inline double median(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

template <typename Work>
inline double seconds_for(Work work) {
  const auto start = clock_type::now();
  work();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Where the floor's time goes, one round: the copy through the page cache,
// the fsync (on most disks the write-back and the cache flush), and the
// rename with the folder's fsync (which frees the original's blocks).
struct floor_phases {
  std::vector<double> copy;
  std::vector<double> sync;
  std::vector<double> replace;
};

// The least a safe rewrite does: copy, sync, rename over the original.
// With `early_write_back`, each block's write-back is started as soon as it
// is written (Linux), the best copy this disk allows.
inline void copy_sync_rename(const fs::path& dir, floor_phases* phases,
                             bool early_write_back = false) {
  const fs::path from = dir / "KALVENOR.KVR";
  const fs::path to = dir / "KALVENOR.CPY";
  int out = -1;
  phases->copy.push_back(seconds_for([&] {
    const int in = ::open(from.c_str(), O_RDONLY);
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) fail("copy: cannot open");
    std::vector<char> buffer(512 * 1024);
    off_t written = 0;
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got < 0) fail("copy: read failed");
      if (got == 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
        fail("copy failed");
      }
#ifdef SYNC_FILE_RANGE_WRITE
      if (early_write_back) {
        ::sync_file_range(out, written, got, SYNC_FILE_RANGE_WRITE);
      }
#else
      static_cast<void>(early_write_back);
#endif
      written += got;
    }
    static_cast<void>(written);
    ::close(in);
  }));
  phases->sync.push_back(seconds_for([&] {
    if (::fsync(out) != 0) fail("copy: fsync failed");
    ::close(out);
  }));
  phases->replace.push_back(seconds_for([&] {
    if (::rename(to.c_str(), from.c_str()) != 0) fail("copy: rename failed");
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::fsync(folder) != 0) fail("copy: folder fsync failed");
    ::close(folder);
  }));
}

// Puts a copy of `sample` in `dir`/KALVENOR.KVR as a new file, synced and
// renamed into place, so that every timed run starts from the same file on
// the disk with nothing of it left to write back. The copy is made by the
// system, not through this process's memory: a child's peak memory counts
// its parent's at the fork.
inline void put_data_file(const fs::path& dir, const fs::path& sample) {
  const fs::path fresh = dir / "KALVENOR.NEW";
  fs::copy_file(sample, fresh, fs::copy_options::overwrite_existing);
  const int out = ::open(fresh.c_str(), O_WRONLY);
  if (out < 0 || ::fsync(out) != 0) fail("cannot write the sample");
  ::close(out);
  fs::rename(fresh, dir / "KALVENOR.KVR");
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(folder);
  ::close(folder);
}

// One side of a pair: `program` run with `arguments` in `dir` on a fresh
// data file copied from `sample`.
struct pair_side {
  const char* program;
  std::vector<const char*> arguments;
  fs::path dir;
  fs::path sample;
  std::vector<const char*> environment = {};
};

// What many interleaved pairs of runs tell: the median of the per-pair
// ratios a / b and of the differences a - b, each with a bootstrap 95 %
// interval, each side's median time, and a's peak memory.
struct pair_figures {
  int pairs = 0;
  double ratio = 0;
  double low = 0;
  double high = 0;
  double difference = 0;  // seconds
  double difference_low = 0;
  double difference_high = 0;
  double a_seconds = 0;
  double b_seconds = 0;
  long a_peak_kib = 0;
};

// The median of `values` resampled with replacement, 2000 times: the
// 2.5th and 97.5th percentiles of those medians.
inline void bootstrap_interval(const std::vector<double>& values, double* low,
                               double* high) {
  std::mt19937 random(20261225);
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  std::vector<double> medians;
  std::vector<double> sample(values.size());
  for (int i = 0; i < 2000; ++i) {
    for (double& r : sample) r = values[pick(random)];
    medians.push_back(median(sample));
  }
  std::sort(medians.begin(), medians.end());
  *low = medians[medians.size() * 25 / 1000];
  *high = medians[medians.size() * 975 / 1000];
}

// Runs `a` and `b` (each a timed run, answering its seconds and setting
// its peak memory) in `pairs` pairs, a first in even pairs and b first in
// odd ones.
template <typename RunA, typename RunB>
pair_figures run_pairs_of(int pairs, RunA&& a, RunB&& b) {
  std::vector<double> a_times;
  std::vector<double> b_times;
  std::vector<double> ratios;
  std::vector<double> differences;
  pair_figures figures;
  for (int pair = 0; pair < pairs; ++pair) {
    long a_peak = 0;
    long b_peak = 0;
    double a_time = 0;
    double b_time = 0;
    if (pair % 2 == 0) {
      a_time = a(&a_peak);
      b_time = b(&b_peak);
    } else {
      b_time = b(&b_peak);
      a_time = a(&a_peak);
    }
    figures.a_peak_kib = std::max(figures.a_peak_kib, a_peak);
    a_times.push_back(a_time);
    b_times.push_back(b_time);
    ratios.push_back(a_time / b_time);
    differences.push_back(a_time - b_time);
  }
  figures.pairs = pairs;
  figures.ratio = median(ratios);
  bootstrap_interval(ratios, &figures.low, &figures.high);
  figures.difference = median(differences);
  bootstrap_interval(differences, &figures.difference_low,
                     &figures.difference_high);
  figures.a_seconds = median(a_times);
  figures.b_seconds = median(b_times);
  return figures;
}

// Runs the sides `a` and `b` in `pairs` interleaved pairs, each run on a
// freshly written data file and timed from fork to wait. The sides swap
// folders every other pair of pairs, so that what a folder's place on the
// disk costs falls on both alike (two folders side by side on this
// machine's disk differed by 0.17 ms [0.03-0.26] a full load); each
// folder must hold what either side reads.
inline pair_figures run_pairs(int pairs, const pair_side& a,
                              const pair_side& b) {
  const auto run = [](const pair_side& side, const pair_side& other) {
    return [&side, &other, runs = 0](long* peak) mutable {
      const fs::path& dir = (runs++ / 2) % 2 == 0 ? side.dir : other.dir;
      put_data_file(dir, side.sample);
      return seconds_for([&] {
        *peak = run_in(dir, side.program, side.arguments, side.environment);
      });
    };
  };
  return run_pairs_of(pairs, run(a, b), run(b, a));
}

// A fresh folder below `below` (the system's temporary folder unless told).
inline fs::path make_scratch_dir(
    const fs::path& below = fs::temp_directory_path()) {
  std::string name = (below / "kvr-bench-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) fail("cannot make a scratch folder");
  return name;
}

}  // namespace kvr::bench

#endif  // KVR_BENCH_BENCH_SUPPORT_H_
