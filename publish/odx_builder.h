// The publisher's encoder of the approximate-match delta (".odx", layout in
// updater/odx_format.h, decoded by updater/odx_patch.h). The old build is
// suffix-sorted (libdivsufsort); the new one is walked for long matches that
// may differ in a few bytes (a moved call target changes four of them), and
// each step's byte differences, the unmatched bytes and the steps go to
// three zstd streams. Stateless; each call owns what it maps and allocates
// (five bytes per old byte for the suffix array and the steps, and the
// streams of the new build).
#pragma once

#include <string>

// Builds the delta from old_bytes to new_bytes into *delta. 1 on success; 0
// when the old build is too large for a suffix array (2 GiB) or zstd fails,
// with the cause in *reason when given.
int publish_odx_encode(const unsigned char *old_bytes, long long old_size, const unsigned char *new_bytes,
                       long long new_size, std::string *delta, std::string *reason = nullptr);
