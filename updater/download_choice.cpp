#include "updater/download_choice.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "util/buffer.h"

namespace {

// The name with its ASCII letters in lower case.
std::string folded(const char *text, size_t length) {
  std::string out(text, length);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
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
  names.clear();
  complete = false;
  DIR *folder = opendir(directory && *directory ? directory : ".");
  if (!folder) return 0;
  errno = 0;
  while (const dirent *entry = readdir(folder)) names.insert(folded(entry->d_name, strlen(entry->d_name)));
  complete = errno == 0;
  closedir(folder);
  return complete;
}

int zarn_folder_entries::may_hold(const char *name) const {
  if (!complete) return 1;
  while (*name == '/') ++name;  // as kvu_managed_file_path drops them
  const char *end = strchr(name, '/');
  return names.count(folded(name, end ? static_cast<size_t>(end - name) : strlen(name))) != 0;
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
