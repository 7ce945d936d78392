// renumber_bench: how close renumber comes to the least work any safe
// rewrite of the data file must do.
//
// Builds a full data file of 32767 records (14.8 MB) in a scratch folder,
// then times, over several rounds, (a) the renumber program with its
// standard output redirected to a file and (b) a plain copy of the same file
// to a new file, synced and renamed over the original. Prints the median of
// each, their ratio, and renumber's peak memory.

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

#include "common/data_record.h"
#include "common/test_support.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kRounds = 15;

// Runs renumber in `dir` with standard output to a file; answers the peak
// resident size of the child in KiB.
long run_renumber(const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int out = ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::execl(KVR_RENUMBER_PATH, "renumber", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "renumber failed\n");
    std::exit(1);
  }
  return usage.ru_maxrss;
}

// The least a safe rewrite does: copy, sync, rename over the original.
void copy_sync_rename(const fs::path& dir) {
  const fs::path from = dir / "KALVENOR.KVR";
  const fs::path to = dir / "KALVENOR.CPY";
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buffer(512 * 1024);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got <= 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
      std::fprintf(stderr, "copy failed\n");
      std::exit(1);
    }
  }
  ::fsync(out);
  ::close(out);
  ::close(in);
  ::rename(to.c_str(), from.c_str());
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(folder);
  ::close(folder);
}

double median(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

template <typename Work>
double seconds_for(Work work) {
  const auto start = clock_type::now();
  work();
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main() {
  kvr::testing::scratch_dir dir;
  std::string content;
  content.reserve(kvr::kDataRecordSize * kvr::kMaxRecords);
  for (int i = 0; i < kvr::kMaxRecords; ++i) {
    std::string record = kvr::testing::data_record_image(0);
    kvr::testing::put_string(record,
                             kvr::data_record_field(kvr::data_field::text1),
                             "benchmark record " + std::to_string(i));
    content += record;
  }
  kvr::testing::write_file(dir / "KALVENOR.KVR", content);

  std::string().swap(content);  // the child's peak memory must not count it

  // Rounds alternate, so that both see the same state of the disk.
  long peak_kib = 0;
  std::vector<double> renumber_rounds;
  std::vector<double> copy_rounds;
  for (int round = 0; round < kRounds; ++round) {
    renumber_rounds.push_back(seconds_for(
        [&] { peak_kib = std::max(peak_kib, run_renumber(dir.path())); }));
    copy_rounds.push_back(seconds_for([&] { copy_sync_rename(dir.path()); }));
  }
  const double renumber = median(renumber_rounds);
  const double copy = median(copy_rounds);

  std::printf("file: %d records, %zu bytes; median of %d rounds\n",
              kvr::kMaxRecords, kvr::kDataRecordSize * kvr::kMaxRecords,
              kRounds);
  std::printf("renumber (stdout to a file): %8.2f ms\n", renumber * 1e3);
  std::printf("copy + fsync + rename:       %8.2f ms\n", copy * 1e3);
  std::printf("ratio renumber / copy:       %8.2f (target at most 1.25)\n",
              renumber / copy);
  std::printf("renumber peak memory:        %8.1f MiB\n",
              static_cast<double>(peak_kib) / 1024.0);
  return 0;
}
