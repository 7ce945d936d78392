// A file a pass writes beside the data file under a name of its own
// (KALVENOR.TMP, or KALVENOR.BKT for a copied backup), from its creation to
// its rename or its removal. No run removes, empties or replaces such a
// file that it has not locked itself: one another run holds is in use, and
// one this run cannot even open (another user's) is left alone.

#ifndef KVR_PASS_PENDING_FILE_H_
#define KVR_PASS_PENDING_FILE_H_

#include <cstdint>
#include <span>
#include <string>

#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

class pending_file {
 public:
  pending_file(platform::env& files, std::string path);
  // Removes the file while it is still held, unless it was committed.
  ~pending_file();
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  // Creates the file with `rights` and holds it locked until it is renamed
  // or removed. What a killed run left under the name goes first, where no
  // run holds it; so does a second name of `data`, the open data file
  // (null where there is none).
  status claim(platform::new_file_rights rights, platform::file* data);
  // The steps of claim() for a file made otherwise: creates it (an
  // existing entry fails with error_kind::already_exists), then locks it.
  sys_error create(platform::new_file_rights rights);
  // False, with the file let go, where another run holds its lock; a file
  // system without locks lets every run go on.
  bool lock();
  // Whether the name still refers to the file this pass wrote: another
  // program may have put a file of its own there, which the pass must
  // neither rename nor remove.
  status expect_ours();
  // Whether the file still holds the bytes this pass wrote, whose
  // fingerprint is `written`: another program that opened it for writing
  // (as the DOS programs open KALVENOR.TMP) may have emptied or rewritten
  // it. Where the system watches who opens it and nobody did, that is
  // enough; otherwise its bytes are read back through `buffer`. A file
  // found changed is left as it is (it may be the other program's now).
  status expect_untouched(std::uint64_t written,
                          std::span<std::uint8_t> buffer);

  platform::file& file() { return *file_; }
  // Whether a file was made and is still held, or closed for its rename.
  bool holds_file() const { return file_ != nullptr; }
  bool is_open() const { return file_ != nullptr && file_->is_open(); }
  const std::string& path() const { return path_; }
  // Closes the file before it is renamed (Windows renames no file that is
  // open without delete sharing); the name is still this run's.
  void close_for_rename();
  // The file is in its place, or left there on purpose: never removed.
  void commit() { committed_ = true; }

 private:
  std::string name() const;
  status look_still_named(bool* same);
  status lock_new();
  void discard();

  platform::env& files_;
  std::string path_;
  platform::file_ptr file_;
  bool closed_for_rename_ = false;
  bool committed_ = false;
};

// Removes what a killed run left under `name`, but only where no run holds
// it: this run must be able to open and lock it. A link or another entry
// that is no regular file is no pass's file, and only its name goes; so
// does a second name of `data`, the open data file (null where none is).
// With `keep_only_copy`, a file that holds anything while the data file is
// missing or empty stays as it is (it may hold the only copy of the
// records), and the failure carries the hint that says how to take it
// back. `blocked` is the failure where something under the name stays in
// the way (a folder, another user's file).
status remove_stale(platform::env& files, const std::string& name,
                    failure blocked, platform::file* data, bool keep_only_copy);

}  // namespace kvr

#endif  // KVR_PASS_PENDING_FILE_H_
