// convert: rewrites KALVENOR.KVR in the current directory from the earlier
// 292-byte record layout into the current 452-byte one, numbering the
// records 1, 2, 3, ... in file order. Arguments are ignored.

#include "common/rewrite_pass.h"
#include "convert/convert_profile.h"

int main() { return kvr::rewrite_pass(kvr::kConvertProfile); }
