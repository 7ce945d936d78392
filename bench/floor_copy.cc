// floor_copy: the least any safe rewrite of the data file does, as a
// program of its own so that it pays a process's start and exit as the
// tools do.
//
//   floor_copy [--early-write-back]
//
// Copies KALVENOR.KVR of the current folder to KALVENOR.CPY in 512 KiB
// blocks, syncs the copy, renames it over KALVENOR.KVR and syncs the
// folder. --early-write-back starts each block's write-back as soon as it
// is written (Linux), the best copy this disk allows.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool early =
      argc > 1 && std::strcmp(argv[1], "--early-write-back") == 0;
  const int in = ::open("KALVENOR.KVR", O_RDONLY);
  if (in < 0) return fail("KALVENOR.KVR");
  const int out = ::open("KALVENOR.CPY", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return fail("KALVENOR.CPY");
  std::vector<char> buffer(512 * 1024);
  off_t written = 0;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) return fail("read");
    if (got == 0) break;
    if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
      return fail("write");
    }
#ifdef SYNC_FILE_RANGE_WRITE
    if (early) ::sync_file_range(out, written, got, SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(early);
#endif
    written += got;
  }
  ::close(in);
  if (::fsync(out) != 0) return fail("fsync");
  ::close(out);
  if (::rename("KALVENOR.CPY", "KALVENOR.KVR") != 0) return fail("rename");
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || ::fsync(folder) != 0) return fail("folder fsync");
  ::close(folder);
  return 0;
}
