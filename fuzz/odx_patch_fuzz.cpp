// libFuzzer target for the approximate-match delta decoder, which reads
// bytes from the network: the first byte gives the base's length (0..255),
// the next that many bytes are the base, the rest is the delta. The result
// goes to memory with a 1 MiB limit; any result code is fine, a crash,
// leak, hang or sanitizer report is not. A result that decodes must have
// the size the header names and stay within the limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "updater/delta_patch.h"
#include "updater/odx_format.h"
#include "updater/odx_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t base_size = data[0];
  if (size < 1 + base_size) return 0;
  const unsigned char *base = data + 1;
  const unsigned char *patch = base + base_size;
  long long patch_size = static_cast<long long>(size - 1 - base_size);
  char *bytes = nullptr;
  size_t written = 0;
  FILE *sink = open_memstream(&bytes, &written);
  if (!sink) abort();
  const long long limit = 1 << 20;
  int result = zarn_apply_odx_delta(base, static_cast<long long>(base_size), patch, patch_size, sink, limit);
  fclose(sink);
  free(bytes);
  if (result == zarn_delta_ok &&
      (written > static_cast<size_t>(limit) || written != odx_format::read_u64(patch + odx_format::new_size_offset)))
    abort();
  return 0;
}
