// Brings a directory of files into line with a server's list: decides per
// record whether the local copy must be replaced, brings the new content into
// a temporary file (by a delta from an installed build of the same kind when
// the server has one, else by a whole download that resumes a cut one; see
// updater/delta_patch.h and updater/download_resume.h), checks its size (and
// digest, for a recognised hash text), moves it into place, records it in the
// local manifest and saves that manifest at most every ten seconds and at the
// end. A build whose listed SHA-256 is already on disk (in place, complete in
// the temporary file, or as a checked delta result) is recorded without a
// download. The updater owns its
// local manifest, its exclude list and its three path strings; it reports
// only through the callbacks its owner sets and never touches a window.
//
// Links: the updater never writes through a symbolic link. One found at the
// temporary file or its companions (".zst", ".new", ".resume") is reported
// and removed before it is written; a link at a managed name is replaced by
// the rename that installs the build.
#pragma once

#include "updater/delta_fetch.h"
#include "updater/exclude_manifest.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "updater/whole_fetch.h"
#include "util/buffer.h"

class zarn_delta_index;

class zarn_file_updater {
 public:
  typedef int (*transfer_progress_function)(void *user_data, int received, int total);
  typedef void (*update_progress_function)(void *user_data, double bytes_done, double bytes_total);
  typedef void (*print_function)(void *user_data, const char *text);
  typedef int (*filter_function)(const char *name);
  // Told when a chosen build cannot be brought in: a zarn_update_problem
  // (updater/update_job.h) and why, in a few words.
  typedef void (*problem_function)(void *user_data, int problem, const char *detail);

  // Result codes of both update forms.
  enum {
    update_finished = 0,
    update_no_temporary_path = 1,
    update_no_target_directory = 2,
    update_no_manifest_path = 3,
    update_fetch_failed = 4,
    update_unwriteable = 5,
    // The local manifest could not be saved: the run stopped after the file
    // in hand. Files already put in place stay; the manifest on disk is the
    // last one saved; the problem callback hears a full disk
    // (zarn_problem_disk_full) or an unusable file (zarn_problem_cannot_update).
    // The owner decides how to go on (the launcher starts what is installed).
    update_manifest_unsaved = 6
  };

  zarn_file_updater();
  ~zarn_file_updater();
  zarn_file_updater(const zarn_file_updater &) = delete;
  zarn_file_updater &operator=(const zarn_file_updater &) = delete;

  int use_local_manifest(const char *path);
  int use_local_exclude_manifest(const char *path);
  int set_download_tmp_filename(const char *path);
  int check_download_tmp_filename();
  int set_download_target_directory(const char *path);
  int check_download_path_base();

  int should_update_based_on_manifest_entry(const kvu_file_manifest_entry *remote);
  int should_update(const kvu_file_manifest_entry *remote);
  // When verbose: why the local manifest does not show the remote record's
  // version ("File '<name>' missing, should update.", or the expected and
  // previous size and hash).
  void report_version_difference(const kvu_file_manifest_entry *remote);

  // The list form: brings in exactly the entries, each from the plan's
  // servers (updater/fetch_plan.h), the one that delivered the list
  // (list_server) first and then the later ones. The plan must outlive the
  // call.
  int update(const zarn_fetch_plan &plan, int list_server,
             const PointerArray<const kvu_file_manifest_entry> &entries);
  // The forms that name a host: a plan of that one server (its kept
  // connection, with idle_limit_ms below), made for the call, through which
  // the list (remote-list form) and every file come. host is a server
  // setting: "host" (port 80), "host:port" or a URL form
  // (net/server_endpoint.h); one that does not parse fails every download.
  int update(const char *host, const char *root_path, const char *remote_list_name);
  int update(const char *host, const char *root_path, const PointerArray<const kvu_file_manifest_entry> &entries);
  // One download into the temporary file, expecting expected_size bytes
  // (-1: any size): 1 on success. A failed download keeps what it wrote.
  int download_file(const char *host, const char *root_path, const char *name, int expected_size = -1);

