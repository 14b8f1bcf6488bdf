#include "updater/download_choice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "updater/manifest_names.h"
#include "util/buffer.h"

namespace {

// Bounds of the walk of the game folder before a choice: past them, every
// record is asked of the disk (a folder that large is not the launcher's).
const size_t folder_entry_limit = 100000;
const int folder_depth_limit = 32;

// The name with its ASCII letters in lower case.
std::string folded(const char *text, size_t length) {
  std::string out(text, length);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// 1 when the text holds a byte outside ASCII.
bool has_other_than_ascii(const std::string &text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The decision for a named, safe, listed record, given whether the first
// record of its kind is still pending.
int reason_for(const zarn_choice_inputs &in, const kvu_file_manifest_entry *record, long long disk_size,
               int beta_name, int first_pending) {
  if (disk_size >= 0 && disk_size != record->size) return zarn_choice_size_differs;
  if (zarn_manifest_shows_version(*in.installed, record)) return zarn_choice_up_to_date;
  if (!first_pending || (beta_name && !in.beta)) return zarn_choice_not_first;
  return beta_name ? zarn_choice_first_beta : zarn_choice_first;
}

}  // namespace

int zarn_folder_entries::read(const char *directory) {
  paths.clear();
  opaque.clear();
  unfolded.clear();
  entries_read = 0;
  int folder = open(directory && *directory ? directory : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  complete = folder >= 0 && read_below(folder, "", 0);
  return complete;
}

// Adds the entries below the open folder (which it closes) with prefix
// before their names: 0 when it cannot read them all within the limits.
int zarn_folder_entries::read_below(int folder, const std::string &prefix, int depth) {
  DIR *listing = folder >= 0 ? fdopendir(folder) : nullptr;
  if (!listing) {
    if (folder >= 0) close(folder);
    return 0;
  }
  int whole = 1;
  errno = 0;
  while (const dirent *entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Every entry read counts, also one whose folded name is already known
    // (names differing only in case).
    if (entries_read++ >= folder_entry_limit) {
      whole = 0;
      break;
    }
    // A case-insensitive file system may fold or normalise a name outside
    // ASCII to another record name's spelling: the folder's names are the
    // disk's to answer.
    if (has_other_than_ascii(name)) unfolded.insert(prefix);
    // A path longer than any record name is none's, and neither is anything
    // below it: such folders are not walked, so a deep tree of long names
    // costs neither the heap nor the depth bound.
    const std::string path = prefix + folded(name.data(), name.size());
    if (path.size() > static_cast<size_t>(kvu_manifest_name_limit)) continue;
    paths.insert(path);
    unsigned char type = entry->d_type;
    struct stat info;
    if (type == DT_UNKNOWN && fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      opaque.insert(path);
    } else if (type == DT_DIR && path.size() + 2 <= static_cast<size_t>(kvu_manifest_name_limit)) {
      if (depth + 1 >= folder_depth_limit) {
        whole = 0;
        break;
      }
      int below = openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (!read_below(below, path + "/", depth + 1)) {
        whole = 0;
        break;
      }
    }
    errno = 0;
  }
  if (whole && errno != 0) whole = 0;
  closedir(listing);
  return whole;
}

int zarn_folder_entries::may_hold(const char *name) const {
  if (!complete) return 1;
  while (*name == '/') ++name;
  if (strlen(name) > static_cast<size_t>(kvu_manifest_name_limit)) return 1;  // longer than the walk keeps
  const std::string path = folded(name, strlen(name));
  if (has_other_than_ascii(path)) return 1;
  // Each folder on the way: one not written plainly, a link, or one holding
  // a name outside ASCII, is the disk's to answer.
  for (size_t start = 0;;) {
    if (unfolded.count(path.substr(0, start))) return 1;
    const size_t slash = path.find('/', start);
    const size_t length = (slash == std::string::npos ? path.size() : slash) - start;
    if (length == 0 || path.compare(start, length, ".") == 0 || path.compare(start, length, "..") == 0) return 1;
    if (slash == std::string::npos) break;
    if (opaque.count(path.substr(0, slash))) return 1;
    start = slash + 1;
  }
  return paths.count(path) != 0;
}

int zarn_manifest_shows_version(const kvu_file_manifest &installed, const kvu_file_manifest_entry *record) {
  const kvu_file_manifest_entry *local = installed.get(record);
  return local && local->size == record->size && local->hash && record->hash && strcmp(local->hash, record->hash) == 0;
}

void zarn_choose_downloads(const zarn_choice_inputs &in, std::vector<zarn_download_choice> *choices) {
  choices->clear();
  int first_ordinary_pending = 1;
  int first_beta_pending = 1;
  for (const kvu_file_manifest_entry *record = in.listed; record; record = record->next) {
    zarn_download_choice choice = {record, zarn_choice_no_name, 0, 0};
    if (record->name) {
      const int beta_name = kvu_is_beta_manifest_name(record->name);
      int *first_pending = beta_name ? &first_beta_pending : &first_ordinary_pending;
      if (!kvu_is_safe_manifest_name(record->name)) {
        choice.reason = zarn_choice_unsafe_name;
        *first_pending = 0;
      } else if (in.is_listed && !in.is_listed(record, in.context)) {
        choice.reason = zarn_choice_not_listed;
      } else {
        const long long disk_size =
            !in.folder || in.folder->may_hold(record->name) ? in.size_on_disk(record->name, in.context) : -1;
        choice.on_disk = disk_size >= 0;
        choice.reason = reason_for(in, record, disk_size, beta_name, *first_pending);
        *first_pending = 0;
      }
    }
    choice.chosen = choice.reason == zarn_choice_size_differs || choice.reason == zarn_choice_first ||
                    choice.reason == zarn_choice_first_beta;
    choices->push_back(choice);
  }
}

void zarn_print_list_fetch_failure(zarn_status_print_function print, void *user_data, const char *list_name) {
  Buffer line;
  kvu_quote_name(&line, "Error fetching update file '", list_name, "' from remote server, aborting update.");
  if (print) print(user_data, line.text());
}

void zarn_print_records_retrieved(zarn_status_print_function print, void *user_data, int count) {
  Buffer line;
  buffer_append_format(&line, "Retrieved %d records from remote server.", count);
  if (print) print(user_data, line.text());
}

void zarn_print_files_to_update(zarn_status_print_function print, void *user_data, int count) {
  Buffer line;
  if (count == 1)
    line.append("One file to update.");
  else
    buffer_append_format(&line, "%d files to update.", count);
  if (print) print(user_data, line.text());
}
