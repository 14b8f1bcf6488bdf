// `status`: what an update area holds, for the admin, read from the folder
// alone: the signature's serial, expiry and key (as the area says; `verify`
// checks it), then the builds newest first with their kind, size, rollout
// and the kinds of the deltas to them, and the pulled builds. Reads; never
// writes, and takes no lock. Single-threaded; the caller owns the stream.
#pragma once

#include <cstdio>
#include <string>

// Writes the status of the area; 1, or 0 with *error (no area there, or a
// list or signature that cannot be read).
int publish_area_status(const char *area, long long now, FILE *out, std::string *error);

// The kinds of the delta files named (the text after the last '.', "zst"),
// with their counts, as "3 zst" or "2 zst, 1 xyz" ("none" for none), in
// the order of the kinds' names. Temporary files of a write in progress
// are left out.
std::string publish_delta_kinds_text(const char *area, const std::string &build);
