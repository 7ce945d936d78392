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

#include <cstring>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
  const bool early =
      argc > 1 && std::strcmp(argv[1], "--early-write-back") == 0;
  kvr::bench::floor_phases phases;
  kvr::bench::copy_sync_rename(".", &phases, early);
  return 0;
}
