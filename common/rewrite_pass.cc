#include "common/rewrite_pass.h"

#include <memory>
#include <new>
#include <string>

#include "common/platform.h"
#include "common/record_stream.h"

namespace kvr {
namespace {

// Where the files of a pass are: the data file (the file a link named
// KALVENOR.KVR points to, or KALVENOR.KVR itself), the temporary file beside
// it, and their folder.
struct pass_paths {
  std::string data;
  std::string temp;
  std::string folder;
};

pass_paths paths_for(const platform::file_location& data) {
  if (data.folder == ".") {
    return {data.path, std::string(kTempFileName), data.folder};
  }
  std::string temp = data.folder;
  if (!temp.ends_with('/') && !temp.ends_with('\\')) temp += '/';
  temp += kTempFileName;
  return {data.path, temp, data.folder};
}

// Everything a pass holds from its start to its end.
struct pass_state {
  pass_state(const pass_profile& pass_profile, platform::env& pass_files,
             console& pass_screen)
      : profile(pass_profile),
        files(pass_files),
        screen(pass_screen),
        buffers(pass_files.io_block_size(), pass_profile.input_record_size) {}

  const pass_profile& profile;
  platform::env& files;
  console& screen;
  io_buffers buffers;
  pass_paths paths{std::string(kDataFileName), std::string(kTempFileName), "."};
  platform::file_ptr here;    // the current folder, locked
  platform::file_ptr folder;  // the data file's folder, where not here
  bool temp_folder_locked = false;
  platform::file_ptr data;
  platform::file_ptr temp;
  platform::file_stamp data_read;  // the data file as reading began

