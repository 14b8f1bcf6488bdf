// The exclude list of a file updater: names never to update, one per line of
// a text file, whatever the server lists. Plain data owned by its updater;
// used on the updater's thread.
#pragma once

#include "updater/file_manifest.h"

// Names never to update: a list of entries of which only the name is set.
// The list owns its entries.
class kvu_exclude_manifest {
 public:
  kvu_exclude_manifest() : head(nullptr) {}
  ~kvu_exclude_manifest();
  kvu_exclude_manifest(const kvu_exclude_manifest &) = delete;
  kvu_exclude_manifest &operator=(const kvu_exclude_manifest &) = delete;

  // Appends every non-blank, non-comment line as a name (rest of the line,
  // leading blanks skipped): the number added, or -1 if the file cannot be opened.
  int load_file(const char *path);
  // 1 when an entry has exactly the given entry's name.
  int contains(const kvu_file_manifest_entry *entry) const;

  kvu_file_manifest_entry *head;
};
