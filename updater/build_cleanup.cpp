#include "updater/build_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "updater/file_digest.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "util/buffer.h"
#include "util/record_file.h"
#include "util/report_sink.h"

namespace {

const char pending_header[] = "# Old builds whose records have left update_manifest.lst; their files are still to go.\n";
const char pending_end[] = "# end";
// A pending-removals file holds a few records; anything larger is not ours.
const long pending_size_limit = 256 * 1024;

struct cleanup {
  const char *directory;
  kvu_cleanup_report_function report;
  void *context;
  kvu_pulled_function pulled;  // may be null
};

// One status line; a failure is also a warning in the debug log.
void status(const cleanup &c, const Buffer &line, bool failure) {
  if (c.report) c.report(c.context, line.text());
  if (!failure) return;
  Buffer message;
  message.append("Warning in kvu_remove_old_builds(), ");
  message.append(line.text());
  library_code_notify(message.text(), report_warning, report_from_update);
}

void status_about(const cleanup &c, const char *prefix, const char *name, const char *suffix, bool failure) {
  Buffer line;
  kvu_quote_name(&line, prefix, name, suffix);
  status(c, line, failure);
}

// The folder holding a managed name's file, each folder below the managed
// directory opened without following a link: a descriptor the caller closes,
// with *leaf at the file's own name within name; -1 when a folder on the way
// cannot be opened that way.
int open_holding_folder(const char *directory, const char *name, const char **leaf) {
  int folder = open(directory && *directory ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char *p = name;
  for (;;) {
    while (*p == '/') ++p;
    const char *slash = strchr(p, '/');
    if (!slash || folder < 0) break;
    Buffer component;
    for (const char *c = p; c < slash; ++c) component.append_char(*c);
    int next = openat(folder, component.text(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error_number = errno;
    close(folder);
    folder = next;
    errno = error_number;
    p = slash + 1;
  }
  *leaf = p;
  return folder;
}

// 1 when the managed name's file is a regular file reached without a link,
// with its size in *size.
int is_installed(const char *directory, const char *name, long long *size) {
  const char *leaf = nullptr;
  int folder = open_holding_folder(directory, name, &leaf);
  if (folder < 0) return 0;
  struct stat st;
  int regular = fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  close(folder);
  if (regular) *size = st.st_size;
  return regular;
}

enum removal_result { removal_done, removal_absent, removal_not_that_file, removal_failed };

// 1 when the open folder's entry leaf is the build of that hash text: a
// recognised digest that the file's content has (a size or another hash text
// proves nothing about what the file is).
int holds_build(int folder, const char *leaf, long long size, const char *hash_text) {
  if (!zarn_digest_name_for_hash_text(hash_text)) return 0;
  int fd = openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  int holds = zarn_verify_descriptor_digest(fd, size, hash_text) == zarn_digest_ok;
  close(fd);
  return holds;
}

// Removes the managed name's file when it is the regular file of that size
// (any size when negative) and, when hash_text is given, holds the build of
// that hash text (see holds_build); never a link or anything else.
// *error_number is set on removal_failed.
removal_result remove_build_file(const char *directory, const char *name, long long size, const char *hash_text,
                                 int *error_number) {
  const char *leaf = nullptr;
  int folder = open_holding_folder(directory, name, &leaf);
  if (folder < 0) {
    *error_number = errno;
    return errno == ENOENT ? removal_absent : removal_failed;
  }
  struct stat st;
  removal_result result = removal_done;
  if (fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
    result = errno == ENOENT ? removal_absent : removal_failed;
  else if (!S_ISREG(st.st_mode) || (size >= 0 && st.st_size != size) ||
           (hash_text && !holds_build(folder, leaf, st.st_size, hash_text)))
    result = removal_not_that_file;
  else if (unlinkat(folder, leaf, 0) != 0)
    result = removal_failed;
  *error_number = errno;
  close(folder);
  return result;
}

// Reads a pending-removals file into list (empty): 1 read, 0 none there, -1
// damaged (see the header).
int load_pending(const char *path, kvu_file_manifest *list) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat st;
  FILE *file = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > pending_size_limit || !(file = fdopen(fd, "rb"))) {
    close(fd);
    return -1;
  }
  char line[1024];
  bool ended = false, damaged = false;
  for (int n; !damaged && (n = fget_line(file, line, sizeof line)) > 0;) {
    kvu_file_manifest_entry *entry = nullptr;
    if (ended || n == static_cast<int>(sizeof line) || !parse_manifest_entry("pending removals", line, &entry))
      damaged = true;
    else if (!entry)
      ended = strcmp(line, pending_end) == 0;
    else
      list->update_entry(entry);
    delete entry;
  }
  fclose(file);
  return ended && !damaged ? 1 : -1;
}

// Replaces the pending-removals file with the list, in one step; an empty
// list removes it. 1 on success.
int save_pending(const char *path, const kvu_file_manifest &list) {
  if (!list.first()) return unlink(path) == 0 || errno == ENOENT;
  zarn_atomic_file out;
  FILE *f = out.open(path);
  if (!f) return 0;
  fputs(pending_header, f);
  for (const kvu_file_manifest_entry *entry = list.first(); entry; entry = entry->next) {
    Buffer record;
    if (!kvu_append_manifest_record(&record, entry->hash ? entry->hash : "", entry->size, entry->name)) {
      out.abandon();
      return 0;
    }
    fputs(record.text(), f);
  }
  fputs(pending_end, f);
  fputs("\n", f);
  return out.commit();
}

// Removes the files of the list's records, skipping those that listed (when
// given) holds; each removal that failed is added to failed. Records read
// back from a pending-removals file (from_pending) are only taken for a file
// that holds the build they name (by its digest): the file itself cannot
// prove it was written by this launcher, so a planted or stale one never
// removes a file that is not such a build (a player's notes). The number
// removed.
int remove_files(const cleanup &c, const kvu_file_manifest &list, const kvu_file_manifest *listed,
                 kvu_file_manifest *failed, bool from_pending) {
  int removed = 0;
  for (const kvu_file_manifest_entry *entry = list.first(); entry; entry = entry->next) {
    if (!kvu_is_safe_manifest_name(entry->name) || (listed && listed->get(entry))) continue;
    int error_number = 0;
    const char *proof = from_pending ? (entry->hash ? entry->hash : "") : nullptr;
    switch (remove_build_file(c.directory, entry->name, entry->size, proof, &error_number)) {
      case removal_done:
        ++removed;
        if (c.pulled && c.pulled(entry->name, c.context))
          status_about(c, "Removed build '", entry->name, "': the publisher has pulled it.", false);
        else
          status_about(c, "Removed old build '", entry->name, "'.", false);
        break;
      case removal_absent:
        break;
      case removal_not_that_file:
        status_about(c, "Old build '", entry->name, "' left in place: it is not the file that was to be removed.",
                     true);
        break;
      case removal_failed: {
        Buffer line;
        line.append("Unable to remove old build '");
        line.append(entry->name);
        line.append("': ");
        line.append(strerror(error_number));
        line.append(".");
        status(c, line, true);
        failed->update_entry(entry);
        break;
      }
    }
  }
  return removed;
}

// Step 4: the removals still owed stay in the pending-removals file.
void settle_pending(const cleanup &c, const char *path, const kvu_file_manifest &failed) {
  if (!save_pending(path, failed)) status_about(c, "Unable to update '", path, "'.", true);
}

// A pending-removals file left by an earlier call: the number removed.
int finish_pending(const cleanup &c, const kvu_file_manifest &manifest, const char *path) {
  kvu_file_manifest pending;
  int loaded = load_pending(path, &pending);
  if (loaded == 0) return 0;
  if (loaded < 0) {
    status_about(c, "Ignoring the damaged list of old builds to remove '", path, "'.", true);
    // A link or a folder planted there is not ours to remove either.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) unlink(path);
    return 0;
  }
  kvu_file_manifest failed;
  int removed = remove_files(c, pending, &manifest, &failed, true);
  settle_pending(c, path, failed);
  return removed;
}

}  // namespace

int kvu_choose_builds_to_remove(const char *const *names, const int *installed, int count, const char *keep_name,
                                int *goes, const int *pulled) {
  auto counts = [&](int i) { return installed[i] && names[i] && kvu_is_safe_manifest_name(names[i]); };
  auto is_pulled = [&](int i) { return pulled && pulled[i]; };
  // The records that count towards the builds kept, by kind, newest first:
  // a record's newer builds of its kind are then the ones before its name's
  // first place in its kind.
  std::vector<int> beta(count), ranked;
  int going = 0;
  for (int i = 0; i < count; ++i) {
    goes[i] = 0;
    if (!counts(i)) continue;
    if (is_pulled(i)) {
      goes[i] = 1;
      ++going;
      continue;
    }
    beta[i] = kvu_is_beta_manifest_name(names[i]);
    ranked.push_back(i);
  }
  std::sort(ranked.begin(), ranked.end(), [&](int a, int b) {
    return beta[a] != beta[b] ? beta[a] < beta[b] : strcmp(names[a], names[b]) > 0;
  });
  size_t kind_start = 0, name_start = 0;
  for (size_t place = 0; place < ranked.size(); ++place) {
    const int i = ranked[place];
    if (place > 0 && beta[ranked[place - 1]] != beta[i])
      kind_start = name_start = place;
    else if (place > 0 && strcmp(names[ranked[place - 1]], names[i]) != 0)
      name_start = place;
    if (name_start - kind_start < static_cast<size_t>(kvu_builds_kept_per_kind)) continue;
    if (keep_name && strcmp(names[i], keep_name) == 0) continue;
    goes[i] = 1;
    ++going;
  }
  return going;
}

int kvu_remove_old_builds(kvu_file_manifest *manifest, const char *manifest_path, const char *directory,
                          const char *crash_detect_name, kvu_cleanup_report_function report, void *context,
                          kvu_pulled_function pulled) {
  if (!manifest || !manifest_path) return 0;
  const cleanup c = {directory, report, context, pulled};
  Buffer pending_path;
  kvu_managed_file_path(&pending_path, directory, kvu_pending_removals_name);
  zarn_atomic_file_remove_stale(pending_path.text());
  int removed = finish_pending(c, *manifest, pending_path.text());

  std::vector<const kvu_file_manifest_entry *> entries;
  for (const kvu_file_manifest_entry *entry = manifest->first(); entry; entry = entry->next) entries.push_back(entry);
  const int count = static_cast<int>(entries.size());
  std::vector<const char *> names(count);
  std::vector<int> installed(count), goes(count), is_pulled(count);
  std::vector<long long> sizes(count);
  for (int i = 0; i < count; ++i) {
    names[i] = entries[i]->name;
    installed[i] = names[i] && is_installed(directory, names[i], &sizes[i]);
    is_pulled[i] = names[i] && pulled && pulled(names[i], context);
  }
  if (kvu_choose_builds_to_remove(names.data(), installed.data(), count, crash_detect_name, goes.data(),
                                  is_pulled.data()) == 0)
    return removed;

  // The records that go, with the size their files have now; the manifest
  // without them, in its order (update_entry puts a new name first).
  kvu_file_manifest going, kept;
  for (int i = count - 1; i >= 0; --i) {
    if (!goes[i]) {
      kept.update_entry(entries[i]);
      continue;
    }
    kvu_file_manifest_entry record;
    record.name = entries[i]->name;
    record.hash = entries[i]->hash;
    record.size = sizes[i] > INT_MAX ? -1 : static_cast<int>(sizes[i]);  // -1: a size no record can hold
    going.update_entry(&record);
    record.name = record.hash = nullptr;  // borrowed
  }
  if (!save_pending(pending_path.text(), going)) {
    status_about(c, "Unable to write '", pending_path.text(), "', no old build removed.", true);
    return removed;
  }
  if (!kept.save_file(manifest_path)) {
    Buffer line;
    line.append("Unable to save the local manifest, no old build removed.");
    status(c, line, true);
    return removed;
  }
  manifest->remove_entries_in(going);
  kvu_file_manifest failed;
  removed += remove_files(c, going, nullptr, &failed, false);
  settle_pending(c, pending_path.text(), failed);
  return removed;
}