  platform::file* folder_of_temp() const {
    return paths.folder == "." ? here.get() : folder.get();
  }
};

// Locks the folder `name` into `*out`. A run that cannot take the lock (the
// folder cannot be read, or its file system keeps no locks) goes on without
// it, with `*locked` false; one that another run holds is refused.
status claim_folder(platform::env& files, std::string_view name,
                    platform::file_ptr* out, bool* locked) {
  bool acquired = false;
  if (files.lock_folder(name, out, &acquired)) {
    *locked = false;
    return status::ok();
  }
  if (!acquired) return status::fail(failure::data_in_use);
  *locked = true;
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
  if (const sys_error error =
          pass.files.names(pass.paths.data, *pass.data, &same)) {
    return status::fail(failure::data_unreadable, error);
  }
  if (!same) return status::fail(failure::data_in_use);
  return status::ok();
}

// Refuses, before anything is written, a data file that the profile does
// not accept or that cannot be numbered whole. The profile looks first: a
// file in another layout is told so, whatever its size.
status check_data_file(pass_state& pass) {
  if (const sys_error error = pass.data->stamp(&pass.data_read)) {
    return status::fail(failure::data_unreadable, error);
  }
  const std::uint64_t size = pass.data_read.size;
  if (pass.profile.check_input != nullptr) {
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

// Writes one output record to the temporary file for every whole input
// record of the data file.
status copy_records(pass_state& pass) {
  record_reader reader(*pass.data, pass.profile.input_record_size,
                       pass.buffers.input());
  record_writer writer(*pass.temp, pass.buffers.output());
  data_record output{};  // bytes no copy writes stay zero
  for (long n = 1;; ++n) {
    std::span<const std::uint8_t> input;
    bool got = false;
    if (const sys_error error = reader.next(&input, &got)) {
      return status::fail(failure::data_unreadable, error);
    }
    if (!got) break;
    if (pass.files.stop_requested()) return status::fail(failure::interrupted);
    // Only possible when the file grew after it was checked.
    if (n > kMaxRecords) return status::fail(failure::too_many_records);
    pass.screen.step_progress(n);
    build_output_record(pass.profile, input, static_cast<std::int16_t>(n),
                        output);
    if (const sys_error error = writer.append(output)) {
      return status::fail(failure::temp_unwritable, error);
    }
  }
  if (const sys_error error = writer.flush()) {
    return status::fail(failure::temp_unwritable, error);
  }
  return status::ok();
}

// Whether the data file is still the file the pass read, as it was when
// reading began: another program may have put a file of its own in its
// place, truncated it or written to it meanwhile, and its work is kept.
status expect_data_unchanged(pass_state& pass) {
  bool same = false;
  if (const sys_error error =
          pass.files.names(pass.paths.data, *pass.data, &same)) {
    return status::fail(failure::data_unreadable, error);
  }
  platform::file_stamp now;
  if (const sys_error error = pass.data->stamp(&now)) {
    return status::fail(failure::data_unreadable, error);
  }
  if (!same || now != pass.data_read) {
    return status::fail(failure::data_changed);
  }
  return status::ok();
}

// Whether the temporary file's name still refers to the file this pass
// wrote: another program may have put a file of its own there, which the
// pass must neither rename nor remove.
status expect_temp_ours(pass_state& pass) {
  bool same = false;
  if (const sys_error error =
          pass.files.names(pass.paths.temp, *pass.temp, &same)) {
    return status::fail(failure::temp_unwritable, error);
  }
  if (!same) return status::fail(failure::data_not_replaced);
  return status::ok();
}

// Makes the temporary file durable with the data file's access rights, then
// puts it in the data file's place in one step.
status replace_data_file(pass_state& pass) {
  platform::access_rights rights;
  if (const sys_error error = pass.data->rights(&rights)) {
    return status::fail(failure::data_unreadable, error);
  }
  if (const sys_error error = pass.temp->set_rights(rights)) {
    return status::fail(failure::temp_unwritable, error);
  }
  if (const sys_error error = pass.temp->sync()) {
    return status::fail(failure::temp_unwritable, error);
  }
  // The last moment to stop with the data file as it was. A request that
  // comes later ends the process after the pass.
  if (pass.files.stop_requested()) return status::fail(failure::interrupted);
  if (status unchanged = expect_data_unchanged(pass); !unchanged.is_ok()) {
    return unchanged;
  }
  if (status ours = expect_temp_ours(pass); !ours.is_ok()) return ours;
  if (const sys_error error =
          pass.files.replace_file(*pass.temp, pass.paths.temp, *pass.data,
                                  pass.paths.data, pass.folder_of_temp())) {
    return status::fail(failure::data_not_replaced, error);
  }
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

// Removes the partial temporary file, unless its name is known to refer to
// a file another program put there, which stays.
void discard_temp_file(pass_state& pass) {
  if (pass.temp == nullptr || !pass.temp->is_open()) return;
  bool same = true;
  if (!pass.files.names(pass.paths.temp, *pass.temp, &same) && !same) return;
  static_cast<void>(pass.temp->close());
  static_cast<void>(pass.files.remove_file(pass.paths.temp));
}

// Finds and opens the data file; a failure to open it is the missing case,
// which stays in the current folder.
sys_error open_data_file(pass_state& pass) {
  platform::file_location location;
  if (const sys_error error = pass.files.locate(kDataFileName, &location)) {
    return error;
  }
  if (const sys_error error =
          pass.files.open_for_update(location.path, &pass.data)) {
    return error;
  }
  pass.paths = paths_for(location);
  return {};
}

// Everything from the first lock to the replace. A failure leaves the data
// file as it was; the caller removes the temporary file.
status rewrite_files(pass_state& pass) {
  bool here_locked = false;
  if (status locked = claim_folder(pass.files, ".", &pass.here, &here_locked);
      !locked.is_ok()) {
    return locked;
  }
  pass.temp_folder_locked = here_locked;
  const sys_error open_error = open_data_file(pass);
  if (!open_error) {
    if (pass.paths.folder != ".") {
      if (status locked = claim_folder(pass.files, pass.paths.folder,
                                       &pass.folder, &pass.temp_folder_locked);
          !locked.is_ok()) {
        return locked;
      }
    }
    if (status claimed = claim_data_file(pass); !claimed.is_ok()) {
      return claimed;
    }
  }
  // A pass rebuilds the temporary file; its lock on the data file keeps a
  // second pass out. A run that found no data file empties it only where
  // the folder's lock shows that no pass is writing it.
  const bool remove_existing = !open_error || pass.temp_folder_locked;
  if (const sys_error error = pass.files.create_fresh(
          pass.paths.temp, remove_existing, &pass.temp)) {
    // Another pass that got to the data file first is still putting its
    // temporary file in place.
    if (pass.files.held_by_another_program(error)) {
      return status::fail(failure::data_in_use);
    }
    return status::fail(failure::temp_not_created, error);
  }
  // A missing data file leaves the new, empty temporary file behind.
  if (open_error) return status::fail(failure::data_missing);
  return copy_and_replace(pass);
}

status run_pass(const pass_profile& profile, platform::env& files,
                console& screen) {
  std::unique_ptr<pass_state> pass;
  try {
    // The buffers are allocated before any file is touched.
    pass = std::make_unique<pass_state>(profile, files, screen);
  } catch (const std::bad_alloc&) {
    return status::fail(failure::temp_unwritable,
                        error_of(error_kind::out_of_memory));
  }
  status outcome = status::ok();
  try {
    outcome = rewrite_files(*pass);
  } catch (const std::bad_alloc&) {
    outcome = status::fail(failure::temp_unwritable,
                           error_of(error_kind::out_of_memory));
  }
  // A stop request wakes blocked calls with an error: that failure is the
  // request.
  const bool failed =
      !outcome.is_ok() && outcome.what() != failure::data_missing;
  if (failed && files.stop_requested()) {
    outcome = status::fail(failure::interrupted);
  }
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
                    console& screen) {
  screen.clear_screen();
  screen.show_banner(profile.name);
  status outcome = run_pass(profile, files, screen);
  screen.report(outcome);
  return outcome;
}

int run_pass_program(const pass_profile& profile) {
  platform::prepare_process();
  const auto files = platform::make_system_env();
  const auto device = platform::open_standard_console();
  console screen(*device);
  const int exit_status =
      exit_status_for(rewrite_pass(profile, *files, screen));
  device->flush();
  platform::end_if_interrupted();
  return exit_status;
}

}  // namespace kvr
