/*
 * Keeps the record of managed files as a linked list, which holds the order, and a hash table over
 * the same entries, which finds them by name. A text line becomes an entry through
 * parse_manifest_entry, and kvu_append_manifest_record writes one back. The list owns the entries
 * and the table only points to them, so a removal unlinks the entry, takes it out of the table and
 * then deletes it. A name must not change while its entry is in the table, because its hash is
 * computed from it.
 */
#include "updater/file_manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "updater/manifest_names.h"
#include "util/buffer.h"
#include "util/record_file.h"
#include "util/text_parse.h"

namespace {
const int category_syntax = report_bad_record;
const int category_short_hash = report_short_hash;

// A local manifest line longer than 1023 characters is split by fget_line.
const int local_line_size = 1024;

// The table handles opaque pointers; this cast holds because only entries are ever added to it. A
// null passes through as null, which get() relies on for a name not found.
kvu_file_manifest_entry *as_entry(hash_table_thing *thing) {
  return reinterpret_cast<kvu_file_manifest_entry *>(thing);
}
hash_table_thing *as_thing(kvu_file_manifest_entry *entry) { return reinterpret_cast<hash_table_thing *>(entry); }

uint32_t hashtable_entry_calc(hash_table_thing *thing) { return calc_string_uint32_hash(as_entry(thing)->name); }

// Must give the same value as hashtable_entry_calc for the same name, or a lookup would search in
// the wrong place.
uint32_t hashtable_string_calc(hash_table_key *key) {
  return calc_string_uint32_hash(reinterpret_cast<const char *>(key));
}

// Returns 1 for a match, the reverse of strcmp's 0.
int hashtable_key_cmp(hash_table_thing *thing, hash_table_key *key) {
  return strcmp(as_entry(thing)->name, reinterpret_cast<const char *>(key)) == 0 ? 1 : 0;
}

// The table's key type is not const; the callbacks here only read through it.
hash_table_key *name_key(const char *name) {
  return reinterpret_cast<hash_table_key *>(const_cast<char *>(name));
}

// Returns 0 in every case, so the parser can report and fail in one statement.
int syntax_error(const char *description, const char *problem, const char *line) {
  Buffer message;
  message.append("Syntax error in ");
  message.append(description);
  message.append(problem);
  library_code_notify(message.text(), category_syntax, report_from_update);
  library_code_notify(line, category_syntax, report_from_update);
  return 0;
}

bool is_hash_character(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool ends_word(char c) { return c == 0 || c == '\t' || c == '\n' || c == ' '; }

// The '#' lines are ones parse_manifest_entry skips, so the header adds no entries when the file
// is loaded again.
const char *const manifest_file_header =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";
}  // namespace

kvu_file_manifest_entry::~kvu_file_manifest_entry() {
  zarn_string_free(&name);
  zarn_string_free(&hash);
}

void kvu_file_manifest_entry::update_hash(const char *text) {
  // Copy first: the text may be this entry's own hash.
  char *copy = zarn_string_dup(text);
  zarn_string_free(&hash);
  hash = copy;
}

// Reads "hash size name". Returns 0 for a bad line, after reporting it, and 1 otherwise; a null,
// blank or comment line also gives 1 but leaves *out null, so callers must test both. The caller
// owns the entry it receives.
int parse_manifest_entry(const char *description, const char *line, kvu_file_manifest_entry **out) {
  if (out) *out = nullptr;
  if (!line) return 1;
  const char *p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == 0 || *p == '#') return 1;

  // Only the first ten characters are checked. A shorter word fails at its end, since neither a
  // blank nor the final NUL is a hash character, so the loop does not run past the line: "abc 12
  // x" stops at index 3.
  for (int i = 0; i < 10; ++i)
    if (!is_hash_character(p[i])) return syntax_error(description, " - bad or missing hash field for line:", line);
  Buffer hash;
  for (const char *c = p; !ends_word(*c); ++c) hash.append_char(*c);

  const char *size_word = next_arg(p);
  int size = 0;
  // A size beyond an int would wrap (4294967295 into -1, which the
  // downloader reads as "any size"): such a record is refused.
  if (!size_word || !is_int(size_word, &size) || strtoll(size_word, nullptr, 10) < INT_MIN ||
      strtoll(size_word, nullptr, 10) > INT_MAX)
    return syntax_error(description, " - bad or missing file size for line:", line);

  const char *name = next_arg(size_word);
  if (!name) return syntax_error(description, " - missing file name for line:", line);

  kvu_file_manifest_entry *entry = new kvu_file_manifest_entry;
  entry->hash = zarn_string_dup(hash.text());
  entry->size = size;
  // Copies everything up to the line's end, so a name may contain blanks, unlike the hash, which
  // was cut at the first one.
  entry->name = zarn_string_dup(name);
  // With a null out the call only checks the line.
  if (out)
    *out = entry;
  else
    delete entry;
  return 1;
}

// Expects an empty buffer, because the result judges the whole buffer's length. The size is padded
// to ten columns, so 2048 gets six blanks of padding besides the one on each side.
int kvu_append_manifest_record(Buffer *line, const char *hash, int size, const char *name) {
  line->append(hash ? hash : "");
  buffer_append_format(line, " %10d ", size);
  line->append(name);
  line->append("\n");
  // A cut line has lost at least its newline.
  return line->length() < Buffer::capacity - 1;
}

kvu_file_manifest::kvu_file_manifest()
    : head(nullptr), table(hashtable_entry_calc, hashtable_string_calc, hashtable_key_cmp) {}

