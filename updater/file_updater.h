// Brings a directory of files into line with a server's list: decides per
// record whether the local copy must be replaced, brings the new content into
// a temporary file (by a delta from an installed build of the same kind when
// the server has one, else by a whole download that resumes a cut one; see
// updater/delta_patch.h and updater/download_resume.h), checks its size (and
// digest, for a recognised hash text), moves it into place, records it in the
// local manifest and saves that manifest at most every ten seconds and at the
// end. A build whose listed SHA-256 is already on disk (in place, or complete
// in the temporary file) is recorded without a download. The updater owns its
// local manifest, its exclude list and its three path strings; it reports
// only through the callbacks its owner sets and never touches a window.
//
// Links: the updater never writes through a symbolic link. One found at the
// temporary file or its companions (".zst", ".new", ".resume") is reported
// and removed before it is written; a link at a managed name is replaced by
// the rename that installs the build.
#pragma once

#include "net/server_endpoint.h"
#include "updater/delta_fetch.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "updater/whole_fetch.h"
#include "util/buffer.h"

class zarn_update_mirrors;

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

class zarn_file_updater {
 public:
  typedef int (*transfer_progress_function)(void *user_data, int received, int total);
  typedef void (*update_progress_function)(void *user_data, double bytes_done, double bytes_total);
  typedef void (*print_function)(void *user_data, const char *text);
  typedef int (*filter_function)(const char *name);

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
    // last one saved. The owner decides how to go on (the launcher ends).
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

  // host is the server name to connect to; server_port applies to both forms.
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
  char *manifest_path;
  char *temporary_path;
  char *target_directory;
  int dirty;
  int last_save_mark;
  int verbose;
  int pause;
  double current_file_bytes;
  void *user_data;
  transfer_progress_function download_progress;
  update_progress_function update_progress_callback;
  print_function print_callback;
  filter_function filter_callback;
  int entries_loaded;
  int entries_remaining;
  int records_retrieved;
  int files_skipped;
  int files_to_update;
  int files_updated;
  int downloads_failed;
  int other_failures;
  double bytes_to_download;
  double bytes_done;
  double progress_bytes;
  double bytes_updated;

  // Port of the update server (80 unless the server setting names one).
  int server_port;
  // When set, the servers files come from (the host argument and server_port
  // are then unused): each file is tried from list_server, the one that
  // delivered the list, then from the later ones (updater/update_mirrors.h).
  const zarn_update_mirrors *mirrors;
  int list_server;
  // Handed to every downloader: no byte for this long fails a transfer (ms).
  int idle_limit_ms;

 private:
  void report(const Buffer &text);
  int check_temporary_file_writeable();
  int update_one(const char *host, const char *root_path, const kvu_file_manifest_entry *entry);
  // What fetching a build needs from this updater (servers, paths, limits,
  // progress and status callbacks): 1, or 0 for a host too long to hold.
  int fetch_setup(const char *host, const char *root_path, zarn_fetch_setup *setup);
  // The way without a download, for an entry with a SHA-256: 1 when
  // *ready_path names a file on disk that has the listed size and digest:
  // the destination itself, or the temporary file when the resume record
  // names this build.
  int take_from_disk(const kvu_file_manifest_entry *entry, const char *destination, Buffer *ready_path);
  // The delta way to a build (updater/delta_fetch.h) from the newest
  // verified installed build of its kind: 1 when *ready_path holds a checked
  // result.
  int fetch_by_delta(const zarn_fetch_setup &setup, const kvu_file_manifest_entry *entry, Buffer *ready_path);
  // The path of a managed name below the target directory (kvu_managed_file_path).
  void managed_path(Buffer *out, const char *name) const;
  static int base_file_matches(const kvu_file_manifest_entry *installed, void *updater);

  // While a delta downloads: the size of the build it stands for, so that
  // progress moves over the delta's bytes at the build's share; else 0.
  int delta_target_size;
  int save_manifest(const char *verbose_line);

  int save_failed;  // a manifest save failed during this updater's life
};

// Status lines that both ways of choosing from a list print (the update run
// and the list-name form of zarn_file_updater::update), through print:
// "Error fetching update file '<list>' from remote server, aborting update.",
// "Retrieved <n> records from remote server." and "One file to update." or
// "<n> files to update." (count above 0).
void zarn_print_list_fetch_failure(zarn_file_updater::print_function print, void *user_data, const char *list_name);
void zarn_print_records_retrieved(zarn_file_updater::print_function print, void *user_data, int count);
void zarn_print_files_to_update(zarn_file_updater::print_function print, void *user_data, int count);
