// Which deltas an update area holds, as its signed list's trusted comment
// names them, so that a launcher asks for exactly the delta it will use or
// for none, instead of trying for one that may not be there. The field,
// beside `serial:`, `expires:` and the release controls
// (updater/release_control.h):
//   deltas:NAME=BASE.KINDS[,BASE.KINDS...]   one field per build with deltas
// NAME is the new build (a name zarn_is_release_control_name takes), BASE
// the first 16 hex digits (lowercase) of the old file's SHA-256, KINDS one
// or more letters: 'x' for ".odx", 'z' for ".zst" (updater/delta_patch.h).
// A comment with at least one `deltas:` field names every delta of the
// area: a build or base it does not name has none. A comment without any
// says nothing about the deltas: a launcher then asks for the ".zst" of its
// base as before. A malformed field
// refuses the comment whole, as a malformed release control does.
//
// zarn_delta_index is plain fixed-size data without pointers: copy it
// freely. Everything here is stateless; any thread may call anything.
#pragma once

#include <cstddef>

#include "updater/minisign_format.h"

namespace delta_index_format {
constexpr char field[] = "deltas";
constexpr size_t base_digits = 16;
constexpr char odx_letter = 'x';
constexpr char zstd_letter = 'z';
constexpr char name_separator = '=';
constexpr char base_separator = ',';
constexpr char kinds_separator = '.';
}  // namespace delta_index_format

class zarn_delta_index {
 public:
  // A comment holds at most signature_file_limit bytes and every base costs
  // at least 18 of them ("<16 digits>.z"), so this bound never refuses one.
  enum { base_capacity = minisign_format::signature_file_limit / 18 };

  zarn_delta_index() { clear(); }
  void clear();

  // One field of a trusted comment: name[0..name_length) before the colon,
  // value[0..value_length) after it. 1 when it was a `deltas:` field and is
  // good; 0 when it is another field; -1 when it is malformed (a bad name,
  // base or kind letter, or a second field for a build).
  int read_field(const char *name, size_t name_length, const char *value, size_t value_length);

  // 1 when the comment had a `deltas:` field.
  int listed() const { return have_field; }
  // The kinds held for the build from the base (its full SHA-256 hex text):
  // bit (1 << zarn_delta_kind_zstd) and bit (1 << zarn_delta_kind_odx).
  int kinds(const char *name, const char *base_hash) const;

 private:
  int have_field;
  int bases;
  size_t names_used;
  unsigned short base_names[base_capacity];
  char base_prefixes[base_capacity][delta_index_format::base_digits];
  unsigned char base_kinds[base_capacity];
  char names[minisign_format::signature_file_limit + 1];
};

// The deltas to ask for, best first, for the build `name` from a base whose
// SHA-256 hex text is base_hash: writes at most 2 kinds (zarn_delta_kind_*)
// to order and returns how many. Without an index (null, or no `deltas:`
// field) the ".zst" alone, as areas that do not name their deltas are
// served; with one, the ".odx" then the ".zst" as far as it names them, so 0
// means ask for none.
int zarn_delta_kinds_to_try(const zarn_delta_index *index, const char *name, const char *base_hash, int order[2]);
