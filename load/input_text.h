// The text a load reads, whole, before any of it is taken as records: a
// regular file of a known size read in parts at once, anything else (a
// pipe, standard input) as it comes.

#ifndef KVR_LOAD_INPUT_TEXT_H_
#define KVR_LOAD_INPUT_TEXT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/sys_error.h"

namespace kvr::load {

// The most text read: more than the longest 32767 records can take in
// either format.
inline constexpr std::size_t kMaxInput = std::size_t{256} * 1024 * 1024;

// The text read, whole: a file's read in parts, or what came.
struct read_text {
  std::unique_ptr<char[]> bytes;  // not zeroed: all of it is read into
  std::size_t size = 0;
  std::string came;
  std::string_view view() const {
    return bytes ? std::string_view(bytes.get(), size) : came;
  }
};

// Reads all of `input` into `*text`: where `regular` and the file says
// its size, in parts at once; else, or where the file held another count
// of bytes by then (another program changed it), as it comes. `*too_long`
// says that it holds more than kMaxInput (the text read is then cut short).
// The parts are read on `crew`.
sys_error read_all(platform::file& input, bool regular,
                   platform::work_crew& crew, read_text* text, bool* too_long);

}  // namespace kvr::load

#endif  // KVR_LOAD_INPUT_TEXT_H_
