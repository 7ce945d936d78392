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

// Runs `program` with `arguments` in `dir`, standard output to a file;
// answers the child's peak resident size in KiB.
inline long run_in(const fs::path& dir, const char* program,
                   std::vector<const char*> arguments = {}) {
  arguments.insert(arguments.begin(), program);
  arguments.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int out = ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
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

// A fresh folder below the system's temporary folder.
inline fs::path make_scratch_dir() {
  std::string name = (fs::temp_directory_path() / "kvr-bench-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) fail("cannot make a scratch folder");
  return name;
}

}  // namespace kvr::bench

#endif  // KVR_BENCH_BENCH_SUPPORT_H_
