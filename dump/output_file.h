// kvr-dump -o OUTPUT: where OUTPUT is a regular file (or nothing yet), the
// records are written beside it under a name of the dump's own and renamed
// over it in one step once every byte is written and synced, with the old
// file's rights, so that a dump that fails (a full disk, a kill, a stop)
// leaves OUTPUT as it was. Links are followed to the file they name, which
// gets the records (the links stay). A FIFO, a device or a descriptor of
// the process's own (/dev/stdout) is written into as `>` would, never
// replaced. OUTPUT may not be the file read, the data file, nor a file
// under a name the passes give their own files, however it is reached.

#ifndef KVR_DUMP_OUTPUT_FILE_H_
#define KVR_DUMP_OUTPUT_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pass/pending_file.h"
#include "pass/record_stream.h"
#include "platform/console_device.h"
#include "platform/env.h"

namespace kvr::dump {

class output_file final : public platform::text_output {
 public:
  // `input` is the file the records are read from.
  output_file(platform::env& files, platform::file& input)
      : files_(files), input_(input) {}

  // Finds where `name` leads and opens it to be written, or creates the
  // file the records are written to beside it. Answers 0, or the exit
  // status with `*why` the line to say: 2 where `name` may not be written
  // (nothing was touched), 1 where it cannot be.
  // With `whole_file_only`, a name that leads to a FIFO, a device or a
  // descriptor is refused (2) before it is opened: what is written by
  // seeking back (a workbook's zip) can only go to a file.
  int open(const std::string& name, std::string* why,
           bool whole_file_only = false);
  // Into a stream or a descriptor at once; into the dump's own file a
  // block at a time, through its writer, as a pass writes its file (a
  // failure may then be answered by a later write, or by finish).
  sys_error write(std::string_view utf8_text) override;
  // Writes out what is held, syncs the records and puts them in place
  // under the name; false, with `*why`, where that fails (the file of the
  // name is then as it was), or with `*why` empty where a stop was
  // requested first. `*note` is what to say after a success that may not
  // survive a power loss.
  bool finish(std::string* why, std::string* note);
  // Whether what `name` names is replaced as a whole (a regular file, or
  // nothing yet), so that a failure leaves it as it was.
  bool replaces() const { return pending_.has_value(); }
  // Where replaces(): has `write` (a library that opens its file itself,
  // by name) write the records to the file it is given the name of: the
  // dump's own file, where the system has a name that opens that very
  // file (/dev/fd/N), else a scratch file beside it, made here, whose bytes
  // are then copied into the dump's own and which is removed. Either way
  // the dump's own file is synced and renamed afterwards, as ever. `write`
  // is also given OUTPUT's folder, for its temporary files. False, with
  // `*why`, where that fails.
  bool write_by_name(const std::function<bool(const std::string& name,
                                              const std::string& folder,
                                              std::string* why)>& write,
                     std::string* why);

 private:
  std::string refusal_of_target();
  std::string refusal_by_identity();
  bool create_beside(std::string* why);
  bool give_rights(std::string* why);
  bool put_in_place(std::string* why);

  platform::env& files_;
  platform::file& input_;
  std::string name_;
  platform::output_place place_;
  // The old file's rights, which the new one takes.
  std::optional<platform::access_rights> old_rights_;
  // The blocks the dump's own file is written from: before it, so that
  // they outlive its writer's last write.
  std::unique_ptr<std::uint8_t[]> blocks_;
  std::optional<pending_file> pending_;
  std::optional<record_writer> appender_;
  platform::file_ptr direct_;  // a stream or a descriptor written into
};

}  // namespace kvr::dump

#endif  // KVR_DUMP_OUTPUT_FILE_H_
