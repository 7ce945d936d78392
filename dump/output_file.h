// kvr-dump -o FILE: the records written beside FILE under a name of the
// dump's own and renamed over FILE in one step once every byte is written
// and synced, so that a dump that fails (a full disk, a kill) leaves FILE
// as it was. FILE may not be the data file, nor a name the passes give
// their own files.

#ifndef KVR_DUMP_OUTPUT_FILE_H_
#define KVR_DUMP_OUTPUT_FILE_H_

#include <memory>
#include <optional>
#include <string>

#include "pass/pending_file.h"
#include "platform/console_device.h"
#include "platform/env.h"

namespace kvr::dump {

class output_file final : public platform::text_output {
 public:
  explicit output_file(platform::env& files) : files_(files) {}

  // Why `name` may not be written (a name the passes give their own
  // files, or the file read, `input`), as a line; empty where it may.
  static std::string refusal(platform::env& files, const std::string& name,
                             platform::file& input);

  // Creates the file the records are written to, beside `name`; false,
  // with `*why` the line to say, where it cannot be made.
  bool open(const std::string& name, std::string* why);
  sys_error write(std::string_view utf8_text) override;
  // Syncs the records and puts them in place under the name; false, with
  // `*why`, where that fails (the file of the name is then as it was).
  bool finish(std::string* why);

 private:
  platform::env& files_;
  std::string name_;
  std::optional<pending_file> pending_;
};

}  // namespace kvr::dump

#endif  // KVR_DUMP_OUTPUT_FILE_H_
