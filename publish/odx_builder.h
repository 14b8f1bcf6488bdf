// The publisher's encoder of the approximate-match delta (".odx", layout in
// updater/odx_format.h, decoded by updater/odx_patch.h). The old build is
// suffix-sorted (libdivsufsort); the new one is walked for long matches that
// may differ in a few bytes (a moved call target changes four of them), and
// each step's byte differences, the unmatched bytes and the steps go to
// three zstd streams. For an executable the new build's references are
// rewritten against the pieces of that walk and walked again; the smaller
// of the two shapes ships. Stateless; each call owns what it maps and
// allocates (four bytes per old byte for the suffix array, the steps, two
// copies of the new build and the streams of both shapes).
#pragma once

#include <cstddef>
#include <string>

#include "updater/reference_transform.h"

// Where a delta's bytes went, for the benchmark's figures: each stream's
// size before and after compression (in odx_format's stream order), the
// transform taken, the pieces, and what the transform met.
struct publish_odx_figures {
  size_t raw[4] = {0, 0, 0, 0}, packed[4] = {0, 0, 0, 0};
  int transform = 0;
  // plain_size: the delta without the transform, 0 when it was not packed
  size_t pieces = 0, plain_size = 0;
  zarn_reference_counts references;
};

// Builds the delta from old_bytes to new_bytes into *delta: with the
// executable transform when a reference finder knows both builds and that
// makes it smaller, else the plain matching. 1 on success; 0 when the old
// build is too large for a suffix array (2 GiB) or zstd fails, with the
// cause in *reason when given.
int publish_odx_encode(const unsigned char *old_bytes, long long old_size, const unsigned char *new_bytes,
                       long long new_size, std::string *delta, std::string *reason = nullptr,
                       publish_odx_figures *figures = nullptr);
