// The update of the client executables, run once per launch on the updater
// thread: fetch the server's list, choose what to download, hand the chosen
// records to a zarn_file_updater and pass progress on to the main window.
// Every object of a run is local to it. The launcher fills in the two hooks
// below before it starts the updater thread; the run never touches a window.
#pragma once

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

// Splits the update server setting "host" or "host:port" into the host and
// the port (80 when none is given). 0 for an empty host or a port outside
// 1..65535.
int update_server_split(const char *server, Buffer *host, int *port);

// Status line on standard output, flushed at once.
void user_print_status(const char *text);

// Results of run_executable_updater.
enum {
  update_run_stopped = 0,          // stopped before its selection step
  update_run_done = 1,             // reached its selection step
  update_run_manifest_unsaved = 2  // the local manifest could not be saved
};

// The whole run. server is "host" or "host:port"; the other arguments are the
// root path on the server, the remote list name and the three local paths.
// Returns one of the results above.
int run_executable_updater(void *main_window, const char *server, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path);
