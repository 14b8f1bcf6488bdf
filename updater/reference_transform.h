// The executable transform of the ".odx" delta (container layout in
// updater/odx_format.h), apart from the container: every reference the
// reference finder (updater/exe_references.h) reports in the new build is
// replaced by its difference from a prediction, plus the old field, and
// back. The prediction comes from the old build: the matching pieces say
// where the field stood in the old build, the old field's target is read
// there, and where that target moved is what an earlier reference to it
// showed, else what the pieces or its section say (the rules are in
// updater/odx_format.h). A reference to a target that merely moved becomes
// the old field's bytes, which the matching takes for nothing; the
// transform is exact in both directions whatever the predictions are,
// since they never read the field being rewritten, and a reference learns
// only from those before it, which both directions see alike.
// Stateless; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A piece of the new build that matches bytes of the old one.
struct zarn_matched_piece {
  uint64_t new_offset, old_offset, length;
};

// What a transform met, for the benchmark's figures: references found and
// predicted right, [0] relative, [1] absolute.
struct zarn_reference_counts {
  uint64_t found[2] = {0, 0}, predicted[2] = {0, 0};
};

// Rewrites the references of new_bytes in place (forward 1) or restores
// them (forward 0). pieces must lie within both builds and be sorted by
// new_offset without overlapping there. debug_info 1 also rewrites the
// references inside the DWARF debug sections (updater/dwarf_references.h).
// 1 when both builds are executables a finder knows, else 0 with new_bytes
// untouched.
int zarn_transform_references(const unsigned char *old_bytes, size_t old_size, unsigned char *new_bytes,
                              size_t new_size, const std::vector<zarn_matched_piece> &pieces, int forward,
                              zarn_reference_counts *counts = nullptr, int debug_info = 0);
