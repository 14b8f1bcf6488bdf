#include "updater/reference_transform.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "updater/dwarf_references.h"
#include "updater/exe_references.h"

namespace {

// Where old addresses moved: for each piece, its old address and the
// distance to its new one, sorted by old address.
struct address_shift {
  uint64_t old_address;
  uint64_t distance;  // new - old, modulo 2^64
};

struct transform_state {
  const unsigned char *old_bytes;
  unsigned char *new_bytes;
  const std::vector<zarn_matched_piece> *pieces;
  std::vector<address_shift> shifts;
  zarn_exe_layout old_layout, new_layout;
  int forward;
  // The debug sections' state (prepare_debug).
  zarn_dwarf_sections old_debug, new_debug;
  std::vector<uint64_t> old_units, new_units;
  std::vector<address_shift> file_shifts;  // by old file offset
  // The new build's .debug_str and .debug_line_str: string offsets sorted
  // by content.
  std::vector<uint32_t> new_strings[2];
  // For each target section, the last offset's new value less its old one.
  uint64_t last_shift[zarn_dwarf_section_count] = {};
  // The pieces over the new unit that unit_pieces_of holds, by old offset.
  uint64_t pieces_unit = UINT64_MAX;
  std::vector<zarn_matched_piece> unit_pieces;
};

uint64_t read_le(const unsigned char *p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void write_le(unsigned char *p, int width, uint64_t v) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Where an old address went: moved with the nearest piece at or below it.
uint64_t moved(const transform_state &s, uint64_t old_address) {
  auto after = std::upper_bound(s.shifts.begin(), s.shifts.end(), old_address,
                                [](uint64_t a, const address_shift &shift) { return a < shift.old_address; });
  return after == s.shifts.begin() ? old_address : old_address + (after - 1)->distance;
}

// The piece holding new[offset, offset + width), or null.
const zarn_matched_piece *piece_of(const transform_state &s, uint64_t offset, int width) {
  auto after = std::upper_bound(s.pieces->begin(), s.pieces->end(), offset,
                                [](uint64_t o, const zarn_matched_piece &p) { return o < p.new_offset; });
  if (after == s.pieces->begin()) return nullptr;
  const zarn_matched_piece &piece = *(after - 1);
  return offset + width <= piece.new_offset + piece.length ? &piece : nullptr;
}

// The debug sections' predictions (updater/dwarf_references.h) ----------

// Where an old file offset went: moved with the nearest piece at or below it.
uint64_t moved_offset(const transform_state &s, uint64_t old_offset) {
  auto after = std::upper_bound(s.file_shifts.begin(), s.file_shifts.end(), old_offset,
                                [](uint64_t o, const address_shift &shift) { return o < shift.old_address; });
  return after == s.file_shifts.begin() ? old_offset : old_offset + (after - 1)->distance;
}

// The start of the unit holding a file offset (0 when none does).
uint64_t unit_of(const std::vector<uint64_t> &units, uint64_t offset) {
  auto after = std::upper_bound(units.begin(), units.end(), offset);
  return after == units.begin() ? 0 : *(after - 1);
}

// The string at a section's offset: up to its NUL or the section's end.
std::string_view string_at(const unsigned char *section, uint64_t size, uint64_t at) {
  const char *start = reinterpret_cast<const char *>(section) + at;
  const void *nul = memchr(start, 0, size - at);
  return std::string_view(start, nul ? static_cast<size_t>(static_cast<const char *>(nul) - start) : size - at);
}

// The new build's strings by content, for the string offsets: what the
// prediction reads is the new build's string sections, which hold no
// reference and so are the same bytes when the transform is undone. At
// most one entry per 8 bytes of the section (half its size in memory).
void index_strings(transform_state *s) {
  const int sections[2] = {zarn_dwarf_str, zarn_dwarf_line_str};
  for (int i = 0; i < 2; ++i) {
    const unsigned char *start = s->new_bytes + s->new_debug.offset[sections[i]];
    const uint64_t size = s->new_debug.size[sections[i]];
    if (size > UINT32_MAX) continue;
    std::vector<uint32_t> &index = s->new_strings[i];
    for (uint64_t at = 0; at < size && index.size() <= size / 8; at += string_at(start, size, at).size() + 1)
      index.push_back(static_cast<uint32_t>(at));
    std::stable_sort(index.begin(), index.end(), [start, size](uint32_t a, uint32_t b) {
      return string_at(start, size, a) < string_at(start, size, b);
    });
  }
}

void prepare_debug(transform_state *s) {
  s->old_debug = zarn_dwarf_sections(s->old_layout);
  s->new_debug = zarn_dwarf_sections(s->new_layout);
  s->old_units = zarn_dwarf_unit_starts(s->old_bytes, s->old_debug);
  s->new_units = zarn_dwarf_unit_starts(s->new_bytes, s->new_debug);
  for (const zarn_matched_piece &piece : *s->pieces) s->file_shifts.push_back({piece.old_offset, piece.new_offset - piece.old_offset});
  std::stable_sort(s->file_shifts.begin(), s->file_shifts.end(),
                   [](const address_shift &a, const address_shift &b) { return a.old_address < b.old_address; });
  index_strings(s);
}

// A string offset: where the whole old string that holds the old offset
// (a linker may merge a string into the tail of a longer one) stands among
// the new build's strings: 1 and *prediction, or 0 when it is not there.
int predict_string(const transform_state &s, int section, uint64_t old_value, uint64_t *prediction) {
  const uint64_t max_length = 4096;
  const char *start = reinterpret_cast<const char *>(s.old_bytes + s.old_debug.offset[section]);
  const uint64_t size = s.old_debug.size[section];
  if (old_value >= size) return 0;
  uint64_t begin = old_value;
  while (begin > 0 && old_value - begin < max_length && start[begin - 1] != 0) --begin;
  const void *nul = memchr(start + old_value, 0, std::min(size - old_value, max_length));
  if (!nul || (begin > 0 && start[begin - 1] != 0)) return 0;
  const std::string_view whole(start + begin, static_cast<size_t>(static_cast<const char *>(nul) - (start + begin)));
  // A section whose strings are not merged holds copies: the one where the
  // pieces put the old string is the likelier.
  const uint64_t new_start = s.new_debug.offset[section], new_size = s.new_debug.size[section];
  const uint64_t moved_begin = moved_offset(s, s.old_debug.offset[section] + begin) - new_start;
  if (moved_begin < new_size && new_size - moved_begin > whole.size() &&
      memcmp(s.new_bytes + new_start + moved_begin, whole.data(), whole.size() + 1) == 0 &&
      (moved_begin == 0 || s.new_bytes[new_start + moved_begin - 1] == 0)) {
    *prediction = moved_begin + (old_value - begin);
    return 1;
  }
  const std::vector<uint32_t> &index = s.new_strings[section == zarn_dwarf_str ? 0 : 1];
  const unsigned char *new_section = s.new_bytes + new_start;
  auto it = std::lower_bound(index.begin(), index.end(), whole, [new_section, new_size](uint32_t at, std::string_view text) {
    return string_at(new_section, new_size, at) < text;
  });
  if (it == index.end() || string_at(new_section, new_size, *it) != whole) return 0;
  *prediction = *it + (old_value - begin);
  return 1;
}

// The pieces that overlap the new unit starting at new_unit, sorted by
// their old offsets, into s->unit_pieces (kept while the fields stay in it).
void unit_pieces_of(transform_state *s, uint64_t new_unit) {
  if (s->pieces_unit == new_unit) return;
  s->pieces_unit = new_unit;
  auto next = std::upper_bound(s->new_units.begin(), s->new_units.end(), new_unit);
  const uint64_t unit_end = next == s->new_units.end() ? s->new_debug.offset[zarn_dwarf_info] + s->new_debug.size[zarn_dwarf_info] : *next;
  auto piece = std::upper_bound(s->pieces->begin(), s->pieces->end(), new_unit,
                                [](uint64_t o, const zarn_matched_piece &p) { return o < p.new_offset + p.length; });
  s->unit_pieces.clear();
  for (; piece != s->pieces->end() && piece->new_offset < unit_end; ++piece) s->unit_pieces.push_back(*piece);
  std::sort(s->unit_pieces.begin(), s->unit_pieces.end(),
            [](const zarn_matched_piece &a, const zarn_matched_piece &b) { return a.old_offset < b.old_offset; });
}

// A DIE offset within the field's unit: where a piece over the new unit
// that holds the old target puts it (one of the last few starting at or
// below it), else moved with the nearest piece anywhere.
uint64_t predict_unit_offset(transform_state *s, uint64_t offset, uint64_t old_offset, uint64_t old_field) {
  const int tried = 16;
  const uint64_t new_unit = unit_of(s->new_units, offset), old_target = unit_of(s->old_units, old_offset) + old_field;
  unit_pieces_of(s, new_unit);
  auto after = std::upper_bound(s->unit_pieces.begin(), s->unit_pieces.end(), old_target,
                                [](uint64_t o, const zarn_matched_piece &p) { return o < p.old_offset; });
  for (int i = 0; i < tried && after != s->unit_pieces.begin(); ++i) {
    const zarn_matched_piece &piece = *--after;
    if (old_target - piece.old_offset < piece.length) return old_target - piece.old_offset + piece.new_offset - new_unit;
  }
  return moved_offset(*s, old_target) - new_unit;
}

// A debug offset or string offset whose old field stands at old_offset. A
// string: where the same string is; a DIE in the unit: where the pieces
// put it; an offset into a section: moved as the last one into that
// section did (a unit's lists move together).
uint64_t debug_prediction(transform_state *s, int kind, uint64_t offset, uint64_t section, uint64_t old_offset,
                          uint64_t old_field) {
  uint64_t prediction;
  if (section == zarn_dwarf_unit) return predict_unit_offset(s, offset, old_offset, old_field);
  if (section >= zarn_dwarf_section_count) return old_field;
  if (kind == zarn_reference_debug_string32 && predict_string(*s, static_cast<int>(section), old_field, &prediction))
    return prediction;
  return old_field + s->last_shift[section];
}

// After a debug field is rewritten or restored: its true value, for the
// next prediction into the same section.
void note_debug_value(transform_state *s, uint64_t section, uint64_t value, uint64_t old_field) {
  if (section < zarn_dwarf_section_count) s->last_shift[section] = value - old_field;
}

// One reference: its predicted value from the old build; the field becomes
// value - prediction + the old field's value, which is the old field itself
// when the prediction holds (and back).
void rewrite(void *context, int kind, uint64_t offset, uint64_t end) {
  transform_state &s = *static_cast<transform_state *>(context);
  const int width = kind == zarn_reference_absolute64 ? 8 : 4;
  const zarn_matched_piece *piece = piece_of(s, offset, width);
  if (!piece) return;
  const uint64_t old_offset = piece->old_offset + (offset - piece->new_offset);
  const uint64_t old_field = read_le(s.old_bytes + old_offset, width);
  uint64_t prediction;
  if (kind == zarn_reference_relative32) {
    uint64_t new_end, old_end;
    if (!s.new_layout.address_of(end, &new_end) ||
        !s.old_layout.address_of(piece->old_offset + (end - piece->new_offset), &old_end))
      return;
    const int64_t old_value = static_cast<int32_t>(old_field);
    prediction = moved(s, old_end + static_cast<uint64_t>(old_value)) - new_end;
  } else if (kind == zarn_reference_absolute64) {
    prediction = moved(s, old_field);
  } else {
    prediction = debug_prediction(&s, kind, offset, end, old_offset, old_field);
  }
  const uint64_t value = read_le(s.new_bytes + offset, width);
  const uint64_t result = s.forward ? value - prediction + old_field : value + prediction - old_field;
  write_le(s.new_bytes + offset, width, result);
  if (kind == zarn_reference_debug_offset32 || kind == zarn_reference_debug_string32)
    note_debug_value(&s, end, (s.forward ? value : result) & 0xffffffffu, old_field);
}

}  // namespace

int zarn_transform_references(const unsigned char *old_bytes, size_t old_size, unsigned char *new_bytes,
                              size_t new_size, const std::vector<zarn_matched_piece> &pieces, int forward,
                              int debug_info) {
  transform_state s;
  s.old_bytes = old_bytes;
  s.new_bytes = new_bytes;
  s.pieces = &pieces;
  s.forward = forward;
  if (!zarn_find_exe_references(old_bytes, old_size, &s.old_layout, 0, nullptr, nullptr) ||
      !zarn_find_exe_references(new_bytes, new_size, &s.new_layout, 0, nullptr, nullptr))
    return 0;
  for (const zarn_matched_piece &piece : pieces) {
    uint64_t old_address, new_address;
    if (s.old_layout.address_of(piece.old_offset, &old_address) && s.new_layout.address_of(piece.new_offset, &new_address))
      s.shifts.push_back({old_address, new_address - old_address});
  }
  std::stable_sort(s.shifts.begin(), s.shifts.end(),
                   [](const address_shift &a, const address_shift &b) { return a.old_address < b.old_address; });
  // The pointers at relocated places are found through the places the
  // relocation table holds, which phase 0 rewrites.
  const int first = forward ? 1 : 0;
  if (debug_info) prepare_debug(&s);
  return zarn_find_exe_references(new_bytes, new_size, &s.new_layout, first, rewrite, &s) &&
         zarn_find_exe_references(new_bytes, new_size, &s.new_layout, 1 - first, rewrite, &s) &&
         (!debug_info || zarn_find_exe_references(new_bytes, new_size, &s.new_layout, 2, rewrite, &s));
}
