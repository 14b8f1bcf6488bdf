#include "updater/reference_transform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "updater/dwarf_references.h"
#include "updater/exe_references.h"

namespace {

// Where old addresses moved, per piece: its old address range and the
// distance to its new one (new - old, modulo 2^64), sorted by old address.
struct address_shift {
  uint64_t old_address, length, distance;
};

// How far back from a target the search for a piece holding it looks:
// pieces rarely overlap in the old build, so the holder is one of the
// last few that start at or below the target.
const int holder_search = 16;

// Where an .eh_frame_hdr table starts after the header's own start.
const uint64_t frame_table_start = 12;

// At most one taught target per this many bytes of the new build (some 30
// to 60 bytes each in taught_targets): the builds measured teach one per
// 70 to 75.
const size_t bytes_per_taught_target = 48;

// Old target -> new target of the references already rewritten: the exact
// lookups (one per reference) through an open-addressed table, the nearest
// taught target below an address through the sorted targets held in
// blocks of at most block_limit.
class taught_targets {
 public:
  size_t size() const { return count_; }

  // The value taught for key, or null.
  const uint64_t *find(uint64_t key) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (!used_[i]) return nullptr;
      if (slots_[i].key == key) return &slots_[i].value;
    }
  }

  // The largest taught key below key and its value; 0 when there is none.
  int below(uint64_t key, uint64_t *found, uint64_t *value) const {
    auto block = std::lower_bound(blocks_.begin(), blocks_.end(), key,
                                  [](const std::vector<uint64_t> &b, uint64_t k) { return b.front() < k; });
    if (block == blocks_.begin()) return 0;
    --block;
    *found = *(std::lower_bound(block->begin(), block->end(), key) - 1);
    *value = *find(*found);
    return 1;
  }

  void set(uint64_t key, uint64_t value) {
    if (4 * (count_ + 1) > 3 * slots_.size()) grow();
    size_t i = slot_of(key);
    for (; used_[i]; i = (i + 1) & (slots_.size() - 1))
      if (slots_[i].key == key) {
        slots_[i].value = value;
        return;
      }
    used_[i] = 1;
    slots_[i] = {key, value};
    ++count_;
    add_ordered(key);
  }

 private:
  struct slot {
    uint64_t key, value;
  };
  static const size_t block_limit = 512;

  size_t slot_of(uint64_t key) const {
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15u) >> shift_);
  }

  void grow() {
    std::vector<slot> old_slots(slots_.size() ? 2 * slots_.size() : 64);
    std::vector<unsigned char> old_used(old_slots.size());
    old_slots.swap(slots_);
    old_used.swap(used_);
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    for (size_t j = 0; j < old_slots.size(); ++j) {
      if (!old_used[j]) continue;
      size_t i = slot_of(old_slots[j].key);
      while (used_[i]) i = (i + 1) & (slots_.size() - 1);
      used_[i] = 1;
      slots_[i] = old_slots[j];
    }
  }

  void add_ordered(uint64_t key) {
    if (blocks_.empty()) return blocks_.push_back({key});
    auto block = std::lower_bound(blocks_.begin(), blocks_.end(), key,
                                  [](const std::vector<uint64_t> &b, uint64_t k) { return b.front() < k; });
    if (block != blocks_.begin()) --block;
    block->insert(std::lower_bound(block->begin(), block->end(), key), key);
    if (block->size() > block_limit) {
      std::vector<uint64_t> upper(block->begin() + block_limit / 2, block->end());
      block->resize(block_limit / 2);
      blocks_.insert(block + 1, std::move(upper));
    }
  }

  std::vector<slot> slots_;
  std::vector<unsigned char> used_;
  int shift_ = 64;
  size_t count_ = 0;
  std::vector<std::vector<uint64_t>> blocks_;  // ascending, none empty
};

