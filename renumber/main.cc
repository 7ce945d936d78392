// renumber: rewrites KALVENOR.KVR in the current directory so that its
// records are numbered 1, 2, 3, ... in file order. Arguments are ignored,
// but for --layout-check=off and a lone --help, -h, /? or --version.

#include "common/program_info.h"
#include "common/rewrite_pass.h"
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
        "refused. Other arguments are ignored.\n",
    .manual = KVR_MANUAL_NAME,
    .options =
        "  --layout-check=off  renumber a file that looks like the earlier "
        "layout\n",
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered =
          kvr::answer_information_request(kInfo, argc, argv)) {
    return *answered;
  }
  return kvr::run_pass_program(
      kvr::profile_for_arguments(kvr::kRenumberProfile, argc, argv),
      kvr::program_name(argc > 0 ? argv[0] : ""));
}
