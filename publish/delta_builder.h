// The publisher's side of binary deltas: the ".zst" kind compresses a new
// build with an older one as its raw prefix (zstd "patch-from",
// long-distance matching, a window that covers both files, content checksum
// on); the ".odx" kind is publish/odx_builder.h's approximate match. The
// launcher decodes both with zarn_apply_delta (updater/delta_patch.h, also
// the home of the delta layout below the root path). Stateless; each call
// owns what it opens.
#pragma once

#include <string>

#include "updater/delta_patch.h"

// zstd level used unless the caller asks for another.
const int publish_delta_default_level = 19;

// Writes the delta from old_path to new_path into delta_path (replaced in
// one step through zarn_atomic_file, its directories created). 1 on success;
// 0 with one report when a file cannot be read, either file is over
// zarn_delta_size_cap, the level is outside zstd's range or compression fails;
// the cause then also goes to *reason when given.
int publish_build_delta(const char *old_path, const char *new_path, const char *delta_path,
                        int level = publish_delta_default_level, std::string *reason = nullptr);

// Writes the ".odx" delta from old_path to new_path into delta_path (as
// publish_build_delta does) when it comes out smaller than smaller_than
// bytes: 1 written; 2 not written, as it would not be smaller (a delta_path
// left from before is removed); 0 with one report (and *reason) on failure.
int publish_build_odx_delta(const char *old_path, const char *new_path, const char *delta_path,
                            long long smaller_than, std::string *reason = nullptr);

// 1 when the delta against old_path into exactly expected_size bytes
// whose digest is expected_hash (a hash text as file_digest.h reads it);
// 0 with one report otherwise. Decodes into a temporary file under /tmp and
// removes it.
int publish_delta_decodes_to(const char *old_path, const char *delta_path, long long expected_size,
                             const char *expected_hash, int kind = zarn_delta_kind_zstd);
