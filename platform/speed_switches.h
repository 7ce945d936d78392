// The pieces of the platform code that are there for speed alone, each of
// which a run can be made without, so that a benchmark shows what each
// gains: KVR_SPEED_OFF=writer-thread,write-back,text-threads,kept-memory (a
// word not listed here is passed over). The vector kernels have a switch of
// their own (KVR_KERNEL).

#ifndef KVR_PLATFORM_SPEED_SWITCHES_H_
#define KVR_PLATFORM_SPEED_SWITCHES_H_

#include <string_view>

namespace kvr::platform {

inline constexpr const char* kSpeedOffVariable = "KVR_SPEED_OFF";

struct speed_pieces {
  // Blocks are written on a thread of their own while the next is built.
  bool writer_thread = true;
  // A new file's write-back is started as it is written, a MiB at a time,
  // rather than all at its final sync.
  bool early_write_back = true;
  // kvr-dump turns a large file's records into text on several threads.
  bool text_threads = true;
  // Memory a program frees stays with the process until its end
  // (keep_memory_to_the_end), rather than going back to the system at once.
  bool kept_memory = true;
};

// The pieces named in `off` (words separated by commas) switched off.
speed_pieces speed_pieces_without(std::string_view off);

// The pieces in use in this process, from KVR_SPEED_OFF, read once.
const speed_pieces& speed_pieces_in_use();

}  // namespace kvr::platform

#endif  // KVR_PLATFORM_SPEED_SWITCHES_H_
