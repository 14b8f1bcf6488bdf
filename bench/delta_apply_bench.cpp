// The apply half of scripts/bench-delta.sh's table, timed as a process
// beside "zstd -d --patch-from" and bspatch:
//   delta_apply_bench OLD PATCH OUT   decodes the .odx delta (the launcher's decoder)
// Apart from delta_pair_bench so that it loads only the libraries the
// decoder uses (zstd, Zydis), as the tools it is compared with do; a
// launcher has them loaded already. Status 0 on success.
#include <cstdio>

#include "updater/delta_patch.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: delta_apply_bench OLD PATCH OUT\n");
    return 2;
  }
  // The listed size a launcher would pass: the decoder checks the header's
  // size against it; the bench allows the cap.
  return zarn_apply_delta(argv[1], argv[2], argv[3], zarn_delta_size_cap, zarn_delta_kind_odx) == zarn_delta_ok ? 0 : 1;
}
