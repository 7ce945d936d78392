#include "pass/rewrite.h"

#include <memory>
#include <new>
#include <string>

#include "format/content_hash.h"
#include "pass/layout_check.h"
#include "pass/record_stream.h"

namespace kvr {
namespace {

// A failure of `what` with the system's reason `error`, at `step`
// ("writing KALVENOR.TMP"), which standard error names.
status failed_at(failure what, sys_error error, std::string_view step) {
  std::string detail(step);
  detail += " failed: ";
  detail += describe(error);
  return status::fail(what, error).with_detail(std::move(detail));
}

// Looks whether `name` still refers to the open file `f` (another program
// may have put a file of its own there meanwhile), in *same. A failure to
// look is `what` failing at `step`.
status look_whether_names(platform::env& files, const std::string& name,
                          platform::file& f, failure what,
                          std::string_view step, bool* same) {
  *same = false;
  if (const sys_error error = files.names(name, f, same)) {
    return failed_at(what, error, step);
  }
  return status::ok();
}

// Where the files of a pass are: the data file (the file a link named
// KALVENOR.KVR points to, or KALVENOR.KVR itself), the temporary file beside
// it, and their folder.
struct pass_paths {
  std::string data;
  std::string temp;
  std::string folder;
  std::string backup_temp;  // the backup before it is renamed into place
  std::string backup;
};

// `name` in the folder of the data file.
std::string beside_data(const platform::file_location& data,
                        std::string_view name) {
  if (data.folder == ".") return std::string(name);
  std::string path = data.folder;
  if (!path.ends_with('/') && !path.ends_with('\\')) path += '/';
  path += name;
  return path;
}

pass_paths paths_for(const platform::file_location& data) {
  return {data.path, beside_data(data, kTempFileName), data.folder,
          beside_data(data, kBackupTempFileName),
          beside_data(data, kBackupFileName)};
}

// Everything a pass holds from its start to its end.
struct pass_state {
  pass_state(const pass_profile& pass_profile, platform::env& pass_files,
             console& pass_screen, const pass_options& pass_options)
      : profile(pass_profile),
        files(pass_files),
        screen(pass_screen),
        options(pass_options),
        buffers(pass_files.io_block_size(), pass_profile.input_record_size) {}

  const pass_profile& profile;
  platform::env& files;
  console& screen;
  const pass_options& options;
  io_buffers buffers;
  pass_paths paths = paths_for({std::string(kDataFileName), ".", ""});
  platform::file_ptr here;    // the current folder, locked
  platform::file_ptr folder;  // the data file's folder, where not here
  platform::file_ptr data;
  platform::file_ptr temp;             // open only while this run holds it
  platform::file_ptr backup_copy;      // a copied backup, while it is made
  platform::file_stamp data_read;      // the data file as reading began
  std::uint64_t data_fingerprint = 0;  // of every byte the pass read
  const load_request* load = nullptr;  // a load's records, else none