struct transform_state {
  const unsigned char *old_bytes;
  unsigned char *new_bytes;
  const std::vector<zarn_matched_piece> *pieces;
  std::vector<address_shift> shifts;
  zarn_exe_layout old_layout, new_layout;
  // Per old section (by index in old_layout.sections): 1 and the distance
  // to the new section of the same name.
  std::vector<std::pair<int, uint64_t>> section_distance;
  // Old target -> new target of the references already rewritten, one table
  // per phase (the phases run in opposite orders each way, so a phase only
  // learns from itself and both directions see the same tables), together at
  // most learned_limit targets, which bounds the decoder's memory by the
  // result's size.
  taught_targets learned[3];  // phase 2: the debug sections' addresses
  size_t learned_limit;
  // The new build's .eh_frame_hdr table as its .eh_frame gives it, read
  // when phase 1 starts (the .eh_frame is then as built, both ways).
  std::vector<uint64_t> frame_table;
  int phase;
  int forward;
  zarn_reference_counts *counts;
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

// Where an old address went: where an earlier reference to it went; else
// with the piece holding it; else as the nearest address below it in its
// section that an earlier reference went to (objects in .bss, .data and
// the GOT keep their order); else with its section; else with the nearest
// piece below it.
uint64_t moved(const transform_state &s, uint64_t old_address) {
  const taught_targets &learned = s.learned[s.phase];
  if (const uint64_t *taught = learned.find(old_address)) return *taught;
  auto after = std::upper_bound(s.shifts.begin(), s.shifts.end(), old_address,
                                [](uint64_t a, const address_shift &shift) { return a < shift.old_address; });
  auto below = after;
  for (int n = 0; below != s.shifts.begin() && n < holder_search; ++n) {
    --below;
    if (old_address - below->old_address < below->length) return old_address + below->distance;
  }
  const zarn_exe_section *section = s.old_layout.section_at(old_address);
  uint64_t taught_below, taught_to;
  if (section && learned.below(old_address, &taught_below, &taught_to) && taught_below >= section->address)
    return old_address + (taught_to - taught_below);
  if (section) {
    const auto &distance = s.section_distance[static_cast<size_t>(section - s.old_layout.sections.data())];
    if (distance.first) return old_address + distance.second;
  }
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
  for (const zarn_matched_piece &piece : *s->pieces)
    s->file_shifts.push_back({piece.old_offset, piece.length, piece.new_offset - piece.old_offset});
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

// An offset or string offset of the debug sections: its prediction from
// the old build, the field rewritten as value - prediction + old field.
void rewrite_debug_offset(transform_state &s, int kind, uint64_t offset, uint64_t section) {
  const zarn_matched_piece *piece = piece_of(s, offset, 4);
  if (!piece) return;
  const uint64_t old_offset = piece->old_offset + (offset - piece->new_offset);
  const uint64_t old_field = read_le(s.old_bytes + old_offset, 4);
  const uint64_t prediction = debug_prediction(&s, kind, offset, section, old_offset, old_field);
  const uint64_t value = read_le(s.new_bytes + offset, 4);
  const uint64_t result = s.forward ? value - prediction + old_field : value + prediction - old_field;
  write_le(s.new_bytes + offset, 4, result);
  note_debug_value(&s, section, (s.forward ? value : result) & 0xffffffffu, old_field);
}

// One reference: its predicted value; the field becomes value -
// prediction + the old field's value (0 outside the pieces), which is the
// old field itself when the prediction holds (and back). A reference in a
// piece is predicted from the old build (the old field's target, moved)
// and teaches where its old target went; an .eh_frame_hdr half from the
// new build's .eh_frame.
void rewrite(void *context, int kind, uint64_t offset, uint64_t end) {
  transform_state &s = *static_cast<transform_state *>(context);
  if (kind == zarn_reference_debug_offset32 || kind == zarn_reference_debug_string32)
    return rewrite_debug_offset(s, kind, offset, end);
  const bool absolute = kind == zarn_reference_absolute64;
  const int width = absolute ? 8 : 4;
  if (s.counts) ++s.counts->found[absolute];
  const zarn_matched_piece *piece = piece_of(s, offset, width);
  uint64_t new_end = 0, old_field = 0, old_target = 0, predicted;
  if (!absolute && !s.new_layout.address_of(end, &new_end)) return;
  if (piece) old_field = read_le(s.old_bytes + piece->old_offset + (offset - piece->new_offset), width);
  if (kind == zarn_reference_frame_index) {
    const uint64_t index = (offset - end - frame_table_start) / 4;
    if (offset < end + frame_table_start || index >= s.frame_table.size()) return;
    predicted = s.frame_table[index];
  } else {
    if (!piece && absolute) return;
    old_target = old_field;
    uint64_t old_end;
    if (piece && !absolute) {
      if (!s.old_layout.address_of(piece->old_offset + (end - piece->new_offset), &old_end)) return;
      old_target = old_end + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(old_field)));
    }
    // A relative field in new code holds its target's address instead,
    // the same wherever the calls to one function stand.
    predicted = piece ? moved(s, old_target) : 0;
  }
  const uint64_t prediction = predicted - new_end;
  const uint64_t mask = absolute ? ~uint64_t{0} : 0xffffffffu;
  const uint64_t value = read_le(s.new_bytes + offset, width);
  const uint64_t original = s.forward ? value : (value + prediction - old_field) & mask;
  write_le(s.new_bytes + offset, width, s.forward ? value - prediction + old_field : original);
  if (s.counts && (piece || kind == zarn_reference_frame_index) && original == (prediction & mask))
    ++s.counts->predicted[absolute];
  if (kind != zarn_reference_frame_index && piece && s.learned[0].size() + s.learned[1].size() < s.learned_limit)
    s.learned[s.phase].set(old_target, absolute ? original
                                                : new_end + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(original))));
}

}  // namespace

