// `status`: what an update area holds, for the admin, read from the folder
// alone: the signature's serial, expiry and key (as the area says; `verify`
// checks it), then the builds newest first with their kind, size, rollout
// and the kinds of the deltas to them, and the pulled builds. A delta's kind
// is the end of its file name ("zst"), so a new kind shows without a change
// here. Reads; never writes, and takes no lock. Single-threaded; the caller
// owns the stream.
#pragma once

#include <cstdio>
#include <string>

// Writes the status of the area; 1, or 0 with *error (no area there, or a
// list or signature that cannot be read).
int publish_area_status(const char *area, long long now, FILE *out, std::string *error);
