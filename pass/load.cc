#include "pass/load.h"

#include <string>

#include "format/old_data_record.h"
#include "pass/data_file_rewrite.h"
#include "pass/layout_check.h"
#include "pass/step.h"

namespace kvr {
namespace {

constexpr std::string_view kLoadTitle = "Load";
constexpr std::string_view kLoadVerb = "Loading";
const std::string kDataName(kDataFileName);

std::string records_text(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

// The one line a load says when done, or a dry run of it: "KALVENOR.KVR
// now holds 5 records; it held 3 records; the old file is KALVENOR.BAK".
// `held` is empty for a data file the load makes.
std::string load_outcome_line(bool dry_run, std::size_t loaded,
                              const std::string& held,
                              std::string_view backup) {
  std::string line = kDataName + (dry_run ? " would hold " : " now holds ") +
                     records_text(loaded) + "; ";
  if (held.empty()) return line + (dry_run ? "it would be new" : "it is new");
  line += (dry_run ? "it holds " : "it held ") + held;
  if (!backup.empty()) {
    line += (dry_run ? "; the old file would be " : "; the old file is ") +
            std::string(backup);
  }
  return line;
}

// The name of the backup a load keeps, or empty where it keeps none.
std::string_view backup_of(const data_file_rewrite& rewrite,
                           const pass_options& options) {
  return options.keeps_backup() ? rewrite.backup_name() : std::string_view();
}

// What the data file holds, counted in the layout it is in, whole records
// or not: "10 records in the earlier layout", "3 records", and how many
// records that is.
status describe_held(data_file_rewrite& rewrite, std::string* held,
                     std::uint64_t* count) {
  layout_evidence evidence;
  if (const sys_error error =
          judge_layout(rewrite.data(), rewrite.data_size(),
                       rewrite.input_block(), /*explain=*/false, &evidence);
      error.failed()) {
    return failed_at(failure::data_unreadable, error,
                     "reading " + kDataName + " for its layout");
  }
  const bool earlier = evidence.verdict == record_layout::earlier;
  const std::size_t record_size =
      earlier ? kOldDataRecordSize : kDataRecordSize;
  *count = (rewrite.data_size() + record_size - 1) / record_size;
  *held = records_text(*count);
  if (earlier) *held += " in the earlier layout";
  return status::ok();
}

// A load never leaves fewer records than the data file holds unnoticed: a
// text with none (an empty pipe, a closed input, a header alone) replaces
// none, and one with fewer (cut short, a part of a dump) only where the
// old file is kept.
status refuse_losing_records(const load_request& load,
                             const pass_options& options, std::uint64_t count,
                             const std::string& held) {
  const std::uint64_t loading = record_count(load.records);
  if (loading == 0) {
    return status::refuse("the text holds no records")
        .with_hint("the text holds no records, and " + kDataName + " holds " +
                   held + ": it is left as it is (to empty " + kDataName +
                   " on purpose, remove it and load again)");
  }
  if (!load.replace || options.keeps_backup() || loading >= count) {
    return status::ok();
  }
  const std::uint64_t lost = count - loading;
  return status::refuse("the text holds fewer records")
      .with_hint("the text holds " + records_text(loading) + ", and " +
                 kDataName + " holds " + held + ": " + records_text(lost) +
                 " would go" + "; give --backup as well, and " +
                 std::string(kBackupFileName) + " keeps them");
}

// Refuses to load over a data file that holds anything unless the user
// asked for it to be replaced, or where records would go unnoticed.
// `*held` says what the data file holds.
status check_load_over(data_file_rewrite& rewrite, const load_request& load,
                       const pass_options& options, std::string* held) {
  if (status looked = rewrite.look_at_data(); !looked.is_ok()) return looked;
  const std::uint64_t size = rewrite.data_size();
  std::uint64_t count = 0;
  if (status described = describe_held(rewrite, held, &count);
      !described.is_ok()) {
    return described;
  }
  if (size > 0) {
    if (status refused = refuse_losing_records(load, options, count, *held);
        !refused.is_ok()) {
      return refused;
    }
  }
  if (size > 0 && !load.replace) {
    return status::refuse(kDataName + " holds " + *held)
        .with_hint(kDataName + " holds " + *held +
                   ": give --replace to replace them (with --backup, " +
                   std::string(kBackupFileName) + " keeps the old file)");
  }
  return status::ok();
}

// Writes the load's records to the temporary file. Where the data file is
// replaced, its fingerprint is taken first: the whole file is read again
// before the replace, as a pass reads it again. Where the data file is
// guarded, its reads go between the blocks of records while the writer's
// thread writes those.
status write_loaded_records(data_file_rewrite& rewrite,
                            const load_request& load, bool with_fingerprint) {
  if (with_fingerprint) {
    if (status begun = rewrite.begin_fingerprint(); !begun.is_ok()) {
      return begun;
    }
  }
  rewrite.events().writing_began(kLoadVerb);
  pending_writer writer(rewrite);
  const std::size_t records_a_read =
      rewrite.input_block().size() / kDataRecordSize;
  long n = 0;
  for (const std::span<const data_record> run : load.records) {
    for (const data_record& record : run) {
      if (rewrite.files().stop_requested()) return stopped();
      if (with_fingerprint &&
          static_cast<std::size_t>(n) % records_a_read == 0) {
        if (status read = rewrite.fingerprint_data_block(); !read.is_ok()) {
          return read;
        }
      }
      rewrite.events().record_written(++n);
      if (status written = writer.append(record); !written.is_ok()) {
        return written;
      }
    }
  }
  if (status written = writer.finish(); !written.is_ok()) return written;
  return with_fingerprint ? rewrite.fingerprint_data() : status::ok();
}

// The records over the data file that is there: checked, written and put
// in its place as a pass does, with what it held and holds said.
status load_and_replace(data_file_rewrite& rewrite, const load_request& load,
                        const pass_options& options) {
  std::string held;
  if (status checked = check_load_over(rewrite, load, options, &held);
      !checked.is_ok()) {
    return checked;
  }
  if (status written = write_loaded_records(rewrite, load, true);
      !written.is_ok()) {
    return written;
  }
  if (status replaced = rewrite.replace(); !replaced.is_ok()) return replaced;
  rewrite.events().did(load_outcome_line(false, record_count(load.records),
                                         held, backup_of(rewrite, options)));
  return status::ok();
}

// The records as a data file that did not exist: written, synced and
// renamed into place by a rename that replaces nothing, so that a data file
// another program made meanwhile stays.
status load_into_new_file(data_file_rewrite& rewrite,
                          const load_request& load) {
  if (status written = write_loaded_records(rewrite, load, false);
      !written.is_ok()) {
    return written;
  }
  if (status put = rewrite.put_new(); !put.is_ok()) return put;
  rewrite.events().did(
      load_outcome_line(false, record_count(load.records), {}, {}));
  return status::ok();
}

// What a dry run of a load says, after the checks of a load.
status say_what_load_would_do(data_file_rewrite& rewrite,
                              const load_request& load,
                              const pass_options& options, bool creating) {
  std::string held;
  if (!creating) {
    if (status checked = check_load_over(rewrite, load, options, &held);
        !checked.is_ok()) {
      return checked;
    }
  }
  rewrite.events().would_do(load_outcome_line(
      true, record_count(load.records), held,
      creating ? std::string_view() : backup_of(rewrite, options)));
  return status::ok();
}

// Everything from the first lock to the rename. A failure leaves the data
// file as it was, and a data file that cannot be opened leaves nothing.
status load_data_file(data_file_rewrite& rewrite, const load_request& load,
                      const pass_options& options) {
  sys_error not_opened;
  if (status opened = rewrite.open(&not_opened); !opened.is_ok()) {
    return opened;
  }
  // A load makes a data file that does not exist yet.
  const bool creating =
      is(not_opened, error_kind::not_found) && !rewrite.data_is_dangling_link();
  if (not_opened.failed() && !creating) {
    return status::fail(failure::data_missing)
        .with_detail(rewrite.why_not_opened(not_opened));
  }
  if (options.dry_run) {
    return say_what_load_would_do(rewrite, load, options, creating);
  }
  // A data file made anew gets the rights of any new file; otherwise the
  // temporary file takes the data file's at the end.
  if (status claimed = rewrite.claim_pending(
          creating ? platform::new_file_rights::as_any_new_file
                   : platform::new_file_rights::owner_only);
      !claimed.is_ok()) {
    return claimed;
  }
  if (creating) return load_into_new_file(rewrite, load);
  rewrite.clear_stale_backup();
  return load_and_replace(rewrite, load, options);
}

}  // namespace

std::size_t record_count(record_runs runs) {
  std::size_t count = 0;
  for (const std::span<const data_record> run : runs) count += run.size();
  return count;
}

status load_pass(const load_request& load, platform::env& files,
                 pass_events& events, const pass_options& options) {
  events.began(kLoadTitle);
  const status outcome = run_rewrite(
      files, events, kDataRecordSize, options, [&](data_file_rewrite& rewrite) {
        return load_data_file(rewrite, load, options);
      });
  events.ended(outcome);
  return outcome;
}

}  // namespace kvr