  platform::file* folder_of_temp() const {
    return paths.folder == "." ? here.get() : folder.get();
  }
};

// Locks the folder `name` into `*out`. A run that cannot take the lock (the
// folder cannot be read, or its file system keeps no locks) goes on without
// it: the temporary file's own lock is what keeps other runs off it. One
// that another run holds is refused.
status claim_folder(platform::env& files, std::string_view name,
                    platform::file_ptr* out) {
  bool acquired = false;
  if (files.lock_folder(name, out, &acquired)) return status::ok();
  if (!acquired) return status::fail(failure::data_in_use);
  return status::ok();
}

// Makes other programs that lock or write the data file see it in use, and
// refuses one that holds it already. What cannot be watched is said on
// standard error, and the pass goes on.
status guard_data_file(pass_state& pass) {
  bool in_use = false;
  std::string unwatched;
  if (const sys_error error =
          pass.data->guard_against_writers(&in_use, &unwatched)) {
    return failed_at(failure::data_unreadable, error,
                     "watching KALVENOR.KVR for other programs");
  }
  if (in_use) {
    return status::fail(failure::data_in_use)
        .with_detail(
            "another program holds KALVENOR.KVR locked or open for "
            "writing");
  }
  if (!unwatched.empty()) pass.screen.note(unwatched);
  return status::ok();
}

// Locks the data file against a second pass and makes sure its path still
// refers to the locked file: a pass that finished meanwhile has put a new
// file in its place.
status claim_data_file(pass_state& pass) {
  bool locked = false;
  if (const sys_error error = pass.data->try_lock(&locked)) {
    // A file system without locks: go on, as without the lock.
    static_cast<void>(error);
  } else if (!locked) {
    return status::fail(failure::data_in_use);
  }
  bool same = false;
  if (status looked = look_whether_names(pass.files, pass.paths.data,
                                         *pass.data, failure::data_unreadable,
                                         "finding KALVENOR.KVR again", &same);
      !looked.is_ok()) {
    return looked;
  }
  if (!same) return status::fail(failure::data_in_use);
  return guard_data_file(pass);
}

// Refuses, before anything is written, a data file that the profile does
// not accept or that cannot be numbered whole. The profile looks first: a
// file in another layout is told so, whatever its size.
status check_data_file(pass_state& pass) {
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  if (const sys_error error = pass.data->stamp(&pass.data_read)) {
    return failed_at(failure::data_unreadable, error,
                     "looking at KALVENOR.KVR");
  }
  const std::uint64_t size = pass.data_read.size;
  if (pass.profile.check_input != nullptr && pass.options.layout_check) {
    if (status accepted =
            pass.profile.check_input(*pass.data, size, pass.buffers.input());
        !accepted.is_ok()) {
      return accepted;
    }
  }
  if (size / pass.profile.input_record_size > kMaxRecords) {
    return status::fail(failure::too_many_records);
  }
  return status::ok();
}

// Says how many bytes after the last whole record do not reach the new
// file, if any.
void note_remainder(const pass_state& pass) {
  const std::uint64_t remainder =
      pass.data_read.size % pass.profile.input_record_size;
  if (remainder == 0) return;
  std::string line = std::to_string(remainder) +
                     " bytes after the last whole record of KALVENOR.KVR are "
                     "no record and do not reach the new file";
  if (pass.options.backup) line += "; KALVENOR.BAK keeps them";
  pass.screen.note(line);
}

// Writes one output record to the temporary file for every whole input
// record of the data file.
status copy_records(pass_state& pass) {
  content_hash seen;
  record_reader reader(*pass.data, pass.profile.input_record_size,
                       pass.buffers.input(), &seen);
  record_writer writer(*pass.temp, pass.buffers.output());
  data_record output{};  // bytes no copy writes stay zero
  for (long n = 1;; ++n) {
    std::span<const std::uint8_t> input;
    bool got = false;
    if (const sys_error error = reader.next(&input, &got)) {
      return failed_at(failure::data_unreadable, error, "reading KALVENOR.KVR");
    }
    if (!got) break;
    if (pass.files.stop_requested()) return status::fail(failure::interrupted);
    // Only possible when the file grew after it was checked.
    if (n > kMaxRecords) return status::fail(failure::too_many_records);
    pass.screen.step_progress(n);
    build_output_record(pass.profile, input, static_cast<std::int16_t>(n),
                        output);
    if (const sys_error error = writer.append(output)) {
      return failed_at(failure::temp_unwritable, error, "writing KALVENOR.TMP");
    }
  }
  if (const sys_error error = writer.flush()) {
    return failed_at(failure::temp_unwritable, error, "writing KALVENOR.TMP");
  }
  pass.data_fingerprint = seen.value();
  note_remainder(pass);
  return status::ok();
}

// The fingerprint of the data file's whole contents now, read again from
// its start through `buffer`. Gives up, as interrupted, once `files` has a
// stop request.
sys_error fingerprint_now(platform::file& data, std::span<std::uint8_t> buffer,
                          const platform::env& files,
                          std::uint64_t* fingerprint) {
  content_hash now;
  for (std::uint64_t offset = 0;;) {
    if (files.stop_requested()) return error_of(error_kind::interrupted);
    std::size_t got = 0;
    if (const sys_error error = data.read_at(offset, buffer, &got)) {
      return error;
    }
    now.update(buffer.first(got));
    offset += got;
    if (got < buffer.size()) break;
  }
  *fingerprint = now.value();
  return {};
}

// Whether the data file is still the file the pass read, as it was when
// reading began: another program may have put a file of its own in its
// place, truncated it, opened it for writing or written to it meanwhile,
// and its work is kept. `reread` is the fingerprint of its contents read
// again just now: a file system that keeps times to the second cannot tell
// a change by its times.
status expect_data_unchanged(pass_state& pass, std::uint64_t reread) {
  bool same = false;
  if (status looked = look_whether_names(pass.files, pass.paths.data,
                                         *pass.data, failure::data_unreadable,
                                         "finding KALVENOR.KVR again", &same);
      !looked.is_ok()) {
    return looked;
  }
  platform::file_stamp now;
  if (const sys_error error = pass.data->stamp(&now)) {
    return failed_at(failure::data_unreadable, error,
                     "looking at KALVENOR.KVR again");
  }
  if (!same || now != pass.data_read || reread != pass.data_fingerprint ||
      pass.data->opened_for_writing_elsewhere()) {
    return status::fail(failure::data_changed);
  }
  return status::ok();
}

// Whether the temporary file's name still refers to the file this pass
// wrote: another program may have put a file of its own there, which the
// pass must neither rename nor remove.
status expect_temp_ours(pass_state& pass) {
  bool same = false;
  if (status looked = look_whether_names(pass.files, pass.paths.temp,
                                         *pass.temp, failure::temp_unwritable,
                                         "finding KALVENOR.TMP again", &same);
      !looked.is_ok()) {
    return looked;
  }
  if (!same) {
    return status::fail(failure::data_changed)
        .with_detail("another program took KALVENOR.TMP during the pass");
  }
  return status::ok();
}

// Keeps the data file as it is now as KALVENOR.BAK (below).
status make_backup(pass_state& pass);

// Syncs the folder that holds the new entry. The rename has happened and
// both the old file and the new one are whole on disk, so the pass is
// complete either way; but where the folder cannot be synced (it cannot
// be read, or its file system cannot sync it), a power loss may bring the
// old file back, and the user is told so.
void make_rename_durable(pass_state& pass) {
  platform::file* folder = pass.folder_of_temp();
  std::string reason;
  if (folder != nullptr && folder->is_open()) {
    const sys_error error = folder->sync();
    if (!error) return;
    reason = " (" + describe(error) + ")";
  } else if (pass.files.renames_durable_by_themselves()) {
    return;
  }
  pass.screen.note("the folder of KALVENOR.KVR could not be synced" + reason +
                   ": after a power loss the data file may be as it was");
}

// Makes the temporary file durable with the data file's access rights, then
// puts it in the data file's place in one step.
status replace_data_file(pass_state& pass) {
  // A request that came with the last records stops the pass before it
  // syncs them and reads the data file again.
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  platform::access_rights rights;
  if (const sys_error error = pass.data->rights(&rights)) {
    return failed_at(failure::data_unreadable, error,
                     "reading the permissions of KALVENOR.KVR");
  }
  if (const sys_error error = pass.temp->set_rights(rights)) {
    return failed_at(failure::temp_unwritable, error,
                     "giving KALVENOR.TMP the permissions of KALVENOR.KVR");
  }
  // The data file is read again while the records are synced, which takes
  // longer: the check costs the pass next to nothing.
  sys_error synced;
  sys_error reread;
  std::uint64_t fingerprint = 0;
  pass.files.run_side_by_side([&] { synced = pass.temp->sync(); },
                              [&] {
                                reread = fingerprint_now(
                                    *pass.data, pass.buffers.input(),
                                    pass.files, &fingerprint);
                              });
  if (synced)
    return failed_at(failure::temp_unwritable, synced, "syncing KALVENOR.TMP");
  if (reread)
    return failed_at(failure::data_unreadable, reread,
                     "reading KALVENOR.KVR again");
  // The last moment to stop with the data file as it was. A request that
  // comes later ends the process after the pass.
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  if (status unchanged = expect_data_unchanged(pass, fingerprint);
      !unchanged.is_ok()) {
    return unchanged;
  }
  if (status ours = expect_temp_ours(pass); !ours.is_ok()) return ours;
  if (pass.options.backup) {
    if (status kept = make_backup(pass); !kept.is_ok()) return kept;
  }
  if (const sys_error error = pass.files.replace_file(
          *pass.temp, pass.paths.temp, *pass.data, pass.paths.data)) {
    if (pass.files.changed_meanwhile(error)) {
      return status::fail(failure::data_changed);
    }
    return failed_at(failure::data_not_replaced, error,
                     "renaming KALVENOR.TMP to KALVENOR.KVR");
  }
  make_rename_durable(pass);
  return status::ok();
}

// The data file, checked, copied record by record and replaced.
status copy_and_replace(pass_state& pass) {
  if (status checked = check_data_file(pass); !checked.is_ok()) {
    return checked;
  }
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  pass.screen.begin_progress(pass.profile.verb);
  if (status copied = copy_records(pass); !copied.is_ok()) return copied;
  return replace_data_file(pass);
}

// Removes the partial temporary file while this run still holds it, unless
// its name is known to refer to a file another program put there, which
// stays.
void discard_temp_file(pass_state& pass) {
  if (pass.temp == nullptr || !pass.temp->is_open()) return;
  bool same = true;
  if (!pass.files.names(pass.paths.temp, *pass.temp, &same) && !same) return;
  static_cast<void>(pass.files.remove_locked(pass.paths.temp, *pass.temp));
  static_cast<void>(pass.temp->close());
}

// Finds and opens the data file; a failure to open it is the missing case,
// which stays in the current folder.
sys_error open_data_file(pass_state& pass) {
  platform::file_location location;
  if (const sys_error error = pass.files.locate(kDataFileName, &location)) {
    return error;
  }
  if (!location.refused.empty()) {
    pass.screen.note(location.refused);
    return error_of(error_kind::permission_denied);
  }
  if (const sys_error error =
          pass.files.open_for_update(location.path, &pass.data)) {
    return error;
  }
  pass.paths = paths_for(location);
  return {};
}

// The last part of a path: the name a message gives a file.
std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

status in_use_by_another_run(std::string_view path) {
  return status::fail(failure::data_in_use)
      .with_detail(std::string(file_name_of(path)) +
                   " is in use by another run");
}

status temp_in_use() { return in_use_by_another_run(kTempFileName); }

// Locks the temporary file this run has just created, and makes sure its
// name still refers to it: a run that found it in the instant between the
// two may take it for a stale one and remove it.
status lock_new_temp(pass_state& pass) {
  bool locked = false;
  bool same = false;
  // A file system without locks: go on, as for the data file.
  if (!pass.temp->try_lock(&locked) && !locked) {
    pass.temp.reset();
    return temp_in_use();
  }
  if (status looked = look_whether_names(pass.files, pass.paths.temp,
                                         *pass.temp, failure::temp_unwritable,
                                         "finding KALVENOR.TMP again", &same);
      !looked.is_ok()) {
    return looked;
  }
  if (!same) {
    pass.temp.reset();
    return temp_in_use();
  }
  return status::ok();
}

// Removes an existing temporary file, but only one that no run holds:
// this run must be able to open and lock it. A link or another entry that
// is no regular file is no pass's file, and only its name goes; so does a
// second name of the data file itself.
status remove_stale_temp(pass_state& pass, const std::string& name,
                         bool data_open) {
  bool same = false;
  if (data_open && !pass.files.names(name, *pass.data, &same) && same) {
    if (const sys_error error = pass.files.remove_file(name)) {
      return failed_at(failure::temp_not_created, error,
                       "removing a second name of KALVENOR.KVR");
    }
    return status::ok();
  }
  platform::file_ptr existing;
  bool regular = false;
  if (const sys_error error =
          pass.files.open_entry(name, &existing, &regular)) {
    if (pass.files.held_by_another_program(error))
      return in_use_by_another_run(name);
    const std::string owner = pass.files.owner_of(name);
    return status::fail(failure::temp_not_created, error)
        .with_detail(
            "KALVENOR.TMP" +
            (owner.empty() ? std::string() : " belongs to " + owner + " and") +
            " cannot be opened (" + describe(error) + "); it is left as it is");
  }
  if (!regular) {
    if (const sys_error error = pass.files.remove_file(name)) {
      return failed_at(failure::temp_not_created, error,
                       "removing the old KALVENOR.TMP");
    }
    return status::ok();
  }
  bool locked = false;
  if (const sys_error error = existing->try_lock(&locked)) {
    // No lock to be had: nothing tells whether a run is writing it.
    return in_use_by_another_run(name);
  }
  if (!locked) return in_use_by_another_run(name);
  if (status looked = look_whether_names(
          pass.files, name, *existing, failure::temp_not_created,
          "finding the old KALVENOR.TMP again", &same);
      !looked.is_ok()) {
    return looked;
  }
  if (!same) return in_use_by_another_run(name);
  if (const sys_error error = pass.files.remove_locked(name, *existing)) {
    return failed_at(failure::temp_not_created, error,
                     "removing the old KALVENOR.TMP");
  }
  return status::ok();
}

// Creates the temporary file and holds it locked until it is renamed or
// removed. No run removes, empties or replaces a temporary file that it has
// not locked itself: one another run holds is in use, and one this run
// cannot even open (another user's) is left alone.
status claim_temp_file(pass_state& pass, bool data_open) {
  // A load that makes the data file anew gives it the rights of any new
  // file; otherwise the temporary file takes the data file's at the end.
  const auto rights = pass.load != nullptr && !data_open
                          ? platform::new_file_rights::as_any_new_file
                          : platform::new_file_rights::owner_only;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const sys_error error =
        pass.files.create_new(pass.paths.temp, &pass.temp, rights);
    if (!error) return lock_new_temp(pass);
    if (pass.files.held_by_another_program(error)) return temp_in_use();
    if (error != error_of(error_kind::already_exists)) {
      return failed_at(failure::temp_not_created, error,
                       "creating KALVENOR.TMP");
    }
    if (status removed = remove_stale_temp(pass, pass.paths.temp, data_open);
        !removed.is_ok()) {
      return removed;
    }
  }
  // Another run put a new one there as soon as the stale one was gone.
  return temp_in_use();
}

// Removes the backup's temporary name, which this run made (a second name
// of the data file, or a copy it holds).
void discard_backup(pass_state& pass) {
  const std::string& name = pass.paths.backup_temp;
  bool same = false;
  if (pass.backup_copy != nullptr) {
    if (pass.backup_copy->is_open()) {
      if (!pass.files.names(name, *pass.backup_copy, &same) && same) {
        static_cast<void>(pass.files.remove_locked(name, *pass.backup_copy));
      }
    } else {
      // Closed for its rename: no other run makes one while this run holds
      // the data file, so the name is still this run's copy.
      static_cast<void>(pass.files.remove_file(name));
    }
    return;
  }
  if (!pass.files.names(name, *pass.data, &same) && same) {
    static_cast<void>(pass.files.remove_file(name));
  }
}

// Copies the data file, every byte, into the new file `copy` with the data
// file's rights, and syncs it: the backup where the file system has no hard
// links.
status copy_into(pass_state& pass, platform::file& copy) {
  const auto buffer = pass.buffers.input();
  for (std::uint64_t offset = 0;;) {
    if (pass.files.stop_requested()) return status::fail(failure::interrupted);
    std::size_t got = 0;
    if (const sys_error error = pass.data->read_at(offset, buffer, &got)) {
      return failed_at(failure::data_unreadable, error,
                       "reading KALVENOR.KVR for KALVENOR.BAK");
    }
    if (const sys_error error = copy.write_all(buffer.first(got))) {
      return failed_at(failure::backup_unwritable, error,
                       "writing KALVENOR.BAK");
    }
    offset += got;
    if (got < buffer.size()) break;
  }
  platform::access_rights rights;
  if (const sys_error error = pass.data->rights(&rights)) {
    return failed_at(failure::data_unreadable, error,
                     "reading the permissions of KALVENOR.KVR");
  }
  if (const sys_error error = copy.set_rights(rights)) {
    return failed_at(failure::backup_unwritable, error,
                     "giving KALVENOR.BAK the permissions of KALVENOR.KVR");
  }
  if (const sys_error error = copy.sync()) {
    return failed_at(failure::backup_unwritable, error, "syncing KALVENOR.BAK");
  }
  return status::ok();
}

// Puts the old data file, as it is, under the backup's temporary name: a
// second name of the file itself, or where the file system has none, a
// synced copy, created and locked as the temporary file is.
status stage_backup(pass_state& pass) {
  const std::string& name = pass.paths.backup_temp;
  for (int attempt = 0; attempt < 2; ++attempt) {
    sys_error error = pass.files.link_file(pass.paths.data, name);
    if (!error) return status::ok();
    // No hard links here: a copy.
    if (error != error_of(error_kind::already_exists)) {
      error = pass.files.create_new(name, &pass.backup_copy);
    }
    // What a killed backup run left under the name goes first.
    if (error == error_of(error_kind::already_exists)) {
      if (status removed = remove_stale_temp(pass, name, true);
          !removed.is_ok()) {
        return removed;
      }
      continue;
    }
    if (error) {
      return failed_at(failure::backup_unwritable, error,
                       "creating KALVENOR.BAK");
    }
    bool locked = false;
    if (!pass.backup_copy->try_lock(&locked) && !locked) {
      pass.backup_copy.reset();
      return in_use_by_another_run(name);
    }
    return copy_into(pass, *pass.backup_copy);
  }
  return in_use_by_another_run(name);
}

// Keeps the data file as it is now as KALVENOR.BAK, replacing an earlier
// backup in one rename: at every instant KALVENOR.BAK is the earlier backup
// or the whole old file.
status make_backup(pass_state& pass) {
  // A run killed between its backup and its replace left KALVENOR.BAK as a
  // second name of the data file: it is the backup already (and a rename
  // between two names of one file would do nothing). A failure to look
  // only makes it anew.
  bool kept = false;
  if (!pass.files.names(pass.paths.backup, *pass.data, &kept) && kept) {
    return status::ok();
  }
  if (status staged = stage_backup(pass); !staged.is_ok()) {
    discard_backup(pass);
    return staged;
  }
  // A copy is closed first: Windows renames no file that is open without
  // delete sharing. A run that took it for a stale one meanwhile only makes
  // the rename fail, with the data file as it was.
  if (pass.backup_copy != nullptr) static_cast<void>(pass.backup_copy->close());
  if (const sys_error error =
          pass.files.rename_file(pass.paths.backup_temp, pass.paths.backup)) {
    discard_backup(pass);
    return failed_at(failure::backup_unwritable, error,
                     "renaming the backup to KALVENOR.BAK");
  }
  return status::ok();
}

// Removes what a backup run that was killed left under the backup's
// temporary name, where no run holds it; anything else there stays.
void clear_stale_backup(pass_state& pass) {
  static_cast<void>(remove_stale_temp(pass, pass.paths.backup_temp, true));
}

// Says on standard error why the data file could not be opened, and
// where the folder holds it under a name in other letter case (as copying
// tools leave 8.3 names), that the name must be KALVENOR.KVR.
void say_why_not_opened(pass_state& pass, sys_error error) {
  std::string line = "cannot open KALVENOR.KVR in " + pass.files.folder_path() +
                     ": " + describe(error);
  if (error == error_of(error_kind::not_found)) {
    const std::string other = pass.files.name_in_other_case(kDataFileName);
    if (!other.empty()) {
      line +=
          "; the folder holds " + other + ", but the name must be KALVENOR.KVR";
    }
  }
  pass.screen.note(line);
}

// What a dry run does: the checks of a pass, then one line saying what the
// pass would do. Nothing is created or changed.
status check_and_count(pass_state& pass) {
  if (status checked = check_data_file(pass); !checked.is_ok()) {
    return checked;
  }
  record_reader reader(*pass.data, pass.profile.input_record_size,
                       pass.buffers.input());
  long records = 0;
  long changed = 0;
  for (;;) {
    std::span<const std::uint8_t> input;
    bool got = false;
    if (const sys_error error = reader.next(&input, &got)) {
      return failed_at(failure::data_unreadable, error, "reading KALVENOR.KVR");
    }
    if (!got) break;
    ++records;
    if (record_number(input) != records) ++changed;
  }
  layout_evidence evidence;
  static_cast<void>(judge_layout(*pass.data, pass.data_read.size,
                                 pass.buffers.input(), false, &evidence));
  const std::uint64_t remainder =
      pass.data_read.size % pass.profile.input_record_size;
  pass.screen.say(std::string(pass.profile.verb) + " KALVENOR.KVR would " +
                  "carry " + std::to_string(records) + " records, change " +
                  std::to_string(changed) + " record numbers and leave out " +
                  std::to_string(remainder) +
                  " bytes after the last whole record; layout: " +
                  layout_name(evidence.verdict));
  return status::ok();
}

// --- A load: records from text in place of the data file's own ---------

std::string records_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

// The records a data file of `size` bytes holds, whole or not.
std::uint64_t records_in(std::uint64_t size) {
  return (size + kDataRecordSize - 1) / kDataRecordSize;
}

// Refuses to load over a data file that holds anything unless the user
// asked for it to be replaced, and takes its fingerprint: the whole file is
// read again before the replace, as a pass reads it again.
status check_load_over(pass_state& pass) {
  if (const sys_error error = pass.data->stamp(&pass.data_read)) {
    return failed_at(failure::data_unreadable, error,
                     "looking at KALVENOR.KVR");
  }
  const std::uint64_t held = records_in(pass.data_read.size);
  if (pass.data_read.size > 0 && !pass.load->replace) {
    return status::refuse("KALVENOR.KVR holds " + records_text(held))
        .with_detail("KALVENOR.KVR holds " + records_text(held) +
                     "; give --replace to replace them (with --backup "
                     "KALVENOR.BAK keeps the old file)");
  }
  if (pass.options.dry_run) return status::ok();
  if (const sys_error error =
          fingerprint_now(*pass.data, pass.buffers.input(), pass.files,
                          &pass.data_fingerprint)) {
    return failed_at(failure::data_unreadable, error, "reading KALVENOR.KVR");
  }
  return status::ok();
}

// Writes the load's records to the temporary file.
status write_loaded_records(pass_state& pass) {
  pass.screen.begin_progress(pass.profile.verb);
  record_writer writer(*pass.temp, pass.buffers.output());
  long n = 0;
  for (const data_record& record : pass.load->records) {
    if (pass.files.stop_requested()) return status::fail(failure::interrupted);
    pass.screen.step_progress(++n);
    if (const sys_error error = writer.append(record)) {
      return failed_at(failure::temp_unwritable, error, "writing KALVENOR.TMP");
    }
  }
  if (const sys_error error = writer.flush()) {
    return failed_at(failure::temp_unwritable, error, "writing KALVENOR.TMP");
  }
  return status::ok();
}

// The records over the data file that is there: checked, written and put
// in its place as a pass does, with what it held and holds said.
status load_and_replace(pass_state& pass) {
  if (status checked = check_load_over(pass); !checked.is_ok()) {
    return checked;
  }
  if (status written = write_loaded_records(pass); !written.is_ok()) {
    return written;
  }
  if (status replaced = replace_data_file(pass); !replaced.is_ok()) {
    return replaced;
  }
  if (pass.data_read.size > 0) {
    pass.screen.note(
        "KALVENOR.KVR held " + records_text(records_in(pass.data_read.size)) +
        " and now holds " + records_text(pass.load->records.size()));
  }
  return status::ok();
}

// The records as a data file that did not exist: written, synced and
// renamed into place by a rename that replaces nothing, so that a data file
// another program made meanwhile stays.
status load_into_new_file(pass_state& pass) {
  if (status written = write_loaded_records(pass); !written.is_ok()) {
    return written;
  }
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  if (const sys_error error = pass.temp->sync()) {
    return failed_at(failure::temp_unwritable, error, "syncing KALVENOR.TMP");
  }
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  if (status ours = expect_temp_ours(pass); !ours.is_ok()) return ours;
  if (const sys_error error =
          pass.files.rename_new(*pass.temp, pass.paths.temp, pass.paths.data)) {
    if (error == error_of(error_kind::already_exists)) {
      return status::fail(failure::data_changed)
          .with_detail("another program made KALVENOR.KVR during the pass");
    }
    return failed_at(failure::data_not_replaced, error,
                     "renaming KALVENOR.TMP to KALVENOR.KVR");
  }
  make_rename_durable(pass);
  return status::ok();
}

// What a dry run of a load says, after the checks of a load.
status say_what_load_would_do(pass_state& pass, bool creating) {
  const std::string loaded = records_text(pass.load->records.size());
  if (creating) {
    pass.screen.say(std::string(pass.profile.verb) +
                    " KALVENOR.KVR would create it with " + loaded);
    return status::ok();
  }
  if (status checked = check_load_over(pass); !checked.is_ok()) {
    return checked;
  }
  pass.screen.say(std::string(pass.profile.verb) + " KALVENOR.KVR would " +
                  (pass.data_read.size > 0
                       ? "replace " +
                             records_text(records_in(pass.data_read.size)) +
                             " with " + loaded
                       : "fill the empty file with " + loaded));
  return status::ok();
}

// Everything from the first lock to the replace. A failure leaves the data
// file as it was; the caller removes the temporary file.
status rewrite_files(pass_state& pass) {
  if (status locked = claim_folder(pass.files, ".", &pass.here);
      !locked.is_ok()) {
    return locked;
  }
  const sys_error open_error = open_data_file(pass);
  // Another program that keeps everyone else from writing the data file
  // (Windows) has it in use.
  if (open_error && pass.files.held_by_another_program(open_error)) {
    return status::fail(failure::data_in_use)
        .with_detail("another program holds KALVENOR.KVR open");
  }
  if (!open_error) {
    if (pass.paths.folder != ".") {
      if (status locked =
              claim_folder(pass.files, pass.paths.folder, &pass.folder);
          !locked.is_ok()) {
        return locked;
      }
    }
    if (status claimed = claim_data_file(pass); !claimed.is_ok()) {
      return claimed;
    }
  }
  const bool data_open = !open_error;
  // A load makes a data file that does not exist yet.
  const bool creating =
      pass.load != nullptr && open_error == error_of(error_kind::not_found);
  if (open_error && !creating) say_why_not_opened(pass, open_error);
  if (pass.options.dry_run) {
    if (open_error && !creating) return status::fail(failure::data_missing);
    if (pass.load != nullptr) return say_what_load_would_do(pass, creating);
    return check_and_count(pass);
  }
  // Only renumber and convert leave the empty temporary file of a data file
  // they cannot open, as the DOS programs did.
  if (open_error && !creating && pass.load != nullptr) {
    return status::fail(failure::data_missing);
  }
  if (status claimed = claim_temp_file(pass, data_open); !claimed.is_ok()) {
    // A missing data file is told as such where another run's or another
    // user's temporary file stood in the way; that goes to standard error.
    if (!data_open && !creating && !claimed.detail().empty()) {
      return status::fail(failure::data_missing)
          .with_detail(std::string(claimed.detail()));
    }
    return claimed;
  }
  if (creating) return load_into_new_file(pass);
  // A missing data file leaves the new, empty temporary file behind.
  if (open_error) return status::fail(failure::data_missing);
  clear_stale_backup(pass);
  if (pass.load != nullptr) return load_and_replace(pass);
  return copy_and_replace(pass);
}

status run_pass(const pass_profile& profile, const load_request* load,
                platform::env& files, console& screen,
                const pass_options& options) {
  std::unique_ptr<pass_state> pass;
  try {
    // The buffers are allocated before any file is touched.
    pass = std::make_unique<pass_state>(profile, files, screen, options);
    pass->load = load;
  } catch (const std::bad_alloc&) {
    return status::fail(failure::out_of_memory,
                        error_of(error_kind::out_of_memory));
  }
  status outcome = status::ok();
  try {
    outcome = rewrite_files(*pass);
  } catch (const std::bad_alloc&) {
    outcome = status::fail(failure::out_of_memory,
                           error_of(error_kind::out_of_memory));
  }
  // A stop request wakes blocked calls with an error: that failure is the
  // request, a data file that "could not be opened" too, whose empty
  // temporary file then goes as well.
  if (!outcome.is_ok() && files.stop_requested()) {
    outcome = status::fail(failure::interrupted);
  }
  const bool failed =
      !outcome.is_ok() && outcome.what() != failure::data_missing;
  if (failed) discard_temp_file(*pass);
  return outcome;
}

}  // namespace

void build_output_record(const pass_profile& profile,
                         std::span<const std::uint8_t> input,
                         std::int16_t number, data_record& output) {
  for (const field_map_entry& entry : profile.fields) {
    copy_string(input, entry.source, output,
                data_record_field(entry.destination));
  }
  set_record_number(output, number);
}

status rewrite_pass(const pass_profile& profile, platform::env& files,
                    console& screen, const pass_options& options) {
  screen.clear_screen();
  screen.show_banner(profile.name);
  status outcome = run_pass(profile, nullptr, files, screen, options);
  screen.report(outcome);
  return outcome;
}

status load_pass(const load_request& load, platform::env& files,
                 console& screen, const pass_options& options) {
  screen.clear_screen();
  screen.show_banner(kLoadProfile.name);
  status outcome = run_pass(kLoadProfile, &load, files, screen, options);
  screen.report(outcome);
  return outcome;
}

}  // namespace kvr
