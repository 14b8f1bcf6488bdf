// libFuzzer target for the finder of references in DWARF debug sections,
// which reads a build rebuilt from network bytes when a delta is applied:
// the first 2 bytes of each of the 12 sections (in zarn_dwarf_section
// order) give its length, the sections follow one after the other, cut at
// the input's end. Any input is fine; a field told outside every section,
// a crash, leak, hang or sanitizer report is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "updater/dwarf_references.h"

namespace {

struct bounds {
  const zarn_dwarf_sections *sections;
};

void check(void *context, int kind, uint64_t offset, uint64_t) {
  const zarn_dwarf_sections &s = *static_cast<bounds *>(context)->sections;
  const uint64_t width = kind == zarn_reference_absolute64 ? 8 : 4;
  for (int i = 0; i < zarn_dwarf_section_count; ++i)
    if (offset >= s.offset[i] && offset + width <= s.offset[i] + s.size[i]) return;
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const size_t header = 2 * zarn_dwarf_section_count;
  if (size < header) return 0;
  zarn_dwarf_sections s;
  uint64_t at = header;
  for (int i = 0; i < zarn_dwarf_section_count; ++i) {
    const uint64_t wanted = data[2 * i] | uint64_t{data[2 * i + 1]} << 8;
    s.offset[i] = at;
    s.size[i] = wanted < size - at ? wanted : size - at;
    at += s.size[i];
  }
  bounds b = {&s};
  zarn_find_dwarf_references(data, size, s, check, &b);
  return 0;
}
