#include "pass/pending_file.h"

#include <utility>

#include "format/data_record.h"
#include "pass/pass_paths.h"
#include "pass/record_stream.h"
#include "pass/step.h"
#include "platform/process.h"

namespace kvr {

pending_file::pending_file(platform::env& files, std::string path)
    : files_(files), path_(std::move(path)) {}

pending_file::~pending_file() {
  if (!committed_) discard();
}

std::string pending_file::name() const {
  return std::string(file_name_of(path_));
}

status pending_file::claim(platform::new_file_rights rights,
                           platform::file* data) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const sys_error error = create(rights);
    if (error.ok()) return lock_new();
    if (files_.held_by_another_program(error)) {
      return held_elsewhere(files_, path_);
    }
    if (!is(error, error_kind::already_exists)) {
      return failed_at(failure::temp_not_created, error, "creating " + name());
    }
    if (status removed =
            remove_stale(files_, path_, failure::temp_not_created, data, true);
        !removed.is_ok()) {
      return removed;
    }
  }
  // Another run put a new one there as soon as the stale one was gone.
  return in_use_by_another_run(path_);
}

sys_error pending_file::create(platform::new_file_rights rights) {
  return files_.create_new(path_, &file_, rights);
}

bool pending_file::lock() {
  bool locked = false;
  // A file system without locks: go on, as for the data file.
  if (file_->try_lock(&locked).ok() && !locked) {
    file_.reset();
    return false;
  }
  return true;
}

// Whether the name still refers to the file, in *same.
status pending_file::look_still_named(bool* same) {
  return look_whether_names(files_, path_, *file_, failure::temp_unwritable,
                            "finding " + name() + " again", same);
}

// Locks the file this run has just created, and makes sure its name still
// refers to it: a run that found it in the instant between the two may
// take it for a stale one and remove it.
status pending_file::lock_new() {
  if (!lock()) return in_use_by_another_run(path_);
  bool same = false;
  if (status looked = look_still_named(&same); !looked.is_ok()) return looked;
  if (!same) {
    file_.reset();
    return in_use_by_another_run(path_);
  }
  // From here on any other program's open of it is seen, where the system
  // lets it be watched.
  static_cast<void>(file_->watch_for_openers());
  return status::ok();
}

status pending_file::expect_ours() {
  bool same = false;
  if (status looked = look_still_named(&same); !looked.is_ok()) return looked;
  if (!same) {
    return status::fail(failure::data_changed)
        .with_detail("another program took " + name() + " during the pass");
  }
  return status::ok();
}

status pending_file::expect_untouched(std::uint64_t written,
                                      std::span<std::uint8_t> buffer) {
  const auto changed = [&](std::string why) {
    commit();  // left as it is
    return status::fail(failure::data_changed)
        .with_detail(why + "; it is left as it is");
  };
  // A watch that still holds has seen nobody open the file; the system is
  // asked once.
  if (file_->still_watched()) return status::ok();
  if (file_->opened_for_writing_elsewhere()) {
    return changed("another program opened " + name() +
                   " for writing during the pass");
  }
  std::uint64_t now = 0;
  if (const sys_error error =
          fingerprint_whole_file(files_, *file_, buffer, &now);
      error.failed()) {
    return failed_at(failure::temp_unwritable, error,
                     "reading " + name() + " back");
  }
  if (now != written) {
    return changed(name() +
                   " does not hold what the pass wrote: another "
                   "program wrote it during the pass");
  }
  return status::ok();
}

void pending_file::close_for_rename() {
  static_cast<void>(file_->close());
  closed_for_rename_ = true;
}

// Removes the file while this run still holds it, unless its name is known
// to refer to a file another program put there, which stays. One closed for
// its rename is still this run's: no other run makes one while this run
// holds the data file.
void pending_file::discard() {
  if (closed_for_rename_) {
    static_cast<void>(files_.remove_file(path_));
    return;
  }
  if (!is_open()) return;
  bool same = true;
  if (files_.names(path_, *file_, &same).ok() && !same) return;
  static_cast<void>(files_.remove_locked(path_, *file_));
  static_cast<void>(file_->close());
}

