// convert: rewrites KALVENOR.KVR in the current directory from the earlier
// 292-byte record layout into the current 452-byte one, numbering the
// records 1, 2, 3, ... in file order (see --help).

#include "cli/command_line.h"
#include "convert/convert_profile.h"
#include "cli/driver.h"

namespace {

constexpr kvr::program_info kInfo{
    .description =
        "Turns KALVENOR.KVR in the current folder from the earlier 292-byte "
        "record\n"
        "layout into the current 452-byte one, numbering the records 1, 2, "
        "3, ...\n"
        "in file order, and puts the new file in the old one's place in one "
        "step.\n"
        "A file that looks like the current layout is refused.\n",
    .manual = KVR_MANUAL_NAME,
    .options = kvr::kPassOptionsHelp,
    .synopsis = " [OPTION]...",
};

}  // namespace

int main(int argc, char** argv) {
  return kvr::run_pass_program(kInfo, kvr::kConvertProfile, argc, argv);
}
