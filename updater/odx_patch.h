// The launcher's decoder of the approximate-match delta (updater/odx_format.h
// holds the layout). It reads bytes that came from the network and trusts
// none of them: every length and offset is checked before use, the result is
// refused as soon as it would pass its limit, and memory stays at the mapped
// base and patch, the result (built in memory, with the differences decoded
// whole into its end, and written once) and a constant (zstd streams with
// bounded windows, fixed blocks), with a transform also its pieces.
// Stateless; any thread may call it; each call owns what it opens.
#pragma once

#include <cstdio>

// Decodes the delta in memory (patch[0..patch_size)) against base
// (base[0..base_size)) into output, which the caller opened for writing.
// Returns zarn_delta_ok, or another zarn_delta_result (updater/delta_patch.h)
// after one report: corrupt for a malformed or inconsistent delta (also one
// made for a base of another size), too_large for a result over
// max_output_size, write_failed when the output cannot take it.
int zarn_apply_odx_delta(const unsigned char *base, long long base_size, const unsigned char *patch,
                         long long patch_size, FILE *output, long long max_output_size);
