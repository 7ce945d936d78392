/* bare_copy: the least any safe rewrite of a file does, in C against the
 * C library alone, as a program of its own so that it pays a process's
 * start and exit as the tools do.
 *
 *   bare_copy [--early-write-back] [--read-first TEXT] [NAME]
 *
 * Copies NAME of the current folder (KALVENOR.KVR unless told) to
 * KALVENOR.TMP in 512 KiB blocks, fdatasyncs the copy, renames it over
 * NAME and fsyncs the folder. --early-write-back starts the copy's
 * write-back after every MiB written (Linux's sync_file_range), the best
 * copy this disk allows. --read-first reads the file TEXT whole first, as
 * a load must read its text. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 512 * 1024, kWindow = 1024 * 1024 };

static char block[kBlock];

static void fail(const char* what) {
  perror(what);
  exit(1);
}

static void read_whole(const char* name) {
  const int in = open(name, O_RDONLY);
  if (in < 0) fail(name);
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
  }
  if (got < 0) fail(name);
  close(in);
}

int main(int argc, char** argv) {
  int early = 0;
  const char* text = NULL;
  const char* name = "KALVENOR.KVR";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--early-write-back") == 0) {
      early = 1;
    } else if (strcmp(argv[i], "--read-first") == 0 && i + 1 < argc) {
      text = argv[++i];
    } else {
      name = argv[i];
    }
  }
  if (text != NULL) read_whole(text);
  const int in = open(name, O_RDONLY);
  const int out = open("KALVENOR.TMP", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (in < 0 || out < 0) fail("open");
  off_t written = 0;
  off_t started = 0;
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
    if (write(out, block, (size_t)got) != got) fail("write");
    written += got;
#ifdef SYNC_FILE_RANGE_WRITE
    if (early && written - started >= kWindow) {
      sync_file_range(out, started, written - started, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
#endif
  }
  if (got < 0) fail("read");
  (void)early;
  (void)started;
#ifdef F_FULLFSYNC
  /* macOS: as the tools sync there. */
  if (fcntl(out, F_FULLFSYNC) != 0 && fsync(out) != 0) fail("fsync");
#else
  if (fdatasync(out) != 0) fail("fdatasync");
#endif
  close(out);
  close(in);
  if (rename("KALVENOR.TMP", name) != 0) fail("rename");
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) fail("fsync of the folder");
  close(folder);
  return 0;
}
