// The old data file kept as KALVENOR.BAK by --backup, made just before the
// replace from the file as the pass found it.

#ifndef KVR_PASS_BACKUP_H_
#define KVR_PASS_BACKUP_H_

#include <cstdint>
#include <span>

#include "pass/pass_paths.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// Keeps the data file `data` as it is now under `paths.backup`. KALVENOR.BAK
// replaces an earlier backup in one rename: at every instant it is the
// earlier backup or the whole old file. A `numbered` backup
// (KALVENOR.KVR.~N~) replaces nothing: an entry another program put under
// its name meanwhile fails the backup, and stays. It is a second name of the file
// where the file system has them, else a synced copy read through
// `buffer`, whose bytes must be those the pass read (`read`, their
// fingerprint): a program that writes the data file while it is copied
// makes the pass end as changed, with its work kept.
status make_backup(platform::env& files, platform::file& data,
                   const pass_paths& paths, std::span<std::uint8_t> buffer,
                   std::uint64_t read, bool numbered);

// Removes what a backup run that was killed left under the backup's
// temporary name, where no run holds it; anything else there stays.
void clear_stale_backup(platform::env& files, platform::file& data,
                        const pass_paths& paths);

}  // namespace kvr

#endif  // KVR_PASS_BACKUP_H_
