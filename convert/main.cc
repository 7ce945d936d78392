// convert: rewrites KALVENOR.KVR in the current directory from the earlier
// 292-byte record layout into the current 452-byte one, numbering the
// records 1, 2, 3, ... in file order. Arguments are ignored, but for
// --layout-check=off and a lone --help, -h, /? or --version.

#include "common/program_info.h"
#include "common/rewrite_pass.h"
#include "convert/convert_profile.h"

namespace {

constexpr kvr::program_info kInfo{
    .description =
        "Turns KALVENOR.KVR in the current folder from the earlier 292-byte "
        "record\n"
        "layout into the current 452-byte one, numbering the records 1, 2, "
        "3, ...\n"
        "in file order, and puts the new file in the old one's place in one "
        "step.\n"
        "A file that looks like the current layout is refused. Other "
        "arguments are\n"
        "ignored.\n",
    .manual = KVR_MANUAL_NAME,
    .options =
        "  --layout-check=off  convert a file that looks like the current "
        "layout\n",
};

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered =
          kvr::answer_information_request(kInfo, argc, argv)) {
    return *answered;
  }
  return kvr::run_pass_program(
      kvr::profile_for_arguments(kvr::kConvertProfile, argc, argv),
      kvr::program_name(argc > 0 ? argv[0] : ""));
}
