// A command-line peer for scripts/bench-delta.sh's table, timed by the
// script like the other tools it runs:
//   delta_pair_bench make OLD NEW PATCH    writes the .odx delta
//   delta_pair_bench apply OLD PATCH OUT   decodes it (the launcher's decoder)
// Status 0 on success.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "publish/delta_builder.h"
#include "updater/delta_patch.h"

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "make") == 0) {
    std::string reason;
    if (publish_build_odx_delta(argv[2], argv[3], argv[4], 1LL << 62, &reason) == 1) return 0;
    fprintf(stderr, "make failed: %s\n", reason.c_str());
    return 1;
  }
  if (argc == 5 && strcmp(argv[1], "apply") == 0) {
    // The listed size a launcher would pass: the decoder checks the header's
    // size against it; the bench allows the cap.
    return zarn_apply_delta(argv[2], argv[3], argv[4], zarn_delta_size_cap, zarn_delta_kind_odx) == zarn_delta_ok ? 0 : 1;
  }
  fprintf(stderr, "usage: delta_pair_bench make OLD NEW PATCH | apply OLD PATCH OUT\n");
  return 2;
}
