// The one protocol by which every pass rewrites the data file: claim the
// folder and the data file, write the new contents to a pending file
// beside it, verify that nothing else changed either, and put the new file
// in the data file's place, durably. What is written is the caller's:
// renumber and convert (rewrite.cc) and kvr-load (load.cc) drive it from
// above.

#ifndef KVR_PASS_DATA_FILE_REWRITE_H_
#define KVR_PASS_DATA_FILE_REWRITE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "format/content_hash.h"
#include "format/data_record.h"
#include "pass/events.h"
#include "pass/options.h"
#include "pass/pass_paths.h"
#include "pass/pending_file.h"
#include "pass/record_stream.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

class data_file_rewrite {
 public:
  // Allocates the blocks the files are read and written through (input
  // records of `input_record_size` bytes) before any file is touched.
  data_file_rewrite(platform::env& files, pass_events& events,
                    std::size_t input_record_size, const pass_options& options);
  data_file_rewrite(const data_file_rewrite&) = delete;
  data_file_rewrite& operator=(const data_file_rewrite&) = delete;

  // Locks the current folder, finds and opens the data file, and claims
  // it: locked against other runs, its folder locked too, and watched for
  // other programs. A data file that cannot be opened is no failure here:
  // `*not_opened` says why, and nothing else is claimed.
  status open(sys_error* not_opened);
  // Why the data file could not be opened, as a line for standard error.
  std::string why_not_opened(sys_error error);
  // Whether the data file's name is a link that leads to nothing: not a
  // data file a load may make.
  bool data_is_dangling_link() const { return dangling_link_; }

  // Creates and locks KALVENOR.TMP, with `rights` (those of any new file,
  // for a data file made anew; otherwise it takes the data file's own at
  // the end).
  status claim_pending(platform::new_file_rights rights);
  // Leaves KALVENOR.TMP as it is when the pass ends.
  void keep_pending() {
    if (pending_) pending_->commit();
  }
  // Removes what a killed backup run left (KALVENOR.BKT).
  void clear_stale_backup();

  // Looks at the data file as reading begins: its size and times.
  status look_at_data();
  std::uint64_t data_size() const { return data_read_.size; }
  platform::file& data() { return *data_; }
  // Where the data file is read through: at least 64 KiB and a record.
  std::span<std::uint8_t> input_block() const { return buffers_.input(); }
  // Where its records are read one after another: part of input_block().
  std::span<std::uint8_t> record_input() const {
    return buffers_.record_input();
  }
  // The fingerprint of every byte the pass read of the data file, which
  // the data file must still have at the end.
  void read_as(std::uint64_t fingerprint) { data_fingerprint_ = fingerprint; }
  // Begins that fingerprint of the data file read whole. Where the system
  // vouches that nobody has opened the data file for writing (its guard
  // holds), it is read a block at a time by fingerprint_data_block, so
  // that the reading goes between the blocks of other work (a load's
  // writes, which the writer's thread takes meanwhile): a writer that
  // comes at any time breaks the guard, and the pass then ends as changed
  // whatever the fingerprint says. Elsewhere only the fingerprint can
  // tell a change, and the whole file is read now, before the work.
  status begin_fingerprint();
  // Reads the next block for the fingerprint begun in blocks; nothing
  // once it is read whole, or where it was read at once.
  status fingerprint_data_block();
  // Reads what is left of it.
  status fingerprint_data();

  // Puts KALVENOR.TMP, written whole, in the data file's place with the
  // data file's rights, after the last checks (and --backup's backup).
  status replace();
  // Puts KALVENOR.TMP, written whole, under the data file's name where no
  // data file was, by a rename that cannot replace one that appeared
  // meanwhile.
  status put_new();

  // The name of the backup this pass keeps ("KALVENOR.BAK"), once open.
  std::string_view backup_name() const { return file_name_of(paths_.backup); }

  platform::env& files() { return files_; }
  pass_events& events() { return events_; }

 private:
  friend class pending_writer;

  status claim_folder(std::string_view name, platform::file_ptr* out);
  sys_error find_and_open();
  status refuse_own_names();
  status choose_backup();
  status refuse_unreplaceable_backup();
  status claim_data_folder();
  status look_still_named(bool* same);
  status claim_data_file();
  status guard_data_file();
  status expect_data_unchanged(std::uint64_t reread);
  status sync_beside_reread();
  status expect_nobody_wrote();
  void make_rename_durable();

  platform::env& files_;
  pass_events& events_;
  const pass_options& options_;
  // Why the data file's name leads nowhere a pass may go (a link not
  // followed, a link to nothing); empty otherwise.
  std::string not_reached_;
  bool dangling_link_ = false;    // the data file's name leads to nothing
  bool numbered_backup_ = false;  // paths_.backup is KALVENOR.KVR.~N~
  io_buffers buffers_;
  pass_paths paths_ = paths_here();
  platform::file_ptr here_;    // the current folder, locked
  platform::file_ptr folder_;  // the data file's folder, where not here
  platform::file* data_folder_ = nullptr;  // here_ or folder_, once locked
  platform::file_ptr data_;
  platform::file_stamp data_read_;      // the data file as reading began
  std::uint64_t data_fingerprint_ = 0;  // of every byte the pass read
  // The data file's fingerprint while fingerprint_data_block reads it.
  struct fingerprint_reading {
    fingerprint_reading(platform::file& data, std::span<std::uint8_t> buffer)
        : reader(data, buffer) {}
    whole_file_reader reader;
    content_hash seen;
    bool in_blocks = false;  // read by fingerprint_data_block
  };
  std::optional<fingerprint_reading> fingerprinting_;
  content_hash written_;  // every byte written to the pending file
  // Feeds written_ on the pending file's writer: as long-lived as the
  // pending file, whose writer may still write when a pass gives up.
  fingerprint_of written_observer_{&written_};
  // Last, so that it goes first, while the data file and the folders are
  // still held. Made by claim_pending, once the data file is found.
  std::optional<pending_file> pending_;
};

// Appends records to KALVENOR.TMP, a block at a time.
class pending_writer {
 public:
  explicit pending_writer(data_file_rewrite& rewrite);
  status append(std::span<const std::uint8_t> record);
  // Builds the next record where it is written from, as
  // record_writer::append_built does.
  template <typename Build>
  status append_built(std::size_t size, Build&& build) {
    const sys_error error =
        writer_.append_built(size, std::forward<Build>(build));
    return error.failed() ? not_written(error) : status::ok();
  }
  // Writes out the last block and waits until every block is in the file.
  status finish();

 private:
  static status not_written(sys_error error);

  record_writer writer_;
};

// Runs `work` on a rewrite of the data file in `files`' folder and answers
// its outcome. Memory that cannot be had is failure::out_of_memory; a
// failure after a stop request is the stop. KALVENOR.TMP is removed unless
// it was put in place, or kept (which the missing case does).
status run_rewrite(platform::env& files, pass_events& events,
                   std::size_t input_record_size, const pass_options& options,
                   const std::function<status(data_file_rewrite&)>& work);

}  // namespace kvr

#endif  // KVR_PASS_DATA_FILE_REWRITE_H_
