// libFuzzer target for the executable transform as the launcher undoes it:
// the old build is a real x86-64 ELF (the sample client, built with cc -O2
// beside this target; its path comes in as ODX_FUZZ_BASE), the input is
// the pieces and the new build with its references rewritten, which an
// attacker controls. The input: a u16 piece count (its top bit set for the
// transform with debug info, which also rewrites the DWARF sections), per
// piece three u32
// (its new offset less the end of the piece before, its old offset less its
// new offset as a signed number, its length less 64), then the new build.
// The target wraps them into a transform delta (one step that copies the
// whole build from the extra stream) and decodes it through the launcher's
// entry, so every byte goes through the piece checks, the ELF finder and
// the transform. A crash, leak, hang or sanitizer report is a finding; a
// result that decodes must have the new build's size.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/delta_patch.h"
#include "updater/odx_format.h"
#include "updater/odx_patch.h"

namespace {

namespace of = odx_format;

std::string base;

uint32_t u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void number(std::string *out, uint64_t value) {
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    out->push_back(static_cast<char>(value ? byte | 0x80 : byte));
  } while (value);
}

std::string frame(const std::string &raw) {
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  size_t n = ZSTD_compress(&out[0], out.size(), raw.data(), raw.size(), 1);
  if (ZSTD_isError(n)) abort();
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FILE *f = fopen(ODX_FUZZ_BASE, "rb");
  if (!f) abort();
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) base.append(chunk, n);
  fclose(f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t count = (data[0] | data[1] << 8) & 0x7fff;
  const unsigned char transform = data[1] & 0x80 ? of::transform_debug_references : of::transform_references;
  if (size < 2 + 12 * count) return 0;
  const uint8_t *build = data + 2 + 12 * count;
  const size_t build_size = size - 2 - 12 * count;
  std::string pieces;
  number(&pieces, count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *p = data + 2 + 12 * i;
    number(&pieces, u32(p));
    number(&pieces, of::zigzag(static_cast<int32_t>(u32(p + 4))));
    number(&pieces, uint64_t{u32(p + 8)} + of::min_piece_length);
  }
  std::string control;
  number(&control, 0);
  number(&control, build_size);
  number(&control, 0);
  const std::string frames[of::stream_count] = {frame(control), frame(""),
                                                frame(std::string(reinterpret_cast<const char *>(build), build_size)),
                                                frame(pieces)};
  std::string delta(of::header_size, '\0');
  delta.replace(0, 3, of::magic, 3);
  delta[of::version_offset] = static_cast<char>(of::version);
  delta[of::transform_offset] = static_cast<char>(transform);
  unsigned char *header = reinterpret_cast<unsigned char *>(&delta[0]);
  of::write_u64(header + of::old_size_offset, base.size());
  of::write_u64(header + of::new_size_offset, build_size);
  for (int i = 0; i < of::stream_count; ++i) {
    of::write_u64(reinterpret_cast<unsigned char *>(&delta[0]) + of::frame_sizes_offset + 8 * i, frames[i].size());
    delta += frames[i];
  }
  char *bytes = nullptr;
  size_t written = 0;
  FILE *sink = open_memstream(&bytes, &written);
  if (!sink) abort();
  int result = zarn_apply_odx_delta(reinterpret_cast<const unsigned char *>(base.data()), base.size(),
                                    reinterpret_cast<const unsigned char *>(delta.data()), delta.size(), sink,
                                    1 << 24);
  fclose(sink);
  free(bytes);
  if (result == zarn_delta_ok && written != build_size) abort();
  return 0;
}
