#include "updater/reference_transform.h"

#include <algorithm>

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

// One reference: its predicted value from the old build; the field becomes
// value - prediction + the old field's value, which is the old field itself
// when the prediction holds (and back).
void rewrite(void *context, int kind, uint64_t offset, uint64_t end) {
  transform_state &s = *static_cast<transform_state *>(context);
  const int width = kind == zarn_reference_relative32 ? 4 : 8;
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
  } else {
    prediction = moved(s, old_field);
  }
  const uint64_t value = read_le(s.new_bytes + offset, width);
  write_le(s.new_bytes + offset, width, s.forward ? value - prediction + old_field : value + prediction - old_field);
}

}  // namespace

int zarn_transform_references(const unsigned char *old_bytes, size_t old_size, unsigned char *new_bytes,
                              size_t new_size, const std::vector<zarn_matched_piece> &pieces, int forward) {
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
  return zarn_find_exe_references(new_bytes, new_size, &s.new_layout, first, rewrite, &s) &&
         zarn_find_exe_references(new_bytes, new_size, &s.new_layout, 1 - first, rewrite, &s);
}
