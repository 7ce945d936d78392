#include "pass/rewrite.h"

#include <functional>
#include <string>

#include "format/content_hash.h"
#include "pass/data_file_rewrite.h"
#include "pass/layout_check.h"
#include "pass/record_stream.h"
#include "pass/step.h"

namespace kvr {
namespace {

const std::string kDataName(kDataFileName);

// Refuses, before anything is written, a data file that the profile does
// not accept or that cannot be numbered whole. The profile looks first: a
// file in another layout is told so, whatever its size.
status check_data_file(data_file_rewrite& rewrite, const pass_profile& profile,
                       const pass_options& options) {
  if (rewrite.files().stop_requested()) return stopped();
  if (status looked = rewrite.look_at_data(); !looked.is_ok()) return looked;
  const std::uint64_t size = rewrite.data_size();
  if (profile.check_input != nullptr && options.layout_check) {
    if (status accepted =
            profile.check_input(rewrite.data(), size, rewrite.input_block());
        !accepted.is_ok()) {
      return accepted;
    }
  }
  if (size / profile.input_record_size > kMaxRecords) {
    return status::fail(failure::too_many_records);
  }
  return status::ok();
}

// Hands `take` every whole input record of the data file in order, with
// its number, 1 for the first; every byte read goes into `seen` where it is
// given.
template <typename Take>
status read_records(data_file_rewrite& rewrite, std::size_t record_size,
                    content_hash* seen, Take&& take) {
  record_reader reader(rewrite.data(), record_size, rewrite.record_input(),
                       seen);
  for (long n = 1;; ++n) {
    std::span<const std::uint8_t> input;
    bool got = false;
    if (const sys_error error = reader.next(&input, &got); error.failed()) {
      return failed_at(failure::data_unreadable, error, "reading " + kDataName);
    }
    if (!got) return status::ok();
    if (status taken = take(input, n); !taken.is_ok()) return taken;
  }
}

// Says how many bytes after the last whole record do not reach the new
// file, if any.
void note_remainder(data_file_rewrite& rewrite, const pass_profile& profile,
                    const pass_options& options) {
  const std::uint64_t remainder =
      rewrite.data_size() % profile.input_record_size;
  if (remainder == 0) return;
  std::string line = std::to_string(remainder) +
                     " bytes after the last whole record of " + kDataName +
                     " are no record and do not reach the new file";
  if (options.keeps_backup()) {
    line += "; " + std::string(rewrite.backup_name()) + " keeps them";
  }
  rewrite.events().noted(line);
}

// Writes one output record to the temporary file for every whole input
// record of the data file.
status copy_records(data_file_rewrite& rewrite, const pass_profile& profile,
                    const pass_options& options) {
  content_hash seen;
  pending_writer writer(rewrite);
  const std::vector<string_copy> copies = string_copies(profile);
  record_builder builder(copies, profile.input_record_size);
  if (status copied = read_records(
          rewrite, profile.input_record_size, &seen,
          [&](std::span<const std::uint8_t> input, long n) {
            if (rewrite.files().stop_requested()) return stopped();
            // Only possible when the file grew after it was checked.
            if (n > kMaxRecords) {
              return status::fail(failure::too_many_records);
            }
            rewrite.events().record_written(n);
            return writer.append_built(
                kDataRecordSize,
                [&](std::uint8_t* slot, const std::uint8_t* previous) {
                  builder.build(input.data(), previous,
                                static_cast<std::int16_t>(n), slot);
                });
          });
      !copied.is_ok()) {
    return copied;
  }
  if (status written = writer.finish(); !written.is_ok()) return written;
  rewrite.read_as(seen.value());
  note_remainder(rewrite, profile, options);
  return status::ok();
}

// The data file, checked, copied record by record and replaced.
status copy_and_replace(data_file_rewrite& rewrite, const pass_profile& profile,
                        const pass_options& options) {
  if (status checked = check_data_file(rewrite, profile, options);
      !checked.is_ok()) {
    return checked;
  }
  if (rewrite.files().stop_requested()) return stopped();
  rewrite.events().writing_began(profile.verb);
  if (status copied = copy_records(rewrite, profile, options);
      !copied.is_ok()) {
    return copied;
  }
  return rewrite.replace();
}

// What a dry run does: the checks of a pass, then one line saying what the
// pass would do. Nothing is created or changed.
status check_and_count(data_file_rewrite& rewrite, const pass_profile& profile,
                       const pass_options& options) {
  if (status checked = check_data_file(rewrite, profile, options);
      !checked.is_ok()) {
    return checked;
  }
  long records = 0;
  long changed = 0;
  if (status counted =
          read_records(rewrite, profile.input_record_size, nullptr,
                       [&](std::span<const std::uint8_t> input, long n) {
                         records = n;
                         if (record_number(input) != n) ++changed;
                         return status::ok();
                       });
      !counted.is_ok()) {
    return counted;
  }
  layout_evidence evidence;
  static_cast<void>(judge_layout(rewrite.data(), rewrite.data_size(),
                                 rewrite.input_block(), false, &evidence));
  const std::uint64_t remainder =
      rewrite.data_size() % profile.input_record_size;
  rewrite.events().would_do(
      std::string(profile.verb) + " " + kDataName + " would carry " +
      std::to_string(records) + " records, change " + std::to_string(changed) +
      " record numbers and leave out " + std::to_string(remainder) +
      " bytes after the last whole record; layout: " +
      layout_name(evidence.verdict));
  return status::ok();
}

// A data file that cannot be opened: renumber and convert leave an empty
// temporary file, as the DOS programs did. Where another run's or another
// user's temporary file stood in the way, the failure is still told as the
// missing data file, and why goes to standard error.
status leave_empty_pending(data_file_rewrite& rewrite) {
  status claimed = rewrite.claim_pending(platform::new_file_rights::owner_only);
  if (claimed.is_ok()) return status::fail(failure::data_missing);
  if (claimed.detail().empty()) return claimed;
  status missing = status::fail(failure::data_missing);
  if (claimed.detail_is_hint()) {
    return std::move(missing).with_hint(claimed.detail());
  }
  return std::move(missing).with_detail(claimed.detail());
}

// Everything from the first lock to the replace. A failure leaves the data
// file as it was.
status rewrite_data_file(data_file_rewrite& rewrite,
                         const pass_profile& profile,
                         const pass_options& options) {
  sys_error not_opened;
  if (status opened = rewrite.open(&not_opened); !opened.is_ok()) {
    return opened;
  }
  if (not_opened.failed()) {
    const std::string why = rewrite.why_not_opened(not_opened);
    if (options.dry_run) {
      return status::fail(failure::data_missing).with_detail(why);
    }
    status missing = leave_empty_pending(rewrite);
    if (missing.detail().empty()) return std::move(missing).with_detail(why);
    // The temporary file's own line (a hint for a kept one) is the
    // failure's; why the data file did not open comes first, and is left
    // out when kept quiet.
    rewrite.events().noted(why);
    return missing;
  }
  if (options.dry_run) return check_and_count(rewrite, profile, options);
  if (status claimed =
          rewrite.claim_pending(platform::new_file_rights::owner_only);
      !claimed.is_ok()) {
    return claimed;
  }
  rewrite.clear_stale_backup();
  return copy_and_replace(rewrite, profile, options);
}

}  // namespace

std::vector<string_copy> string_copies(const pass_profile& profile) {
  std::vector<string_copy> copies;
  copies.reserve(profile.fields.size());
  for (const field_map_entry& entry : profile.fields) {
    copies.push_back({entry.source, data_record_field(entry.destination)});
  }
  return copies;
}

status rewrite_pass(const pass_profile& profile, platform::env& files,
                    pass_events& events, const pass_options& options) {
  events.began(profile.name);
  const status outcome =
      run_rewrite(files, events, profile.input_record_size, options,
                  [&](data_file_rewrite& rewrite) {
                    return rewrite_data_file(rewrite, profile, options);
                  });
  events.ended(outcome);
  return outcome;
}

}  // namespace kvr
