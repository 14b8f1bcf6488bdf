#include "updater/delta_index.h"

#include <cstring>

#include "updater/delta_patch.h"
#include "updater/release_control.h"

namespace {

namespace dif = delta_index_format;

int is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The kind bits of one letter, 0 for an unknown letter.
int kind_bit(char letter) {
  if (letter == dif::odx_letter) return 1 << zarn_delta_kind_odx;
  if (letter == dif::zstd_letter) return 1 << zarn_delta_kind_zstd;
  return 0;
}

}  // namespace

void zarn_delta_index::clear() {
  have_field = 0;
  bases = 0;
  names_used = 0;
  names[0] = 0;
}

int zarn_delta_index::read_field(const char *name, size_t name_length, const char *value, size_t value_length) {
  if (name_length != strlen(dif::field) || memcmp(name, dif::field, name_length) != 0) return 0;
  have_field = 1;
  const void *mark = memchr(value, dif::name_separator, value_length);
  if (!mark) return -1;
  size_t build_length = static_cast<size_t>(static_cast<const char *>(mark) - value);
  if (!zarn_is_release_control_name(value, build_length) || names_used + build_length + 1 > sizeof names) return -1;
  for (int i = 0; i < bases; ++i)
    if (strlen(names + base_names[i]) == build_length && memcmp(names + base_names[i], value, build_length) == 0)
      return -1;
  const size_t build_at = names_used;
  memcpy(names + build_at, value, build_length);
  names[build_at + build_length] = 0;
  names_used += build_length + 1;
  // BASE.KINDS items separated by ','; an empty list is malformed.
  size_t at = build_length + 1;
  do {
    const void *comma = memchr(value + at, dif::base_separator, value_length - at);
    size_t end = comma ? static_cast<size_t>(static_cast<const char *>(comma) - value) : value_length;
    if (end - at < dif::base_digits + 2 || value[at + dif::base_digits] != dif::kinds_separator ||
        bases == base_capacity)
      return -1;
    int kinds = 0;
    for (size_t i = 0; i < dif::base_digits; ++i)
      if (!is_lower_hex(value[at + i])) return -1;
    for (size_t i = at + dif::base_digits + 1; i < end; ++i) {
      int bit = kind_bit(value[i]);
      if (!bit) return -1;
      kinds |= bit;
    }
    base_names[bases] = static_cast<unsigned short>(build_at);
    memcpy(base_prefixes[bases], value + at, dif::base_digits);
    base_kinds[bases++] = static_cast<unsigned char>(kinds);
    at = end + 1;
  } while (at <= value_length);
  return 1;
}

int zarn_delta_index::kinds(const char *name, const char *base_hash) const {
  if (!name || !base_hash || strlen(base_hash) < dif::base_digits) return 0;
  int found = 0;
  for (int i = 0; i < bases; ++i)
    if (strcmp(names + base_names[i], name) == 0 && memcmp(base_prefixes[i], base_hash, dif::base_digits) == 0)
      found |= base_kinds[i];
  return found;
}

int zarn_delta_kinds_to_try(const zarn_delta_index *index, const char *name, const char *base_hash, int order[2]) {
  if (!index || !index->listed()) {
    order[0] = zarn_delta_kind_zstd;
    return 1;
  }
  const int held = index->kinds(name, base_hash);
  int count = 0;
  static const int best_first[] = {zarn_delta_kind_odx, zarn_delta_kind_zstd};
  for (int kind : best_first)
    if (held & (1 << kind)) order[count++] = kind;
  return count;
}
