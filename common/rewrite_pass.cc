#include "common/rewrite_pass.h"

#include "common/record_stream.h"

namespace kvr {
namespace {

// Locks the data file against a second pass and makes sure the name still
// refers to the locked file: a pass that finished meanwhile has put a new
// file in its place.
status claim_data_file(platform::file& data) {
  bool locked = false;
  if (const sys_error error = data.try_lock(&locked)) {
    // A file system without locks: go on, as without the lock.
    static_cast<void>(error);
  } else if (!locked) {
    return status::fail(failure::data_in_use);
  }
  bool same = false;
  if (const sys_error error = data.is_named(kDataFileName, &same)) {
    return status::fail(failure::data_unreadable, error);
  }
  if (!same) return status::fail(failure::data_in_use);
  return status::ok();
}

// Refuses, before anything is written, a data file that cannot be numbered
// whole or that the profile does not accept.
status check_data_file(const pass_profile& profile, platform::file& data) {
  std::uint64_t size = 0;
  if (const sys_error error = data.size(&size)) {
    return status::fail(failure::data_unreadable, error);
  }
  if (size / profile.input_record_size > kMaxRecords) {
    return status::fail(failure::too_many_records);
  }
  if (profile.check_input != nullptr) return profile.check_input(data, size);
  return status::ok();
}

// Writes one output record to `temp` for every whole input record of `data`.
status copy_records(const pass_profile& profile, console& screen,
                    platform::file& data, platform::file& temp) {
  record_reader reader(data, profile.input_record_size);
  record_writer writer(temp);
  data_record output{};  // bytes no copy writes stay zero
  for (long n = 1;; ++n) {
    std::span<const std::uint8_t> input;
    bool got = false;
    if (const sys_error error = reader.next(&input, &got)) {
      return status::fail(failure::data_unreadable, error);
    }
    if (!got) break;
    if (platform::interrupt_requested()) {
      return status::fail(failure::interrupted);
    }
    // Only possible when the file grew after it was checked.
    if (n > kMaxRecords) return status::fail(failure::too_many_records);
    screen.step_progress(n);
    build_output_record(profile, input, static_cast<std::int16_t>(n), output);
    if (const sys_error error = writer.append(output)) {
      return status::fail(failure::temp_unwritable, error);
    }
  }
  if (const sys_error error = writer.flush()) {
    return status::fail(failure::temp_unwritable, error);
  }
  return status::ok();
}

// Makes the temporary file durable with the data file's access rights, then
// puts it in the data file's place in one step.
status replace_data_file(platform::file& data, platform::file& temp) {
  platform::access_rights rights;
  if (const sys_error error = data.rights(&rights)) {
    return status::fail(failure::data_unreadable, error);
  }
  if (const sys_error error = temp.set_rights(rights)) {
    return status::fail(failure::temp_unwritable, error);
  }
  if (const sys_error error = temp.sync()) {
    return status::fail(failure::temp_unwritable, error);
  }
  // The last moment to stop with the data file as it was. A request that
  // comes later ends the process after the pass.
  if (platform::interrupt_requested()) {
    return status::fail(failure::interrupted);
  }
  if (const sys_error error =
          platform::replace_file(temp, kTempFileName, data, kDataFileName)) {
    return status::fail(failure::data_not_replaced, error);
  }
  return status::ok();
}

status rewrite_data_file(const pass_profile& profile, console& screen,
                         platform::file& data, platform::file& temp) {
  if (status checked = check_data_file(profile, data); !checked.is_ok()) {
    return checked;
  }
  if (platform::interrupt_requested()) {
    return status::fail(failure::interrupted);
  }
  screen.begin_progress(profile.progress_line);
  if (status copied = copy_records(profile, screen, data, temp);
      !copied.is_ok()) {
    return copied;
  }
  return replace_data_file(data, temp);
}

void discard_temp_file(platform::file& temp) {
  if (temp.is_open()) static_cast<void>(temp.close());
  static_cast<void>(platform::remove_file(kTempFileName));
}

status run_pass_on_files(const pass_profile& profile, console& screen) {
  platform::file data;
  const sys_error open_error = platform::open_for_update(kDataFileName, &data);
  if (!open_error) {
    if (status claimed = claim_data_file(data); !claimed.is_ok()) {
      return claimed;
    }
  }
  platform::file temp;
  if (const sys_error error = platform::create_fresh(kTempFileName, &temp)) {
    // Another pass that got to the data file first is still putting its
    // temporary file in place.
    if (platform::held_by_another_program(error)) {
      return status::fail(failure::data_in_use);
    }
    return status::fail(failure::temp_not_created, error);
  }
  // A missing data file leaves the new, empty temporary file behind.
  if (open_error) return status::fail(failure::data_missing);

  status outcome = rewrite_data_file(profile, screen, data, temp);
  if (!outcome.is_ok()) discard_temp_file(temp);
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

status run_rewrite_pass(const pass_profile& profile, console& screen) {
  screen.clear_screen();
  screen.show_banner(profile.title);
  status outcome = run_pass_on_files(profile, screen);
  screen.report(outcome);
  return outcome;
}

int rewrite_pass(const pass_profile& profile) {
  platform::prepare_process();
  const auto device = platform::open_standard_console();
  console screen(*device);
  const int exit_status = exit_status_for(run_rewrite_pass(profile, screen));
  device->flush();
  platform::end_if_interrupted();
  return exit_status;
}

}  // namespace kvr
