// renumber: rewrites KALVENOR.KVR in the current directory so that its
// records are numbered 1, 2, 3, ... in file order. Arguments are ignored.

#include "common/rewrite_pass.h"
#include "renumber/renumber_profile.h"

int main() { return kvr::rewrite_pass(kvr::kRenumberProfile); }
