#include "updater/file_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/http_downloader.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/threads.h"
#include "updater/delta_index.h"
#include "updater/delta_patch.h"
#include "updater/download_choice.h"
#include "updater/download_resume.h"
#include "updater/fetch_plan.h"
#include "updater/file_digest.h"
#include "updater/manifest_save.h"
#include "updater/remote_manifest.h"
#include "updater/update_job.h"
#include "util/record_file.h"

namespace {

int now() { return static_cast<int>(time(nullptr)); }

void replace_string(char **stored, const char *text) {
  // The old string is freed before the new one is copied, so text must not point into the stored
  // string.
  zarn_string_free(stored);
  *stored = zarn_string_dup(text);
}

// The updater's status lines go to its print callback.
void print_through(void *updater, const char *text) { static_cast<zarn_file_updater *>(updater)->user_print_status(text); }

}  // namespace

zarn_file_updater::zarn_file_updater() {}

// The mirrors object is not freed here, so it stays the responsibility of whoever set it.
zarn_file_updater::~zarn_file_updater() {
  zarn_string_free(&manifest_path);
  zarn_string_free(&temporary_path);
  zarn_string_free(&target_directory);
}

void zarn_file_updater::report(const Buffer &text) { user_print_status(text.text()); }

void zarn_file_updater::user_print_status(const char *text) {
  if (print_callback) print_callback(user_data, text);
}

int zarn_file_updater::use_local_manifest(const char *path) {
  replace_string(&manifest_path, path);
  int count = manifest.load_file(manifest_path);
  if (count < 0) return 0;
  if (verbose) {
    Buffer text;
    buffer_append_format(&text, "Loaded %d entries from current manifest file '", count);
    text.append(manifest_path);
    text.append("'.");
    report(text);
  }
  entries_loaded = count;
  int remaining = manifest.remove_entries_for_deleted_files(target_directory);
  if (remaining < count && verbose) {
    Buffer text;
    buffer_append_format(&text, "Some files were deleted.  Only %d entries remain.", remaining);
    report(text);
  }
  entries_remaining = remaining;
  return 1;
}

int zarn_file_updater::use_local_exclude_manifest(const char *path) {
  int count = exclude_list.load_file(path);
  if (count < 0) return 0;
  if (verbose) {
    Buffer text;
    buffer_append_format(&text, "Loaded %d entries from current exclude manifest file '", count);
    text.append(path);
    text.append("'.");
    report(text);
  }
  return 1;
}

