// What kvr-dump --check and --diff tell: a line a finding on standard
// output, written out a block at a time, and the outcome they end with.

#ifndef KVR_DUMP_REPORT_LINES_H_
#define KVR_DUMP_REPORT_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console_device.h"
#include "platform/sys_error.h"

namespace kvr::dump {

struct report_outcome {
  std::uint64_t found = 0;  // the findings, or the differences
  sys_error read_error;     // reading a file failed
  std::string unread;       // the name of that file
  sys_error write_error;    // writing the lines failed
};

class report_lines {
 public:
  explicit report_lines(platform::text_output& out) : out_(out) {}

  // A line that is a finding, counted.
  void add(const std::string& line) {
    ++found_;
    say(line);
  }
  // A line that tells, not counted (a verdict, a summary).
  void say(const std::string& line) {
    pending_ += line;
    pending_ += '\n';
    if (pending_.size() >= kBlock) flush();
  }
  void flush() {
    if (pending_.empty() || error_.failed()) return;
    error_ = out_.write(pending_);
    pending_.clear();
  }
  std::uint64_t found() const { return found_; }
  sys_error error() const { return error_; }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} * 1024;
  platform::text_output& out_;
  std::string pending_;
  std::uint64_t found_ = 0;
  sys_error error_;
};

}  // namespace kvr::dump

#endif  // KVR_DUMP_REPORT_LINES_H_
