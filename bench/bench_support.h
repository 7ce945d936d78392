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
inline long run_in(const fs::path& dir, const char* program,
                   std::vector<const char*> arguments = {}) {
  arguments.insert(arguments.begin(), program);
  arguments.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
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
    std::vector<char> buffer(512 * 1024);
    off_t written = 0;
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got <= 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
        fail("copy failed");
      }
#ifdef SYNC_FILE_RANGE_WRITE
      if (early_write_back) {
        ::sync_file_range(out, written, got, SYNC_FILE_RANGE_WRITE);
      }
#endif
      written += got;
    }
    ::close(in);
  }));
  phases->sync.push_back(seconds_for([&] {
    ::fsync(out);
    ::close(out);
  }));
  phases->replace.push_back(seconds_for([&] {
    ::rename(to.c_str(), from.c_str());
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(folder);
    ::close(folder);
  }));
}

// A fresh folder below the system's temporary folder.
inline fs::path make_scratch_dir() {
  std::string name = (fs::temp_directory_path() / "kvr-bench-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) fail("cannot make a scratch folder");
  return name;
}

}  // namespace kvr::bench

#endif  // KVR_BENCH_BENCH_SUPPORT_H_
