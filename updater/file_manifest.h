// The updater's record of managed files (name, server hash text, size): the
// record parser shared by the local manifest "update_manifest.lst" and the
// remote manifest lines, and the local manifest itself. An entry owns its two
// strings; a manifest owns the entries of its list, and its name index points
// at those same entries without owning them.
#pragma once

#include "util/hash_table.h"

class Buffer;

class kvu_file_manifest_entry {
 public:
  kvu_file_manifest_entry() : name(nullptr), hash(nullptr), size(0), next(nullptr) {}
  ~kvu_file_manifest_entry();
  kvu_file_manifest_entry(const kvu_file_manifest_entry &) = delete;
  kvu_file_manifest_entry &operator=(const kvu_file_manifest_entry &) = delete;

  // Replaces the hash text with a copy of the given one (null leaves it null).
  void update_hash(const char *text);

  char *name;
  char *hash;
  int size;
  // Next record of whichever list holds this entry (at most one list).
  kvu_file_manifest_entry *next;
};

// Parses one record line. 1 with *out set to a new entry for a record; 1 with
// *out null for a blank or comment line; 0 with *out null on a syntax error
// (two reports naming the description, "file manifest" or "downloaded data").
int parse_manifest_entry(const char *description, const char *line, kvu_file_manifest_entry **out);

// Appends one record line in the form parse_manifest_entry reads: the hash
// text, a blank, the size right-aligned in ten columns, a blank, the name and
// a newline. 1 when the whole line fitted in the Buffer, else 0 (the Buffer
// then holds a cut line, which must not be written anywhere).
int kvu_append_manifest_record(Buffer *line, const char *hash, int size, const char *name);

class kvu_file_manifest {
 public:
  kvu_file_manifest();
  ~kvu_file_manifest();
  kvu_file_manifest(const kvu_file_manifest &) = delete;
  kvu_file_manifest &operator=(const kvu_file_manifest &) = delete;

  // Reads the local manifest into this (empty) manifest, keeping file order.
  // The number of entries loaded, or -1 when the file cannot be opened or a
  // line is not a record (the entries before it stay loaded).
  int load_file(const char *path);
  // The entry holding the given entry's name, or null.
  kvu_file_manifest_entry *get(const kvu_file_manifest_entry *entry) const;
  // Makes the manifest hold the entry's name, hash and size. A new name goes
  // to the head of the list; the given entry itself is never stored.
  void update_entry(const kvu_file_manifest_entry *entry);
  // Drops entries whose file is missing under the directory (null or empty:
  // names relative to the current directory, even with a leading '/'); the
  // number that remain.
  int remove_entries_for_deleted_files(const char *directory);
  // Drops the entry of that name: 1 when there was one, else 0.
  int remove_entry(const char *name);
  // Drops every entry whose name the other manifest holds, in one pass over
  // the list; the number dropped.
  int remove_entries_in(const kvu_file_manifest &other);
  // Replaces the file at path with the whole manifest in one step: the old
  // file stays as it was unless the new one was written completely. 1 on
  // success, 0 on any failure (errno then tells why: ENOSPC for a full disk).
  int save_file(const char *path);

  // First entry of the list, for walking it through the next links.
  const kvu_file_manifest_entry *first() const { return head; }

 private:
  kvu_file_manifest_entry *head;
  VoidPointerHashTable table;
};