kvu_file_manifest::~kvu_file_manifest() {
  // The table is destroyed after this body and still holds pointers to the deleted entries, so its
  // destructor must not follow them.
  while (head) {
    kvu_file_manifest_entry *entry = head;
    head = entry->next;
    delete entry;
  }
}

// Returns the number of entries added, 0 for a file without records, or -1 when the file cannot be
// opened or a line is bad. Entries read before a bad line stay in the manifest.
int kvu_file_manifest::load_file(const char *path) {
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) return -1;
  // Entries are appended after any already held, keeping the file's order.
  kvu_file_manifest_entry **tail = &head;
  while (*tail) tail = &(*tail)->next;
  int added = 0;
  char line[local_line_size];
  while (fget_line(f, line, sizeof line) > 0) {
    kvu_file_manifest_entry *entry = nullptr;
    if (!parse_manifest_entry("file manifest", line, &entry)) {
      fclose(f);
      return -1;
    }
    if (!entry) continue;
    *tail = entry;
    // tail is the address of the link to fill next, so appending needs neither a new walk nor a
    // special case for an empty list.
    tail = &entry->next;
    table.add(as_thing(entry));
    ++added;
  }
  fclose(f);
  return added;
}

kvu_file_manifest_entry *kvu_file_manifest::get(const kvu_file_manifest_entry *entry) const {
  if (!entry || !entry->name) return nullptr;
  return as_entry(const_cast<VoidPointerHashTable &>(table).get(name_key(entry->name)));
}

void kvu_file_manifest::update_entry(const kvu_file_manifest_entry *entry) {
  if (!entry || !entry->name) return;
  // A known entry is changed in place: it keeps its position in the list, and its name, which the
  // table depends on, is untouched.
  if (kvu_file_manifest_entry *known = get(entry)) {
    known->update_hash(entry->hash);
    known->size = entry->size;
    return;
  }
  kvu_file_manifest_entry *added = new kvu_file_manifest_entry;
  added->name = zarn_string_dup(entry->name);
  added->hash = zarn_string_dup(entry->hash);
  added->size = entry->size;
  // New entries go in front, so a save writes them before the older ones.
  added->next = head;
  head = added;
  table.add(as_thing(added));
}

// Drops each entry whose file cannot be found by stat, whatever the cause of the failure, and
// returns how many are left.
int kvu_file_manifest::remove_entries_for_deleted_files(const char *directory) {
  int remaining = 0;
  // link points at the pointer that leads to the current entry, be it head or a next field, so the
  // first entry is unlinked like any other.
  kvu_file_manifest_entry **link = &head;
  while (*link) {
    kvu_file_manifest_entry *entry = *link;
    Buffer path;
    kvu_managed_file_path(&path, directory, entry->name);
    struct stat st;
    if (stat(path.text(), &st) != 0) {
      *link = entry->next;
      // Must come before the delete, since the table's callbacks read the entry's name.
      table.remove(as_thing(entry));
      delete entry;
    } else {
      ++remaining;
      link = &entry->next;
    }
  }
  return remaining;
}

int kvu_file_manifest::remove_entry(const char *name) {
  for (kvu_file_manifest_entry **link = &head; *link; link = &(*link)->next) {
    kvu_file_manifest_entry *entry = *link;
    if (!entry->name || !name || strcmp(entry->name, name) != 0) continue;
    *link = entry->next;
    table.remove(as_thing(entry));
    delete entry;
    return 1;
  }
  return 0;
}

// Matches by name alone; a differing hash or size in other does not keep an entry. Returns the
// number dropped.
int kvu_file_manifest::remove_entries_in(const kvu_file_manifest &other) {
  int dropped = 0;
  for (kvu_file_manifest_entry **link = &head; *link;) {
    kvu_file_manifest_entry *entry = *link;
    if (!entry->name || !other.get(entry)) {
      link = &entry->next;
      continue;
    }
    *link = entry->next;
    // link is not advanced after a removal, as it already leads to the following entry.
    table.remove(as_thing(entry));
    delete entry;
    ++dropped;
  }
  return dropped;
}

int kvu_file_manifest::save_file(const char *path) {
  zarn_atomic_file out;
  FILE *f = out.open(path);
  if (f) {
    fputs(manifest_file_header, f);
    for (const kvu_file_manifest_entry *entry = head; entry; entry = entry->next) {
      const char *hash = entry->hash ? entry->hash : "";
      const int length = static_cast<int>(strlen(hash));
      // A short hash is only reported; its record is still written.
      if (length < 20) {
        Buffer message;
        message.append("Error in kvu_file_manifest::save_file(), file '");
        message.append(entry->name);
        message.append("' had short hash len of ");
        buffer_append_format(&message, "%d.\n", length);
        library_code_notify(message.text(), category_short_hash, report_from_update);
      }
      Buffer record;
      if (kvu_append_manifest_record(&record, hash, entry->size, entry->name)) {
        fputs(record.text(), f);
      } else {
        // A cut line would run into the next record; no reader could take it anyway.
        library_code_notify("Error in kvu_file_manifest::save_file(), record too long, left out.", category_syntax,
                            report_from_update);
      }
    }
    // Only a successful commit counts as saved. A failed one ends in the same report as a failed
    // open.
    if (out.commit()) return 1;
  }
  const int error_number = errno;  // the save's cause, for the caller
  Buffer message;
  message.append("Error in kvu_file_manifest::save_file() - unable to save file '");
  message.append(path);
  message.append("'.");
  library_code_notify(message.text(), category_syntax, report_from_update);
  // The reporting above may itself change errno, so the saved value is put back last.
  errno = error_number;
  return 0;
}