namespace {

// What a user is told of a KALVENOR.TMP of `size` bytes that is kept.
std::string leftover_hint(std::uint64_t size) {
  const std::string temp(kTempFileName);
  const std::uint64_t records = size / kDataRecordSize;
  return temp + " holds " + std::to_string(size) + " bytes (" +
         std::to_string(records) +
         (records == 1 ? " whole record" : " whole records") +
         ") and may be the only copy of the records; it is left as it is: "
         "look at it with kvr-dump " +
         temp + ", then take it back with " +
         std::string(platform::kRenameCommand) + " " + temp + " " +
         std::string(kDataFileName);
}

// A temporary file that holds anything where the data file is missing or
// empty may hold the only copy of the records: the DOS program dies between
// deleting the data file and renaming its temporary file, and a load into
// a new data file killed before its rename leaves an empty data file beside
// it. It stays; a failure to look keeps it too.
status keep_if_only_copy(platform::file& existing, platform::file* data) {
  std::uint64_t size = 0;
  if (const sys_error error = existing.size(&size); error.failed()) {
    return failed_at(failure::temp_not_created, error,
                     "looking at the old " + std::string(kTempFileName));
  }
  if (size == 0) return status::ok();
  if (data != nullptr) {
    std::uint64_t data_size = 0;
    if (const sys_error error = data->size(&data_size); error.failed()) {
      return failed_at(failure::data_unreadable, error,
                       "looking at " + std::string(kDataFileName));
    }
    if (data_size > 0) return status::ok();
  }
  return status::fail(failure::temp_not_created).with_hint(leftover_hint(size));
}

}  // namespace

namespace {

// What stays under the name because it cannot be removed, and what the
// user can do about it.
status in_the_way(const std::string& name, failure blocked, sys_error error) {
  return status::fail(blocked, error)
      .with_detail(std::string(file_name_of(name)) +
                   " is in the way and cannot be removed (" + describe(error) +
                   "); it is left as it is: move it away, then run again");
}

// A second name of the data file goes, but only while the data file keeps
// another name: one that another program removed meanwhile leaves this
// name the records' last.
status remove_second_name(platform::env& files, const std::string& name,
                          failure blocked, platform::file& data) {
  const std::string shown(file_name_of(name));
  std::uint64_t links = 0;
  if (const sys_error error = data.link_count(&links); error.failed()) {
    return failed_at(failure::data_unreadable, error,
                     "looking at " + std::string(kDataFileName));
  }
  if (links < 2) {
    return status::fail(failure::data_changed)
        .with_detail(shown +
                     " is the last name of the data file's records; it is "
                     "left as it is");
  }
  if (const sys_error error = files.remove_file(name); error.failed()) {
    return failed_at(blocked, error,
                     "removing " + shown + ", a second name of " +
                         std::string(kDataFileName));
  }
  return status::ok();
}

// What cannot be opened under the name: another run's (Windows holds it),
// or another user's, which stays.
status refuse_unopened(platform::env& files, const std::string& name,
                       failure blocked, sys_error error) {
  if (is(error, error_kind::not_found)) return status::ok();  // none there
  if (files.held_by_another_program(error)) return held_elsewhere(files, name);
  const std::string owner = files.owner_of(name);
  return status::fail(blocked, error)
      .with_detail(
          std::string(file_name_of(name)) +
          (owner.empty() ? std::string() : " belongs to " + owner + " and") +
          " cannot be opened (" + describe(error) + "); it is left as it is");
}

// A link, a pipe or a device file under the name is no pass's file: only
// its name goes. A folder stays.
status remove_entry_in_the_way(platform::env& files, const std::string& name,
                               failure blocked) {
  if (const sys_error error = files.remove_file(name); error.failed()) {
    return in_the_way(name, blocked, error);
  }
  return status::ok();
}

// A regular file a killed run left goes once this run holds its lock and
// it is still the file of the name: no run writes it then.
status remove_left_file(platform::env& files, const std::string& name,
                        failure blocked, platform::file& existing,
                        platform::file* data, bool keep_only_copy) {
  const std::string shown(file_name_of(name));
  bool locked = false;
  // No lock to be had: nothing tells whether a run is writing it.
  if (const sys_error error = existing.try_lock(&locked); error.failed()) {
    return in_use_by_another_run(name);
  }
  if (!locked) return in_use_by_another_run(name);
  bool same = false;
  if (status looked =
          look_whether_names(files, name, existing, blocked,
                             "finding the old " + shown + " again", &same);
      !looked.is_ok()) {
    return looked;
  }
  if (!same) return in_use_by_another_run(name);
  if (keep_only_copy) {
    if (status kept = keep_if_only_copy(existing, data); !kept.is_ok()) {
      return kept;
    }
  }
  if (const sys_error error = files.remove_locked(name, existing);
      error.failed()) {
    // A read-only one on Windows, say: the user can move it.
    return in_the_way(name, blocked, error);
  }
  return status::ok();
}

}  // namespace

status remove_stale(platform::env& files, const std::string& name,
                    failure blocked, platform::file* data,
                    bool keep_only_copy) {
  bool same = false;
  if (data != nullptr && files.names(name, *data, &same).ok() && same) {
    return remove_second_name(files, name, blocked, *data);
  }
  platform::file_ptr existing;
  bool regular = false;
  if (const sys_error error = files.open_entry(name, &existing, &regular);
      error.failed()) {
    return refuse_unopened(files, name, blocked, error);
  }
  if (!regular) return remove_entry_in_the_way(files, name, blocked);
  return remove_left_file(files, name, blocked, *existing, data,
                          keep_only_copy);
}

}  // namespace kvr
