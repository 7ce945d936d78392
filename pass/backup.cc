#include "pass/backup.h"

#include <string>

#include "format/content_hash.h"
#include "pass/pending_file.h"
#include "pass/record_stream.h"
#include "pass/step.h"

namespace kvr {
namespace {

const std::string kBackupName(kBackupFileName);

// Copies the data file, every byte, into the new file `copy` (the backup
// `shown`) with the data file's rights, and syncs it: the backup where the file system has no hard
// links.
status copy_into(platform::env& files, platform::file& data,
                 platform::file& copy, std::span<std::uint8_t> buffer,
                 std::uint64_t read, const std::string& shown) {
  sys_error write_error;
  content_hash copied;
  const sys_error read_error = read_whole_file(
      files, data, buffer, [&](std::span<const std::uint8_t> block) {
        copied.update(block);
        write_error = copy.write_all(block);
        return write_error;
      });
  if (write_error.failed()) {
    return failed_at(failure::backup_unwritable, write_error,
                     "writing " + shown);
  }
  if (read_error.failed()) {
    return failed_at(
        failure::data_unreadable, read_error,
        "reading " + std::string(kDataFileName) + " for " + shown);
  }
  // Another program wrote the data file since the pass read it.
  if (copied.value() != read) return status::fail(failure::data_changed);
  if (status carried =
          carry_rights(data, copy, failure::backup_unwritable, shown);
      !carried.is_ok()) {
    return carried;
  }
  if (const sys_error error = copy.sync(); error.failed()) {
    return failed_at(failure::backup_unwritable, error,
                     "syncing " + shown);
  }
  return status::ok();
}

// Puts the old data file, as it is, under the backup's temporary name: a
// second name of the file itself, or where the file system has none, a
// synced copy in `copy`, created and locked as the temporary file is.
status stage_backup(platform::env& files, platform::file& data,
                    const pass_paths& paths, std::span<std::uint8_t> buffer,
                    std::uint64_t read, pending_file& copy) {
  const std::string& name = paths.backup_temp;
  for (int attempt = 0; attempt < 2; ++attempt) {
    sys_error error = files.link_file(paths.data, name);
    if (error.ok()) return status::ok();
    // No hard links here: a copy.
    if (!is(error, error_kind::already_exists)) {
      error = copy.create(platform::new_file_rights::owner_only);
    }
    // What a killed backup run left under the name goes first.
    if (is(error, error_kind::already_exists)) {
      if (status removed = remove_stale(files, name, failure::backup_unwritable,
                                        &data, false);
          !removed.is_ok()) {
        return removed;
      }
      continue;
    }
    if (error.failed()) {
      return failed_at(failure::backup_unwritable, error,
                       "creating " + std::string(file_name_of(paths.backup)));
    }
    if (!copy.lock()) return in_use_by_another_run(name);
    return copy_into(files, data, copy.file(), buffer, read,
                     std::string(file_name_of(paths.backup)));
  }
  return in_use_by_another_run(name);
}

// Gives the staged backup the name of a numbered backup by a step that
// replaces nothing: a copy in `copy` by renaming it, a second name of the
// data file by linking that name too and dropping the staged one.
status name_numbered(platform::env& files, const pass_paths& paths,
                     pending_file& copy) {
  const std::string name(file_name_of(paths.backup));
  const sys_error error =
      copy.holds_file()
          ? files.rename_new(copy.file(), paths.backup_temp, paths.backup)
          : files.link_file(paths.backup_temp, paths.backup);
  if (is(error, error_kind::already_exists)) {
    return status::fail(failure::backup_unwritable, error)
        .with_detail("another program made " + name +
                     " during the pass; it is left as it is, and so is the "
                     "data file");
  }
  if (error.failed()) {
    return failed_at(failure::backup_unwritable, error,
                     "renaming the backup to " + name);
  }
  if (copy.holds_file()) {
    copy.commit();
  } else {
    static_cast<void>(files.remove_file(paths.backup_temp));
  }
  return status::ok();
}

// Gives the staged backup the name KALVENOR.BAK, replacing an earlier one.
status name_simple(platform::env& files, const pass_paths& paths,
                   pending_file& copy) {
  // A run that took the closed copy for a stale one meanwhile only makes
  // the rename fail, with the data file as it was.
  if (copy.holds_file()) copy.close_for_rename();
  const sys_error error = files.rename_file(paths.backup_temp, paths.backup);
  if (error.ok()) {
    copy.commit();
    return status::ok();
  }
  return files.held_by_another_program(error)
             ? status::fail(failure::backup_unwritable, error)
                   .with_detail("another program holds " + kBackupName +
                                " open; the data file is as it was: close "
                                "that program, then run again")
             : failed_at(failure::backup_unwritable, error,
                         "renaming the backup to " + kBackupName);
}

}  // namespace

namespace {

status make_backup_named(platform::env& files, platform::file& data,
                         const pass_paths& paths,
                         std::span<std::uint8_t> buffer, std::uint64_t read,
                         bool numbered) {
  // A run killed between its backup and its replace left KALVENOR.BAK as a
  // second name of the data file: it is the backup already (and a rename
  // between two names of one file would do nothing). A failure to look
  // only makes it anew.
  bool kept = false;
  if (files.names(paths.backup, data, &kept).ok() && kept) return status::ok();
  pending_file copy(files, paths.backup_temp);
  status made = stage_backup(files, data, paths, buffer, read, copy);
  // The last look before the backup takes its name: a program that opened
  // the data file for writing meanwhile (the copy's own reading may take a
  // while) is seen.
  if (made.is_ok() && data.opened_for_writing_elsewhere()) {
    made = status::fail(failure::data_changed);
  }
  if (made.is_ok()) {
    made = numbered ? name_numbered(files, paths, copy)
                    : name_simple(files, paths, copy);
    if (made.is_ok()) return made;
  }
  // A second name this run gave the data file goes; a copy goes with
  // `copy`.
  bool same = false;
  if (!copy.holds_file() && files.names(paths.backup_temp, data, &same).ok() &&
      same) {
    static_cast<void>(files.remove_file(paths.backup_temp));
  }
  return made;
}

}  // namespace

status make_backup(platform::env& files, platform::file& data,
                   const pass_paths& paths, std::span<std::uint8_t> buffer,
                   std::uint64_t read, bool numbered) {
  status made = make_backup_named(files, data, paths, buffer, read, numbered);
  if (numbered && made.what() == failure::backup_unwritable) {
    return std::move(made).told_as(failure::numbered_backup_unwritable);
  }
  return made;
}

void clear_stale_backup(platform::env& files, platform::file& data,
                        const pass_paths& paths) {
  static_cast<void>(remove_stale(files, paths.backup_temp,
                                 failure::backup_unwritable, &data, false));
}

}  // namespace kvr
