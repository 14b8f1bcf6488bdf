// The update of the client executables, run once per launch on the updater
// thread: fetch the server's list (checked against the update keys when any
// are set), choose what to download (updater/download_choice.h), hand the
// chosen records to a zarn_file_updater, and tell everything through the
// job's events (updater/update_job.h). Every object of a run is local to it;
// the run keeps no state between runs and never touches a window.
#pragma once

#include "updater/update_job.h"

class Buffer;

// Set by -v before the updater thread starts; non-zero makes the run and the
// file updater print more. It is what the plain run_executable_updater
// below passes as the job's verbosity; a launcher puts it into its job.
extern int global_verbose_level;

// Results of a run.
enum {
  update_run_stopped = 0,          // stopped before its selection step
  update_run_done = 1,             // reached its selection step
  update_run_manifest_unsaved = 2  // the local manifest could not be saved
};

// The whole run. In signed mode (keys set) the list must pass the signature,
// freshness and rollback checks before it is parsed, and every chosen record
// must carry a SHA-256; any failure prints "Update list signature check
// failed: <reason>, aborting update." and downloads nothing. Returns one of
// the results above.
int zarn_run_update(const zarn_update_job &job);

// The run with its settings and paths as arguments, status lines to standard
// output and global_verbose_level as its verbosity; the window is not used
// (progress goes nowhere).
int run_executable_updater(void *main_window, const zarn_update_settings &settings, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path);
// The same with only a server setting: no keys, so the list is not checked.
int run_executable_updater(void *main_window, const char *server, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path);

// Splits a single update server setting ("host", "host:port" or a URL form
// of updater/update_mirrors.h) into the host and the port (80 when none is
// given). 0 for a setting that does not parse.
int update_server_split(const char *server, Buffer *host, int *port);

// A status line on standard output, flushed at once.
void user_print_status(const char *text);
