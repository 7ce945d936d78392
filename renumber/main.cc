// renumber: rewrites KALVENOR.KVR in the current directory so that its
// records are numbered 1, 2, 3, ... in file order (see --help).

#include "cli/command_line.h"
#include "cli/driver.h"
#include "renumber/renumber_profile.h"

namespace {

constexpr kvr::program_info kInfo{
    .description =
        "Numbers the records of KALVENOR.KVR in the current folder 1, 2, 3, "
        "... in\n"
        "file order, keeping every other field, and puts the new file in the "
        "old\n"
        "one's place in one step. A file that looks like the earlier layout "
        "is\n"
        "refused.\n",
    .manual = KVR_MANUAL_NAME,
    .options = kvr::kPassOptionsHelp,
    .synopsis = " [OPTION]...",
};

}  // namespace

int main(int argc, char** argv) {
  return kvr::run_pass_program(kInfo, kvr::kRenumberProfile, argc, argv);
}