  // The save policy: 1 when nothing needed saving or the save worked, 0 when
  // the manifest could not be saved (reported once; no later save is tried).
  int try_file_save();
  int finish_file_save();
  void clear_file_save();
  // Removes what a run killed half-way left behind, once set up (manifest
  // path, temporary path, target directory): temporary files of manifest and
  // resume record saves, and a resume record (with its partial file) of a
  // build that is installed with its recorded digest.
  void sweep_leftovers();
  void update_progress();
  void user_print_status(const char *text);

  static int remote_manifest_download_progress_callback(void *updater, int received, int total);
  static int download_progress_callback(void *updater, int received, int total);

  kvu_exclude_manifest exclude_list;
  kvu_file_manifest manifest;
  char *manifest_path = nullptr;
  char *temporary_path = nullptr;
  char *target_directory = nullptr;
  int dirty = 0;
  int last_save_mark = 0;
  int verbose = 0;
  int pause = 0;
  double current_file_bytes = 0;
  void *user_data = nullptr;
  transfer_progress_function download_progress = nullptr;
  update_progress_function update_progress_callback = nullptr;
  print_function print_callback = nullptr;
  filter_function filter_callback = nullptr;
  problem_function problem_callback = nullptr;
  int entries_loaded = 0;
  int entries_remaining = 0;
  int records_retrieved = 0;
  int files_skipped = 0;
  int files_to_update = 0;
  int files_updated = 0;
  int downloads_failed = 0;
  int other_failures = 0;
  double bytes_to_download = 0;
  double bytes_done = 0;
  double progress_bytes = 0;
  double bytes_updated = 0;

  // The idle limit of the one-server plans the forms that name a host make:
  // no byte for this long fails a transfer (ms). A plan given to update
  // brings its own.
  int idle_limit_ms = 30000;
  // The deltas the area holds, from its signed list (updater/delta_index.h);
  // null: the ".zst" of the base is asked for, as from any area.
  const zarn_delta_index *delta_index = nullptr;

  // For the progress callbacks: the record whose build is being fetched (null
  // between builds), and 1 while that is by a delta.
  const kvu_file_manifest_entry *entry_in_hand = nullptr;
  int delta_in_hand() const { return delta_target_size > 0; }

 private:
  void report(const Buffer &text);
  int check_temporary_file_writeable();
  int update_one(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry);
  // 1 when the entry may be installed, with *destination its managed path
  // (its folders made); else 0 after the status line of the refusal.
  int entry_installable(const kvu_file_manifest_entry *entry, Buffer *destination);
  // Brings the entry's content onto the disk: found in place, by delta, or
  // whole; 1 when *ready names a checked file with it.
  int fetch_entry(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry, const char *destination,
                  Buffer *ready, Buffer *why);
  void tell_problem(int problem, const char *detail);
  // Moves the ready file to the destination (durably) and drops the resume
  // record of this build: 1, or 0 when it could not be put in place.
  int install_entry(const kvu_file_manifest_entry *entry, const char *ready, const char *destination);
  // What fetching a build needs from this updater: the plan with the list's
  // server, the build bounds (the installed game's wait only with a build
  // installed), the temporary path, the progress and status callbacks.
  zarn_build_fetch build_fetch(const zarn_fetch_plan &plan, int list_server);
  // The way without a download, for an entry with a SHA-256: 1 when
  // *ready_path names a file on disk that has the listed size and digest:
  // the destination itself, the temporary file when the resume record names
  // this build, or the delta result a run killed before its rename left.
  int take_from_disk(const kvu_file_manifest_entry *entry, const char *destination, Buffer *ready_path);
  // The delta way to a build (updater/delta_fetch.h) from the newest
  // verified installed build of its kind: 1 when *ready_path holds a checked
  // result.
  int fetch_by_delta(const zarn_build_fetch &setup, const kvu_file_manifest_entry *entry, Buffer *ready_path);
  // The path of a managed name below the target directory (kvu_managed_file_path).
  void managed_path(Buffer *out, const char *name) const;
  static int base_file_matches(const kvu_file_manifest_entry *installed, void *updater);

  // While a delta downloads: the size of the build it stands for, so that
  // progress moves over the delta's bytes at the build's share; else 0.
  int delta_target_size = 0;
  int save_manifest(const char *verbose_line);

  int save_failed = 0;  // a manifest save failed during this updater's life
  int disk_was_full = 0;  // a transfer of the entry in hand found the disk full
};
