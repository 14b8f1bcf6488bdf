// A command-line peer for scripts/bench-delta.sh's table, timed by the
// script like the other tools it runs:
//   delta_pair_bench make OLD NEW PATCH    writes the .odx delta
//   delta_pair_bench apply OLD PATCH OUT   decodes it (the launcher's decoder)
//   delta_pair_bench figures OLD NEW       where the bytes go: one line of
//     name=value pairs (streams raw and packed, references found and
//     predicted right, the size without the transform)
// Status 0 on success.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "publish/delta_builder.h"
#include "publish/odx_builder.h"
#include "updater/delta_patch.h"

namespace {

int read_all(const char *path, std::string *out) {
  FILE *file = fopen(path, "rb");
  if (!file) return 0;
  char block[1 << 16];
  for (size_t n; (n = fread(block, 1, sizeof block, file)) > 0;) out->append(block, n);
  const int ok = !ferror(file);
  fclose(file);
  return ok;
}

}  // namespace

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
  if (argc == 4 && strcmp(argv[1], "figures") == 0) {
    std::string old_build, new_build, delta;
    publish_odx_figures f;
    if (!read_all(argv[2], &old_build) || !read_all(argv[3], &new_build) ||
        !publish_odx_encode(reinterpret_cast<const unsigned char *>(old_build.data()), old_build.size(),
                            reinterpret_cast<const unsigned char *>(new_build.data()), new_build.size(), &delta, nullptr, &f))
      return 1;
    const char *names[4] = {"control", "difference", "extra", "piece"};
    printf("odx=%zu plain=%zu transform=%d pieces=%zu", delta.size(), f.plain_size, f.transform, f.pieces);
    for (int i = 0; i < 4; ++i) printf(" %s=%zu/%zu", names[i], f.raw[i], f.packed[i]);
    printf(" rel32=%llu/%llu abs64=%llu/%llu\n", static_cast<unsigned long long>(f.references.predicted[0]),
           static_cast<unsigned long long>(f.references.found[0]), static_cast<unsigned long long>(f.references.predicted[1]),
           static_cast<unsigned long long>(f.references.found[1]));
    return 0;
  }
  fprintf(stderr, "usage: delta_pair_bench make OLD NEW PATCH | apply OLD PATCH OUT | figures OLD NEW\n");
  return 2;
}
