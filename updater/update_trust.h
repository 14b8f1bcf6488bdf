// The launcher's memory of signed update lists: per signing key, the highest
// serial it has accepted, kept in "update_trust.lst" in the configuration
// directory so that an older list (a rollback) is refused even after a
// restart. One line per key: the key id as 16 uppercase hex digits, a blank,
// the serial in decimal. The update run owns one object per run, loads it
// before checking a list and saves it (atomically) only after a list passed
// every check. Updater thread only.
#pragma once

class zarn_update_trust {
 public:
  enum { capacity = 64 };

  zarn_update_trust() : count(0) {}

  // Reads the file; a missing file is an empty history. 1 on success; 0 when
  // the file cannot be read or holds anything but well-formed lines with
  // distinct key ids (the history is then empty and must not be trusted).
  int load(const char *path);
  // Replaces the file through zarn_atomic_file: 1 on success.
  int save(const char *path) const;

  // The highest serial accepted from the key, or 0 when none was.
  long long highest_serial(const char *key_id_text) const;
  // Records serial for the key unless a higher one is known. 1 when the
  // history changed, 0 when it already held this serial or a higher one,
  // -1 for a malformed key id or a full history.
  int accept(const char *key_id_text, long long serial);

  // The lookup in the form zarn_check_signed_list takes; context is the object.
  static long long lookup(const char *key_id_text, void *context);

 private:
  int find(const char *key_id_text) const;

  char key_ids[capacity][17];
  long long serials[capacity];
  int count;
};
