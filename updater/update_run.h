// The update of the client executables, run once per launch on the updater
// thread: fetch the server's list, choose what to download, hand the chosen
// records to a zarn_file_updater and pass progress on to the main window.
// Every object of a run is local to it. The launcher fills in the two hooks
// below before it starts the updater thread; the run never touches a window.
#pragma once

#include "updater/update_settings.h"

class Buffer;

// Set by -v before the updater thread starts; non-zero makes the run and the
// file updater print more. Defined by the update engine so that it links on
// its own; the launcher only assigns it.
extern int global_verbose_level;

// Progress hand-over, called on the updater thread with the opaque window
// given to run_executable_updater and the percentage done (0 to 100). The
// launcher points it at a function that calls
// launcher_mw::update_download_progress_bar. A null hook or a null window
// means no hand-over.
typedef void (*update_run_progress_function)(void *main_window, double percent);
extern update_run_progress_function update_run_progress_handover;

// Beta test setting, read once per candidate beta record; the launcher points
// it at config_get_beta_test_enable. A null hook reads as disabled.
typedef int (*update_run_beta_function)();
extern update_run_beta_function update_run_beta_test_enabled;

// Splits a single update server setting ("host", "host:port" or a URL form
// of updater/update_mirrors.h) into the host and the port (80 when none is
// given). 0 for a setting that does not parse.
int update_server_split(const char *server, Buffer *host, int *port);

// Status line on standard output, flushed at once.
void user_print_status(const char *text);

// The whole run. settings names the servers, keys and trust file
// (updater/update_settings.h); the other arguments are the root path on the
// server, the remote list name and the three local paths. In signed mode the
// list must pass the signature, freshness and rollback checks before it is
// parsed, and every chosen record must carry a SHA-256; any failure prints
// "Update list signature check failed: <reason>, aborting update." and
// downloads nothing. 1 when the run reached its selection step, 0 when it
// stopped early.
int run_executable_updater(void *main_window, const zarn_update_settings &settings, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path);
// The same with only a server setting: no keys, so the list is not checked.
int run_executable_updater(void *main_window, const char *server, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path);
