#include "updater/reference_transform.h"

#include <algorithm>
#include <map>
#include <string>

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

// At most one taught target per this many bytes of the new build (a map
// node is some 64 bytes): the builds measured teach one per 70 to 75.
const size_t bytes_per_taught_target = 48;

struct transform_state {
  const unsigned char *old_bytes;
  unsigned char *new_bytes;
  const std::vector<zarn_matched_piece> *pieces;
  std::vector<address_shift> shifts;
  zarn_exe_layout old_layout, new_layout;
  // Per old section (by index in old_layout.sections): 1 and the distance
  // to the new section of the same name.
  std::vector<std::pair<int, uint64_t>> section_distance;
  // Old target -> new target of the references already rewritten, one map
  // per phase (the phases run in opposite orders each way, so a phase only
  // learns from itself and both directions see the same maps), together at
  // most learned_limit targets, which bounds the decoder's memory by the
  // result's size.
  std::map<uint64_t, uint64_t> learned[2];
  size_t learned_limit;
  // The new build's .eh_frame_hdr table as its .eh_frame gives it, read
  // when phase 1 starts (the .eh_frame is then as built, both ways).
  std::vector<uint64_t> frame_table;
  int phase;
  int forward;
  zarn_reference_counts *counts;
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
  const std::map<uint64_t, uint64_t> &learned = s.learned[s.phase];
  auto taught = learned.upper_bound(old_address);
  if (taught != learned.begin() && std::prev(taught)->first == old_address) return std::prev(taught)->second;
  auto after = std::upper_bound(s.shifts.begin(), s.shifts.end(), old_address,
                                [](uint64_t a, const address_shift &shift) { return a < shift.old_address; });
  auto below = after;
  for (int n = 0; below != s.shifts.begin() && n < holder_search; ++n) {
    --below;
    if (old_address - below->old_address < below->length) return old_address + below->distance;
  }
  const zarn_exe_section *section = s.old_layout.section_at(old_address);
  if (section && taught != learned.begin() && std::prev(taught)->first >= section->address)
    return old_address + (std::prev(taught)->second - std::prev(taught)->first);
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

// One reference: its predicted value; the field becomes value -
// prediction + the old field's value (0 outside the pieces), which is the
// old field itself when the prediction holds (and back). A reference in a
// piece is predicted from the old build (the old field's target, moved)
// and teaches where its old target went; an .eh_frame_hdr half from the
// new build's .eh_frame.
void rewrite(void *context, int kind, uint64_t offset, uint64_t end) {
  transform_state &s = *static_cast<transform_state *>(context);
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
    s.learned[s.phase][old_target] =
        absolute ? original : new_end + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(original)));
}

}  // namespace

int zarn_transform_references(const unsigned char *old_bytes, size_t old_size, unsigned char *new_bytes,
                              size_t new_size, const std::vector<zarn_matched_piece> &pieces, int forward,
                              zarn_reference_counts *counts) {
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
  return 1;
}
