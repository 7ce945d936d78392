#include "pass/data_file_rewrite.h"

#include <new>
#include <string>
#include <vector>

#include "pass/backup.h"
#include "pass/step.h"

namespace kvr {
namespace {

const std::string kDataName(kDataFileName);
const std::string kTempName(kTempFileName);

status out_of_memory() {
  return status::fail(failure::out_of_memory,
                      error_of(error_kind::out_of_memory));
}

}  // namespace

data_file_rewrite::data_file_rewrite(platform::env& files, pass_events& events,
                                     std::size_t input_record_size,
                                     const pass_options& options)
    : files_(files),
      events_(events),
      options_(options),
      buffers_(files.io_block_size(), input_record_size) {}

// Locks the folder `name` into `*out`. A run that cannot take the lock (the
// folder cannot be read, or its file system keeps no locks) goes on without
// it: the temporary file's own lock is what keeps other runs off it. One
// that another run holds is refused.
status data_file_rewrite::claim_folder(std::string_view name,
                                       platform::file_ptr* out) {
  bool acquired = false;
  if (files_.lock_folder(name, out, &acquired).failed()) return status::ok();
  if (!acquired) return status::fail(failure::data_in_use);
  return status::ok();
}

status data_file_rewrite::open(sys_error* not_opened) {
  *not_opened = {};
  if (status locked = claim_folder(".", &here_); !locked.is_ok()) {
    return locked;
  }
  // A data file made anew is made here.
  data_folder_ = here_.get();
  const sys_error error = find_and_open();
  // Another program that keeps everyone else from writing the data file
  // (Windows) has it in use.
  if (error.failed() && files_.held_by_another_program(error)) {
    return status::fail(failure::data_in_use)
        .with_detail("another program holds " + kDataName + " open");
  }
  if (error.failed()) {
    *not_opened = error;
    return status::ok();
  }
  if (status refused = refuse_own_names(); !refused.is_ok()) return refused;
  if (status chosen = choose_backup(); !chosen.is_ok()) return chosen;
  if (status refused = refuse_unreplaceable_backup(); !refused.is_ok()) {
    return refused;
  }
  if (status locked = claim_data_folder(); !locked.is_ok()) return locked;
  return claim_data_file();
}

// The pass puts its own files beside the data file, under fixed names: a
// data file that is itself under one of them (a link's target) would be
// taken for a leftover of the pass and lose its records. It is refused
// before anything is touched.
status data_file_rewrite::refuse_own_names() {
  const std::string_view name = file_name_of(paths_.data);
  std::string_view own;
  std::string use;
  if (same_letters(name, kTempFileName)) {
    own = kTempFileName;
    use = "its own temporary file";
  } else if (same_letters(name, kBackupTempFileName)) {
    own = kBackupTempFileName;
    use = "the backup while it is made";
  } else if (options_.keeps_backup() && same_letters(name, kBackupFileName)) {
    own = kBackupFileName;
    use = "the old data file with --backup";
  } else if (options_.keeps_backup() && numbered_backup_number(name) != 0) {
    own = name;
    use = "numbered backups";
  } else {
    return status::ok();
  }
  return status::refuse(kDataName + " leads to " + std::string(own))
      .with_detail(kDataName + " leads to " + paths_.data +
                   ", a name the pass gives " + use +
                   ": rename that file, point " + kDataName +
                   " at its new name, and run again" +
                   (own == kBackupFileName || numbered_backup_number(own) != 0
                        ? " (or run without --backup)"
                        : ""));
}

// Settles the backup's name. A numbered one is one past the highest number
// beside the data file: a gap left by a removed backup is never filled, so
// the highest number is always the newest. A second name of the data file
// among them is what a run killed before its replace left: the backup
// already.
status data_file_rewrite::choose_backup() {
  const backup_control control = options_.backup;
  if (control != backup_control::numbered &&
      control != backup_control::existing) {
    return status::ok();
  }
  std::vector<std::string> names;
  if (const sys_error error =
          files_.names_beginning(paths_.folder, kNumberedBackupPrefix, &names);
      error.failed()) {
    return failed_at(failure::backup_unwritable, error,
                     "looking for numbered backups in " + paths_.folder);
  }
  unsigned long highest = 0;
  std::string highest_name;
  for (const std::string& name : names) {
    const unsigned long number = numbered_backup_number(name);
    if (number > highest) {
      highest = number;
      highest_name = name;
    }
  }
  if (control == backup_control::existing && highest == 0) return status::ok();
  numbered_backup_ = true;
  bool kept = false;
  if (highest != 0 &&
      files_.names(beside_data(paths_, highest_name), *data_, &kept).ok() &&
      kept) {
    paths_.backup = beside_data(paths_, highest_name);
    return status::ok();
  }
  if (highest >= kHighestBackupNumber) {
    return status::fail(failure::backup_unwritable)
        .with_detail("the numbered backups beside " + kDataName +
                     " have reached " + highest_name +
                     ": remove or rename the old ones, then run again");
  }
  paths_.backup = beside_data(paths_, numbered_backup_name(highest + 1));
  return status::ok();
}

// With --backup, a KALVENOR.BAK that the pass may not replace (another
// user's in a shared folder) is told before anything is touched: the pass
// could not keep the old file.
status data_file_rewrite::refuse_unreplaceable_backup() {
  if (!options_.keeps_backup() || numbered_backup_ ||
      files_.may_replace(paths_.backup)) {
    return status::ok();
  }
  const std::string backup(kBackupFileName);
  const std::string owner = files_.owner_of(paths_.backup);
  return status::fail(failure::backup_unwritable)
      .with_detail(backup +
                   (owner.empty() ? "" : " belongs to " + owner + " and") +
                   " cannot be replaced in this shared folder, where only "
                   "a file's owner may replace it: ask them to remove it, or "
                   "run without --backup");
}

// Locks the data file's folder where it is not the current one. A link
// into the current folder (or a way to it under another path) names the
// folder locked already: it is locked once, by what it is, not by its
// path.
status data_file_rewrite::claim_data_folder() {
  if (paths_.folder == ".") return status::ok();
  bool same = false;
  if (here_ != nullptr && files_.names(paths_.folder, *here_, &same).ok() &&
      same) {
    return status::ok();
  }
  data_folder_ = nullptr;
  if (status locked = claim_folder(paths_.folder, &folder_); !locked.is_ok()) {
    return locked;
  }
  data_folder_ = folder_.get();
  return status::ok();
}

// Finds and opens the data file; a failure to open it is the missing case,
// which stays in the current folder.
sys_error data_file_rewrite::find_and_open() {
  platform::file_location location;
  if (const sys_error error = files_.locate(kDataFileName, &location);
      error.failed()) {
    return error;
  }
  if (!location.refused.empty()) {
    not_reached_ = location.refused;
    return error_of(error_kind::permission_denied);
  }
  if (location.dangling_link) {
    not_reached_ = kDataName +
                   " is a link to a file that is not there: make that file, "
                   "or remove the link, then run again";
    dangling_link_ = true;
  }
  if (const sys_error error = files_.open_for_update(location.path, &data_);
      error.failed()) {
    return error;
  }
  paths_ = paths_for(location);
  return {};
}

// Whether the data file's path still refers to the open data file, in
// *same.
status data_file_rewrite::look_still_named(bool* same) {
  return look_whether_names(files_, paths_.data, *data_,
                            failure::data_unreadable,
                            "finding " + kDataName + " again", same);
}

// Locks the data file against a second pass and makes sure its path still
// refers to the locked file: a pass that finished meanwhile has put a new
// file in its place.
status data_file_rewrite::claim_data_file() {
  bool locked = false;
  if (const sys_error error = data_->try_lock(&locked); error.failed()) {
    // A file system without locks: go on, as without the lock.
    static_cast<void>(error);
  } else if (!locked) {
    return status::fail(failure::data_in_use);
  }
  bool same = false;
  if (status looked = look_still_named(&same); !looked.is_ok()) return looked;
  if (!same) return status::fail(failure::data_in_use);
  return guard_data_file();
}

// Makes other programs that lock or write the data file see it in use, and
// refuses one that holds it already. What cannot be watched is said on
// standard error, and the pass goes on.
status data_file_rewrite::guard_data_file() {
  bool in_use = false;
  std::string unwatched;
  if (const sys_error error = data_->guard_against_writers(&in_use, &unwatched);
      error.failed()) {
    return failed_at(failure::data_unreadable, error,
                     "watching " + kDataName + " for other programs");
  }
  if (in_use) {
    return status::fail(failure::data_in_use)
        .with_detail("another program holds " + kDataName +
                     " locked or open for writing");
  }
  if (!unwatched.empty()) events_.noted(unwatched);
  return status::ok();
}

// Where the folder holds the data file under a name in other letter case
// (as copying tools leave 8.3 names), that the name must be KALVENOR.KVR;
// where it holds none and the user named no folder, how to name one.
std::string data_file_rewrite::why_not_opened(sys_error error) {
  // A link that leads nowhere a pass may go says so itself.
  if (!not_reached_.empty()) return not_reached_;
  std::string line = "cannot open " + kDataName + " in " +
                     files_.folder_path() + " (" + describe(error) + ")";
  if (!is(error, error_kind::not_found)) return line;
  const std::string other = files_.name_in_other_case(kDataFileName);
  if (!other.empty()) {
    return line + "; the folder holds " + other + ", but the name must be " +
           kDataName;
  }
  if (!options_.folder_given) {
    line += "; to work on the data file of another folder, add -C DIR";
  }
  return line;
}

status data_file_rewrite::claim_pending(platform::new_file_rights rights) {
  pending_.emplace(files_, paths_.temp);
  return pending_->claim(rights, data_.get());
}

void data_file_rewrite::clear_stale_backup() {
  kvr::clear_stale_backup(files_, *data_, paths_);
}

status data_file_rewrite::look_at_data() {
  if (const sys_error error = data_->stamp(&data_read_); error.failed()) {
    return failed_at(failure::data_unreadable, error,
                     "looking at " + kDataName);
  }
  return status::ok();
}

status data_file_rewrite::begin_fingerprint() {
  fingerprinting_.emplace(*data_, buffers_.input());
  fingerprinting_->in_blocks = data_->still_guarded();
  return fingerprinting_->in_blocks ? status::ok() : fingerprint_data();
}

status data_file_rewrite::fingerprint_data_block() {
  if (!fingerprinting_ || !fingerprinting_->in_blocks ||
      fingerprinting_->reader.at_end()) {
    return status::ok();
  }
  std::span<const std::uint8_t> block;
  if (const sys_error error = fingerprinting_->reader.next(&block);
      error.failed()) {
    return failed_at(failure::data_unreadable, error, "reading " + kDataName);
  }
  fingerprinting_->seen.update(block);
  return status::ok();
}

status data_file_rewrite::fingerprint_data() {
  if (!fingerprinting_) fingerprinting_.emplace(*data_, buffers_.input());
  content_hash& seen = fingerprinting_->seen;
  if (const sys_error error =
          read_rest(files_, fingerprinting_->reader,
                    [&](std::span<const std::uint8_t> block) {
                      seen.update(block);
                      return sys_error{};
                    });
      error.failed()) {
    return failed_at(failure::data_unreadable, error, "reading " + kDataName);
  }
  data_fingerprint_ = seen.value();
  return status::ok();
}

// Whether the data file is still the file the pass read, as it was when
// reading began: another program may have put a file of its own in its
// place, truncated it, opened it for writing or written to it meanwhile,
// and its work is kept. `reread` is the fingerprint of its contents read
// again just now: a file system that keeps times to the second cannot tell
// a change by its times.
status data_file_rewrite::expect_data_unchanged(std::uint64_t reread) {
  bool same = false;
  if (status looked = look_still_named(&same); !looked.is_ok()) return looked;
  platform::file_stamp now;
  if (const sys_error error = data_->stamp(&now); error.failed()) {
    return failed_at(failure::data_unreadable, error,
                     "looking at " + kDataName + " again");
  }
  if (!same || now != data_read_ || reread != data_fingerprint_ ||
      data_->opened_for_writing_elsewhere()) {
    return status::fail(failure::data_changed);
  }
  return status::ok();
}

// Syncs KALVENOR.TMP while the data file is read again, which takes less
// time: the check costs the pass next to nothing. Then the data file must
// be as the pass read it. Where the system vouches that nobody has opened
// the data file for writing since the pass began (its guard still holds),
// its bytes are as read and are not read again; a writer that opens it
// during the sync breaks the guard, and expect_data_unchanged sees that.
// Every block is written by then (the writer has finished), so the sync
// alone needs no writer's thread.
status data_file_rewrite::sync_beside_reread() {
  sys_error synced;
  sys_error reread;
  std::uint64_t now = data_fingerprint_;
  if (data_->still_guarded()) {
    synced = pending_->file().sync();
  } else {
    synced = pending_->file().sync_beside([&] {
      reread = fingerprint_whole_file(files_, *data_, buffers_.input(), &now);
    });
  }
  if (synced.failed()) {
    return failed_at(failure::temp_unwritable, synced, "syncing " + kTempName);
  }
  if (reread.failed()) {
    return failed_at(failure::data_unreadable, reread,
                     "reading " + kDataName + " again");
  }
  // The last moment to stop with the data file as it was. A request that
  // comes later ends the process after the pass.
  if (files_.stop_requested()) return stopped();
  return expect_data_unchanged(now);
}

// Syncs the folder that holds the new entry. The rename has happened and
// both the old file and the new one are whole on disk, so the pass is
// complete either way; but where the folder cannot be synced (it cannot
// be read, or its file system cannot sync it), a power loss may bring the
// old file back, and the user is told so.
void data_file_rewrite::make_rename_durable() {
  platform::file* folder = data_folder_;
  std::string reason;
  if (folder != nullptr && folder->is_open()) {
    const sys_error error = folder->sync();
    if (error.ok()) return;
    reason = " (" + describe(error) + ")";
  } else if (files_.renames_durable_by_themselves()) {
    const sys_error flush = files_.last_rename_flush();
    if (flush.ok()) return;
    events_.noted(kDataName +
                  " is in place, but writing it through to the "
                  "disk failed (" +
                  describe(flush) +
                  "): it may not be durable yet, and after a power loss the "
                  "data file may be as it was");
    return;
  }
  events_.noted("the folder of " + kDataName + " could not be synced" + reason +
                ": after a power loss the data file may be as it was");
}

// The last look before the replace, at what the system saw of other
// programs: one that opened the data file for writing (during the backup,
// say), or the temporary file, which is then left as it is.
status data_file_rewrite::expect_nobody_wrote() {
  if (data_->opened_for_writing_elsewhere()) {
    return status::fail(failure::data_changed);
  }
  if (pending_->file().opened_for_writing_elsewhere()) {
    pending_->commit();  // left as it is
    return status::fail(failure::data_changed)
        .with_detail("another program opened " + kTempName +
                     " for writing during the pass; it is left as it is");
  }
  return status::ok();
}

status data_file_rewrite::replace() {
  // A request that came with the last records stops the pass before it
  // syncs them and reads the data file again.
  if (files_.stop_requested()) return stopped();
  if (status carried = carry_rights(*data_, pending_->file(),
                                    failure::temp_unwritable, kTempName);
      !carried.is_ok()) {
    return carried;
  }
  if (status unchanged = sync_beside_reread(); !unchanged.is_ok()) {
    return unchanged;
  }
  if (status untouched =
          pending_->expect_untouched(written_.value(), buffers_.input());
      !untouched.is_ok()) {
    return untouched;
  }
  if (status ours = pending_->expect_ours(); !ours.is_ok()) return ours;
  if (options_.keeps_backup()) {
    if (status kept = make_backup(files_, *data_, paths_, buffers_.input(),
                                  data_fingerprint_, numbered_backup_);
        !kept.is_ok()) {
      return kept;
    }
  }
  if (status unwritten = expect_nobody_wrote(); !unwritten.is_ok()) {
    return unwritten;
  }
  if (const sys_error error = files_.replace_file(pending_->file(), paths_.temp,
                                                  *data_, paths_.data);
      error.failed()) {
    if (files_.changed_meanwhile(error)) {
      return status::fail(failure::data_changed);
    }
    return failed_at(failure::data_not_replaced, error,
                     "renaming " + kTempName + " to " + kDataName);
  }
  pending_->commit();
  make_rename_durable();
  return status::ok();
}

status data_file_rewrite::put_new() {
  if (files_.stop_requested()) return stopped();
  if (const sys_error error = pending_->file().sync(); error.failed()) {
    return failed_at(failure::temp_unwritable, error, "syncing " + kTempName);
  }
  if (files_.stop_requested()) return stopped();
  if (status untouched =
          pending_->expect_untouched(written_.value(), buffers_.input());
      !untouched.is_ok()) {
    return untouched;
  }
  if (status ours = pending_->expect_ours(); !ours.is_ok()) return ours;
  if (const sys_error error =
          files_.rename_new(pending_->file(), paths_.temp, paths_.data);
      error.failed()) {
    if (is(error, error_kind::already_exists)) {
      return status::fail(failure::data_changed)
          .with_detail("another program made " + kDataName +
                       " during the pass");
    }
    return failed_at(failure::data_not_replaced, error,
                     "renaming " + kTempName + " to " + kDataName);
  }
  pending_->commit();
  make_rename_durable();
  return status::ok();
}

pending_writer::pending_writer(data_file_rewrite& rewrite)
    : writer_(rewrite.pending_->file(), rewrite.buffers_.output(),
              &rewrite.written_observer_) {
  // KALVENOR.TMP is about as large as the data file.
  rewrite.pending_->file().expect_writes(rewrite.data_size());
}

status pending_writer::not_written(sys_error error) {
  return failed_at(failure::temp_unwritable, error, "writing " + kTempName);
}

status pending_writer::append(std::span<const std::uint8_t> record) {
  const sys_error error = writer_.append(record);
  return error.failed() ? not_written(error) : status::ok();
}

status pending_writer::finish() {
  const sys_error error = writer_.flush();
  return error.failed() ? not_written(error) : status::ok();
}

status run_rewrite(platform::env& files, pass_events& events,
                   std::size_t input_record_size, const pass_options& options,
                   const std::function<status(data_file_rewrite&)>& work) {
  std::unique_ptr<data_file_rewrite> rewrite;
  try {
    rewrite = std::make_unique<data_file_rewrite>(files, events,
                                                  input_record_size, options);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  status outcome = status::ok();
  try {
    outcome = work(*rewrite);
  } catch (const std::bad_alloc&) {
    outcome = out_of_memory();
  }
  // A stop request wakes blocked calls with an error: that failure is the
  // request, a data file that "could not be opened" too, whose empty
  // temporary file then goes as well.
  if (!outcome.is_ok() && files.stop_requested()) outcome = stopped();
  // A missing data file leaves its empty temporary file behind.
  if (outcome.what() == failure::data_missing) rewrite->keep_pending();
  return outcome;
}

}  // namespace kvr
