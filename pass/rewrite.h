// The one algorithm of renumber and convert: read the data file record by
// record, build a current-layout record from each, number it, write the
// records to the temporary file, and put that file in the data file's
// place.

#ifndef KVR_PASS_REWRITE_H_
#define KVR_PASS_REWRITE_H_

#include "pass/events.h"
#include "pass/options.h"
#include "pass/pass_paths.h"
#include "pass/profile.h"
#include "platform/env.h"
#include "platform/status.h"

namespace kvr {

// One pass in `files`' folder, told to `events` as it goes: its beginning,
// the records, and the outcome. On any
// failure the data file is left exactly as it was (or as another program
// left it) and no partial temporary file remains. When the data file is a
// symbolic link, the file it names is rewritten, through a temporary file
// beside that file, and the link stays.
status rewrite_pass(const pass_profile& profile, platform::env& files,
                    pass_events& events, const pass_options& options = {});

}  // namespace kvr

#endif  // KVR_PASS_REWRITE_H_
