// Binary deltas between builds of a managed file, of two kinds, served below
// the root path as deltas/<new name>/<lowercase hex SHA-256 of the old
// file><suffix>:
// - ".zst": one zstd frame compressed with the older build as a raw prefix
//   ("patch-from"), exactly what "zstd --patch-from=OLD NEW -o PATCH"
//   writes; every launcher that takes deltas knows it.
// - ".odx": approximate matching over a suffix array with zstd on its
//   streams (layout in updater/odx_format.h); written beside the ".zst"
//   only when smaller.
// This header is the one home of the paths, the kinds and the window rule,
// shared by the launcher's decoder here and the publisher's encoder.
// Stateless: any thread may call these functions; each call owns what it
// opens.
#pragma once

#include "util/buffer.h"

// Files larger than this (old or new) are never patched: they download whole.
const long long zarn_delta_size_cap = 1LL << 31;

enum zarn_delta_result {
  zarn_delta_ok = 1,
  zarn_delta_base_unreadable = 0,   // the old file cannot be opened or mapped, or is over the cap
  zarn_delta_patch_unreadable = -1,  // the patch or the output file cannot be opened, or a read failed
  zarn_delta_corrupt = -2,           // not one complete, valid zstd frame for this base
  zarn_delta_too_large = -3,         // the result grows past the allowed size, or needs a larger window
  zarn_delta_write_failed = -4       // the output could not be written completely
};

enum zarn_delta_kind {
  zarn_delta_kind_zstd = 1,  // ".zst", patch-from
  zarn_delta_kind_odx = 2    // ".odx", approximate match
};

// The file name suffix of a kind (".zst", ".odx"); ".zst" for an unknown one.
const char *zarn_delta_kind_suffix(int kind);

// A short text for a result code ("corrupt delta", ...).
const char *zarn_delta_result_text(int result);

// The zstd window log that covers a delta from a base of base_size bytes to
// a result of target_size bytes: one more than the highest bit of their sum,
// within zstd's limits (10 to 31). The encoder uses it as its window
// and the decoder as its window limit, so a frame asking for more is refused.
int zarn_delta_window_log(long long base_size, long long target_size);

// Appends "<root>/deltas/<new name>/<base hash><suffix of kind>" (no doubled
// '/' when the name starts with one).
void zarn_delta_request_path(Buffer *out, const char *root_path, const char *new_name, const char *base_hash,
                             int kind = zarn_delta_kind_zstd);

// Reports "Warning in <function>(), <what>[: <detail>]." (a warning from
// the update engine) for a delta that fails where the failure is found, and
// returns result; shared by the decoders of both kinds.
int zarn_delta_report(int result, const char *function, const char *what, const char *detail = nullptr);

// Decodes the patch file of the kind against the base file (mapped read-only) into
// output_path, which is created or truncated. The result may have at most
// max_output_size bytes (the size listed for it, at most the cap); it is
// aborted as soon as it grows past that. Returns zarn_delta_ok or another
// code with one report; on failure output_path is removed. The caller still
// checks the result's size and digest before using it.
int zarn_apply_delta(const char *base_path, const char *patch_path, const char *output_path,
                     long long max_output_size, int kind = zarn_delta_kind_zstd);
