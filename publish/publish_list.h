// The update list as the publisher edits it: records in list order (newest
// first), read from and turned back into the compressed list file that an
// update area serves. Everything here works on plain values that the caller
// owns; nothing touches the disk, and any thread may call anything.
#pragma once

#include <string>
#include <vector>

struct publish_record {
  std::string name;
  std::string hash;  // lowercase hex SHA-256 for the records the tool writes
  int size = 0;      // the launcher reads sizes as signed 32-bit numbers
};

// Why a build may not be published under this name, or null when it may. The
// publisher is stricter than the launcher: a name is one plain file name in
// the area (no '/' or '\', no blank, no control character, not "." or ".."),
// so that it can be copied, listed and removed without leaving the area, and
// none that launchers refuse: over kvu_manifest_name_limit bytes, or one of
// their own files (kvu_is_launcher_file_name, which covers "deltas" too).
const char *publish_name_problem(const char *name);

// The records of a compressed list (gzip or zlib framing). 1 on success; 0
// with a one-line reason in *error when the data is corrupt or truncated or a
// line is not a record.
int publish_parse_list(const std::string &compressed, std::vector<publish_record> *records, std::string *error);

// The compressed list file for the records: one comment line, then one record
// line each, gzip-compressed without a file name or time so that the same
// records always give the same bytes. 1 on success, 0 with *error.
int publish_build_list(const std::vector<publish_record> &records, std::string *compressed, std::string *error);

// The split of `prune --keep N`: the newest `keep` records of each kind
// (ordinary and beta) stay in list order, the others are removed.
void publish_prune_records(const std::vector<publish_record> &records, int keep, std::vector<publish_record> *kept,
                           std::vector<publish_record> *removed);

// What a launcher picks from the list: the index of the first ordinary and of
// the first beta record, or -1 where the list has none.
void publish_launcher_picks(const std::vector<publish_record> &records, int *ordinary, int *beta);

// The index of the first record that is listed above a record of its kind
// whose name sorts after it (that record's index in *later), or -1. Launchers
// boot the greatest name they hold, so the first would be downloaded but a
// launcher holding the other would never boot it.
int publish_first_misordered_record(const std::vector<publish_record> &records, int *later);