int zarn_transform_references(const unsigned char *old_bytes, size_t old_size, unsigned char *new_bytes,
                              size_t new_size, const std::vector<zarn_matched_piece> &pieces, int forward,
                              zarn_reference_counts *counts, int debug_info) {
  transform_state s;
  s.old_bytes = old_bytes;
  s.new_bytes = new_bytes;
  s.pieces = &pieces;
  s.forward = forward;
  s.counts = counts;
  s.learned_limit = new_size / bytes_per_taught_target;
  if (!zarn_find_exe_references(old_bytes, old_size, &s.old_layout, 0, nullptr, nullptr) ||
      !zarn_find_exe_references(new_bytes, new_size, &s.new_layout, 0, nullptr, nullptr))
    return 0;
  for (const zarn_matched_piece &piece : pieces) {
    uint64_t old_address, new_address;
    if (s.old_layout.address_of(piece.old_offset, &old_address) && s.new_layout.address_of(piece.new_offset, &new_address))
      s.shifts.push_back({old_address, piece.length, new_address - old_address});
  }
  std::stable_sort(s.shifts.begin(), s.shifts.end(),
                   [](const address_shift &a, const address_shift &b) { return a.old_address < b.old_address; });
  std::map<std::string, uint64_t> new_sections;  // by name: the first of that name
  for (const zarn_exe_section &section : s.new_layout.sections) new_sections.insert({section.name, section.address});
  for (const zarn_exe_section &old_section : s.old_layout.sections) {
    auto same = new_sections.find(old_section.name);
    s.section_distance.push_back({same != new_sections.end(), same != new_sections.end() ? same->second - old_section.address : 0});
  }
  for (int step = 0; step < 2; ++step) {
    s.phase = forward ? 1 - step : step;
    if (s.phase == 1) zarn_exe_frame_table(new_bytes, new_size, s.new_layout, &s.frame_table);
    if (!zarn_find_exe_references(new_bytes, new_size, &s.new_layout, s.phase, rewrite, &s)) return 0;
  }
  // The debug sections last, both ways: no other phase reads them.
  if (!debug_info) return 1;
  prepare_debug(&s);
  s.phase = 2;
  return zarn_find_exe_references(new_bytes, new_size, &s.new_layout, 2, rewrite, &s);
}