int zarn_file_updater::check_temporary_file_writeable() {
  if (!temporary_path || !zarn_recursive_mkdir(temporary_path, 0700, nullptr)) return 0;
  // The temporary file and its companions are created and emptied here
  // again and again; a link planted at any of their names goes first.
  if (!zarn_clear_temporary_links(temporary_path)) return 0;
  // Appending leaves a partial download in place for a later resume.
  int fd = open(temporary_path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

void zarn_file_updater::sweep_leftovers() {
  zarn_atomic_file_remove_stale(manifest_path);
  if (!temporary_path) return;
  Buffer record;
  zarn_resume_record_path(&record, temporary_path);
  zarn_atomic_file_remove_stale(record.text());
  if (target_directory) zarn_resume_drop_if_installed(temporary_path, target_directory);
}

int zarn_file_updater::set_download_tmp_filename(const char *path) {
  // The new path is stored whatever the check returns; 0 only says that it cannot be written now.
  replace_string(&temporary_path, path);
  return check_download_tmp_filename();
}

int zarn_file_updater::check_download_tmp_filename() { return check_temporary_file_writeable(); }

int zarn_file_updater::set_download_target_directory(const char *path) {
  replace_string(&target_directory, path);
  return check_download_path_base();
}

int zarn_file_updater::check_download_path_base() {
  return target_directory && zarn_create_and_check_writeable_directory(target_directory, 0700, nullptr);
}

int zarn_file_updater::should_update_based_on_manifest_entry(const kvu_file_manifest_entry *remote) {
  if (zarn_manifest_shows_version(manifest, remote)) return 0;
  report_version_difference(remote);
  return 1;
}

void zarn_file_updater::report_version_difference(const kvu_file_manifest_entry *remote) {
  if (!verbose) return;
  const kvu_file_manifest_entry *local = manifest.get(remote);
  Buffer text;
  if (!local) {
    kvu_quote_name(&text, "File '", remote->name, "' missing, should update.");
    report(text);
    return;
  }
  buffer_append_format(&text, "Expected %8d, ", remote->size);
  text.append(remote->hash);
  report(text);
  text.reset();
  buffer_append_format(&text, "Previous %8d, ", local->size);
  text.append(local->hash);
  text.append(" - file '");
  kvu_append_printable_name(&text, local->name);
  text.append("'");
  report(text);
}

int zarn_file_updater::should_update(const kvu_file_manifest_entry *remote) {
  if (!should_update_based_on_manifest_entry(remote)) return 0;
  // The filter is asked only about files that already differ from the manifest, so it does not see
  // those that are up to date.
  if (filter_callback && !filter_callback(remote->name)) return 0;
  return 1;
}

int zarn_file_updater::download_file(const char *host, const char *root_path, const char *name, int expected_size) {
  zarn_one_server_plan one(host, root_path, idle_limit_ms);
  return zarn_fetch_into_temporary(build_fetch(one.plan(), 0), 0, name, expected_size);
}

zarn_build_fetch zarn_file_updater::build_fetch(const zarn_fetch_plan &plan, int list_server) {
  zarn_build_fetch setup;
  setup.plan = &plan;
  setup.list_server = list_server;
  setup.bounds = zarn_plan_build_bounds(plan, manifest.first() != nullptr);
  setup.temporary_path = temporary_path;
  setup.verbose = verbose;
  setup.progress = download_progress_callback;
  setup.progress_user_data = this;
  setup.print = print_through;
  setup.print_user_data = this;
  setup.disk_full = &disk_was_full;
  return setup;
}

int zarn_file_updater::download_progress_callback(void *user_data, int received, int total) {
  zarn_file_updater *self = static_cast<zarn_file_updater *>(user_data);
  if (self->download_progress) self->download_progress(self->user_data, received, total);
  if (received == total) {
    self->current_file_bytes = 0;
    return 0;
  }
  self->current_file_bytes = kvu_progress_file_bytes(received, total, self->delta_target_size);
  self->try_file_save();
  self->progress_bytes = self->bytes_done + self->current_file_bytes;
  if (self->update_progress_callback)
    self->update_progress_callback(self->user_data, self->progress_bytes, self->bytes_to_download);
  return 0;
}

int zarn_file_updater::remote_manifest_download_progress_callback(void *user_data, int received, int total) {
  zarn_file_updater *self = static_cast<zarn_file_updater *>(user_data);
  // Here the callback's own result is passed back to the fetch, whereas download_progress_callback
  // ignores it and returns 0.
  if (self->download_progress) return self->download_progress(self->user_data, received, total);
  return 0;
}

void zarn_file_updater::clear_file_save() {
  last_save_mark = now();
  dirty = 0;
}

// Saves the manifest now; 0 (reported once) when that fails.
int zarn_file_updater::save_manifest(const char *verbose_line) {
  if (save_failed) return 0;
  if (!kvu_save_local_manifest(&manifest, manifest_path, verbose, verbose_line, print_through, this)) {
    save_failed = 1;
    // The saved manifest and the builds it lists are whole: the caller still
    // starts what is installed, with this as the reason the update stopped.
    const int disk_full = errno == ENOSPC || errno == EDQUOT;
    tell_problem(disk_full ? zarn_problem_disk_full : zarn_problem_cannot_update, "the local manifest cannot be saved");
    return 0;
  }
  dirty = 0;
  return 1;
}

int zarn_file_updater::try_file_save() {
  int time_now = now();
  if (kvu_manifest_save_due(dirty, last_save_mark, time_now) && !save_manifest("Saving file manifest.")) return 0;
  // A dirty manifest within the interval keeps its mark.
  if (!dirty) last_save_mark = time_now;
  return 1;
}

int zarn_file_updater::finish_file_save() {
  // The final save ignores the ten-second spacing, as no later call would pick up the remaining
  // changes.
  if (!dirty) return 1;
  if (!save_manifest("Saving file manifest due to completion.")) return 0;
  last_save_mark = now();
  return 1;
}

void zarn_file_updater::update_progress() {
  try_file_save();
  progress_bytes = bytes_done + current_file_bytes;
  if (update_progress_callback) update_progress_callback(user_data, progress_bytes, bytes_to_download);
}

int zarn_file_updater::update(const char *host, const char *root_path, const char *remote_list_name) {
  if (!manifest_path) {
    user_print_status("No manifest filename set.");
    return update_no_manifest_path;
  }
  if (!temporary_path) {
    user_print_status("No temporary download filename set.");
    return update_no_temporary_path;
  }
  if (!target_directory) {
    user_print_status("No destination path set to store downloaded files.");
    return update_no_target_directory;
  }
  Buffer remote_path;
  remote_path.append(root_path);
  remote_path.append("/");
  remote_path.append(remote_list_name);

  zarn_one_server_plan one(host, root_path, idle_limit_ms);
  http_fetch_remote_manifest_data fetch;
  fetch.progress_callback = remote_manifest_download_progress_callback;
  fetch.progress_user_data = this;
  int count = fetch.fetch(one.list_attempt(), remote_path.text());
  if (count < 0) {
    zarn_print_list_fetch_failure(print_callback, user_data, remote_list_name);
    return update_fetch_failed;
  }
  records_retrieved = count;
  if (verbose) zarn_print_records_retrieved(print_callback, user_data, count);
  Buffer text;
  PointerArray<const kvu_file_manifest_entry> chosen;
  for (const kvu_file_manifest_entry *record = fetch.first(); record; record = record->next) {
    if (exclude_list.contains(record)) {
      kvu_quote_name(&text, "Skipping file '", record->name, "'.");
      report(text);
      ++files_skipped;
    } else if (should_update_based_on_manifest_entry(record) &&
               (!filter_callback || filter_callback(record->name))) {
      chosen.push(record);
    }
  }
  files_to_update = chosen.count();
  if (files_to_update == 0) {
    if (verbose) user_print_status("Everything appears to be up to date already.");
    return update_finished;
  }
  zarn_print_files_to_update(print_callback, user_data, files_to_update);
  return update(one.plan(), 0, chosen);
}

int zarn_file_updater::update(const char *host, const char *root_path,
                              const PointerArray<const kvu_file_manifest_entry> &entries) {
  zarn_one_server_plan one(host, root_path, idle_limit_ms);
  return update(one.plan(), 0, entries);
}

int zarn_file_updater::update(const zarn_fetch_plan &plan, int list_server,
                              const PointerArray<const kvu_file_manifest_entry> &entries) {
  if (!temporary_path) {
    user_print_status("No temporary download filename set.");
    return update_no_temporary_path;
  }
  if (!check_temporary_file_writeable()) {
    user_print_status("Temporary file unwriteable.");
    return update_unwriteable;
  }
  if (!target_directory) {
    user_print_status("No destination path set to store downloaded files.");
    return update_no_target_directory;
  }
  if (!zarn_create_and_check_writeable_directory(target_directory, 0700, nullptr)) {
    user_print_status("Download base path appears to be unwriteable.");
    return update_unwriteable;
  }
  for (int i = 0; i < entries.count(); ++i) bytes_to_download += entries[i]->size;
  files_to_update = entries.count();
  clear_file_save();

  // Whether a build is installed (and so an installed game waits) is
  // decided once, before the first build of the list lands.
  const zarn_build_fetch setup = build_fetch(plan, list_server);
  for (int i = 0; i < entries.count(); ++i) {
    if (save_failed) return update_manifest_unsaved;
    if (!update_one(setup, entries[i])) continue;
    if (pause > 0) zarn_sleep_ms(pause);
  }
  if (save_failed || !finish_file_save()) return update_manifest_unsaved;
  return update_finished;
}

// One entry of the list form: 0 when it ended before a download was tried
// (no pause follows then), else 1.
int zarn_file_updater::update_one(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry) {
  const char *name = entry->name;
  Buffer text;
  if (verbose) {
    kvu_quote_name(&text, "Updating file '", name, "'.");
    report(text);
  }
  Buffer destination;
  if (!entry_installable(entry, &destination)) {
    ++other_failures;
    return 0;
  }
  Buffer ready, why;
  disk_was_full = 0;
  int fetched = fetch_entry(setup, entry, destination.text(), &ready, &why);
  bytes_done += entry->size;
  if (verbose) {
    text.reset();
    buffer_append_format(&text, "Received %10.0f / %10.0f bytes.", bytes_done, bytes_to_download);
    report(text);
  }
  if (!fetched) {
    kvu_quote_name(&text, "Unable to update file '", name, "' - download failed.");
    report(text);
    ++downloads_failed;
    tell_problem(disk_was_full ? zarn_problem_disk_full : zarn_problem_download_failed, why.text());
    return 1;
  }
  if (!install_entry(entry, ready.text(), destination.text())) {
    const int disk_full = errno == ENOSPC || errno == EDQUOT;
    kvu_quote_name(&text, "Unable to update file '", name, "' - cannot write new version.");
    report(text);
    ++other_failures;
    tell_problem(disk_full ? zarn_problem_disk_full : zarn_problem_download_failed, "the build could not be put in place");
    return 1;
  }
  manifest.update_entry(entry);
  bytes_updated += entry->size;
  ++files_updated;
  dirty = 1;
  update_progress();
  return 1;
}

int zarn_file_updater::entry_installable(const kvu_file_manifest_entry *entry, Buffer *destination) {
  const char *refusal = nullptr;
  if (!kvu_is_safe_manifest_name(entry->name)) {
    refusal = "' - unsafe file name.";
  } else if (entry->size < 0) {
    // A negative size would leave the download without a size limit, and no
    // file can have it anyway.
    refusal = "' - negative file size.";
  } else {
    managed_path(destination, entry->name);
    if (!zarn_recursive_mkdir(destination->text(), 0700, nullptr)) refusal = "' - cannot create directory.";
  }
  if (!refusal) return 1;
  Buffer text;
  kvu_quote_name(&text, "Unable to update file '", entry->name, refusal);
  report(text);
  return 0;
}

int zarn_file_updater::fetch_entry(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry,
                                   const char *destination, Buffer *ready, Buffer *why) {
  if (take_from_disk(entry, destination, ready)) return 1;
  if (zarn_fetch_out_of_time(setup, zarn_monotonic_ms())) {
    why->append("the time for the update ran out");
    return 0;
  }
  entry_in_hand = entry;
  int fetched = fetch_by_delta(setup, entry, ready);
  if (!fetched) {
    ready->reset();
    ready->append(temporary_path);
    fetched = zarn_fetch_whole(setup, entry, why);
  }
  entry_in_hand = nullptr;
  return fetched;
}

void zarn_file_updater::tell_problem(int problem, const char *detail) {
  if (problem_callback) problem_callback(user_data, problem, detail ? detail : "");
}

int zarn_file_updater::install_entry(const kvu_file_manifest_entry *entry, const char *ready,
                                     const char *destination) {
  // rename replaces the old version in one step, so the managed file is
  // never missing; the content is on disk before the name points at it.
  const int in_place = strcmp(ready, destination) == 0;
  if (!zarn_sync_file(ready) || (!in_place && rename(ready, destination) != 0)) return 0;
  zarn_sync_parent_directory(destination);
  // A partial download of this build (cut before a delta brought it) is
  // worth nothing now; one of another build stays for its own resume.
  Buffer record;
  zarn_resume_record_path(&record, temporary_path);
  if (zarn_resume_record_file_names(record.text(), entry)) {
    zarn_empty_file(temporary_path);
    unlink(record.text());
  }
  return 1;
}

void zarn_file_updater::managed_path(Buffer *out, const char *name) const {
  kvu_managed_file_path(out, target_directory, name);
}

int zarn_file_updater::take_from_disk(const kvu_file_manifest_entry *entry, const char *destination,
                                      Buffer *ready_path) {
  if (!zarn_is_sha256_text(entry->hash)) return 0;
  if (zarn_is_regular_file(destination) &&
      zarn_verify_file_digest(destination, entry->size, entry->hash) == zarn_digest_ok) {
    ready_path->append(destination);
  } else if (zarn_resume_holds_complete(temporary_path, entry)) {
    ready_path->append(temporary_path);
  } else {
    if (!zarn_delta_result_holds(temporary_path, entry)) return 0;
    ready_path->append(temporary_path);
    ready_path->append(zarn_delta_result_suffix);
  }
  if (verbose) {
    Buffer text;
    kvu_quote_name(&text, "File '", entry->name, "' found complete on disk, not downloading it again.");
    report(text);
  }
  return 1;
}

int zarn_file_updater::base_file_matches(const kvu_file_manifest_entry *installed, void *user_data) {
  const zarn_file_updater *self = static_cast<const zarn_file_updater *>(user_data);
  if (!kvu_is_safe_manifest_name(installed->name)) return 0;
  Buffer path;
  self->managed_path(&path, installed->name);
  // A file of the wrong size is refused without being read. Otherwise its digest must match, since
  // a delta only fits the exact bytes it was made from.
  return zarn_verify_file_digest(path.text(), installed->size, installed->hash) == zarn_digest_ok;
}

// A delta is asked for only from a verified installed build of the same
// kind; whatever goes wrong after that falls back to the whole file.
int zarn_file_updater::fetch_by_delta(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry,
                                      Buffer *ready_path) {
  if (entry->size < 0 || entry->size > zarn_delta_size_cap) return 0;
  const kvu_file_manifest_entry *base = kvu_choose_delta_base(manifest.first(), entry, base_file_matches, this);
  if (!base) return 0;
  Buffer base_path;
  managed_path(&base_path, base->name);
  // The kinds the area holds for this pair, best first; a refused one
  // gives way to the next, the last to the whole file.
  int kinds[2];
  const int kind_count = zarn_delta_kinds_to_try(delta_index, entry->name, base->hash, kinds);
  delta_target_size = entry->size;
  long long received = 0;
  int fetched = 0;
  for (int i = 0; i < kind_count && !fetched; ++i) {
    ready_path->reset();
    long long delta_bytes = 0;
    fetched = zarn_fetch_delta(setup, base, base_path.text(), entry, ready_path, &delta_bytes, kinds[i],
                               i + 1 < kind_count ? kinds[i + 1] : 0);
    received += delta_bytes;
  }
  delta_target_size = 0;
  current_file_bytes = 0;
  // The overall figures count the build; the delta's own bytes are told apart.
  if (fetched && verbose) {
    Buffer text;
    kvu_quote_name(&text, "Delta for '", entry->name, "': ");
    buffer_append_format(&text, "%lld bytes received, %d bytes built.", received, entry->size);
    report(text);
  }
  return fetched;
}
