// The delta way to a build: choosing the installed build to patch from,
// fetching the delta the server keeps for that pair (updater/delta_patch.h
// has the layout), applying it and checking the result's size and digest.
// Whatever goes wrong after a base was chosen is one status line, and the
// caller falls back to the whole file (updater/whole_fetch.h). Stateless;
// the patch and result files belong to the call. Runs on the updater's thread.
#pragma once

#include "updater/delta_patch.h"

class Buffer;
class kvu_file_manifest_entry;
struct zarn_build_fetch;

// Asked of a candidate delta base: 1 when its file on disk has the recorded
// size and hash.
typedef int (*kvu_base_check_function)(const kvu_file_manifest_entry *installed, void *context);

// The delta base for the wanted build: among the installed entries (a list
// through the next links) of the same kind (kvu_is_beta_manifest_name) whose
// hash text is a SHA-256, the newest (greatest name by strcmp) that check
// accepts, trying newer ones first; null when none is accepted or the wanted
// hash is not a SHA-256.
const kvu_file_manifest_entry *kvu_choose_delta_base(const kvu_file_manifest_entry *installed,
                                                     const kvu_file_manifest_entry *wanted,
                                                     kvu_base_check_function check, void *context);

// Fetches the delta of the kind (updater/delta_patch.h) from base (whose
// file is base_path) to the wanted build from the first file server, into
// "<temporary path>.zst" (whatever the kind), and decodes it into
// "<temporary path>.new", which *ready_path then names. 1 when that file
// holds the wanted build, checked for its size and digest. 0 otherwise, after
// the status line "Delta for '<name>' unusable (<reason>), downloading the
// whole file." (with next_kind, the kind tried next: "..., trying the <its
// suffix> delta."); no patch or result file is left. A delta larger than the
// build is aborted as soon as it passes the build's size.
// *received_bytes (when not null) is the size of the delta as received.
int zarn_fetch_delta(const zarn_build_fetch &setup, const kvu_file_manifest_entry *base, const char *base_path,
                     const kvu_file_manifest_entry *wanted, Buffer *ready_path, long long *received_bytes = nullptr,
                     int kind = zarn_delta_kind_zstd, int next_kind = 0);

// The companions of the temporary file: the delta as downloaded and the
// build decoded from it.
extern const char *const zarn_delta_patch_suffix;   // ".zst"
extern const char *const zarn_delta_result_suffix;  // ".new"
