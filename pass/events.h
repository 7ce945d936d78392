// What a pass tells as it goes, to whatever shows it: the tools' console,
// a recording in a test, nothing at all in the fuzzer. The pass itself
// draws nothing and knows no screen.

#ifndef KVR_PASS_EVENTS_H_
#define KVR_PASS_EVENTS_H_

#include <string_view>

#include "platform/status.h"

namespace kvr {

class pass_events {
 public:
  virtual ~pass_events() = default;

  // A pass titled `title` ("Renumber", "Load") begins, before it touches
  // any file.
  virtual void began(std::string_view title) = 0;
  // The records begin to be written; `verb` names the work ("Renumbering").
  virtual void writing_began(std::string_view verb) = 0;
  // The `n`th record (from 1) is written.
  virtual void record_written(long n) = 0;
  // Something the user should know that does not end the pass: what could
  // not be watched, a folder that could not be synced, bytes left out.
  virtual void noted(std::string_view text) = 0;
  // What the finished pass did, in one line (a load's record counts).
  virtual void did(std::string_view text) = 0;
  // What a dry run would do, in one line.
  virtual void would_do(std::string_view line) = 0;
  // The pass ended with `outcome`: done, refused with its cause, failed,
  // or stopped.
  virtual void ended(const status& outcome) = 0;
};

// Events nobody is shown.
class no_events final : public pass_events {
 public:
  void began(std::string_view) override {}
  void writing_began(std::string_view) override {}
  void record_written(long) override {}
  void noted(std::string_view) override {}
  void did(std::string_view) override {}
  void would_do(std::string_view) override {}
  void ended(const status&) override {}
};

}  // namespace kvr

#endif  // KVR_PASS_EVENTS_H_
