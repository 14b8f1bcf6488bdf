/*
 * Defines the state that the launcher's threads share, starting with no lock held and no updater
 * started or finished. The paths are empty until launcher_set_up_paths joins the configuration
 * directory with its fixed names, so that call has to come before the lock or the update uses
 * them.
 */
#include "launcher/launcher_state.h"

#include <unistd.h>

#include <cstdio>

launcher_paths global_launcher_paths;
Buffer &manifest_file_name = global_launcher_paths.manifest;
Buffer &executable_dest_dir = global_launcher_paths.executables;
Buffer &crash_detect_filename = global_launcher_paths.crash_detect;
Buffer &global_lock_filename = global_launcher_paths.updater_lock;
int global_lock_fd = -1;
std::atomic<int> downloader_finished(0);
std::atomic<char> download_thread_started(0);
int global_display_xsize = 0;
int global_display_ysize = 0;
zarn_bitmap *splash_screen_bitmap = nullptr;
int mw_constructor_finished = 0;
PointerArray<char const> executable_name_list;
kvu_file_manifest local_file_manifest_list;
int updater_lock_unavailable = 0;

namespace {
// The names begin with a slash, so the directory is given without one at its end: "/d" gives
// "/d/executables/lock.tmp". The reset makes a repeated set-up replace the path instead of
// extending it.
void set_path(Buffer *path, const char *config_directory, const char *name) {
  path->reset();
  path->append(config_directory);
  path->append(name);
}
}  // namespace

void launcher_set_up_paths(const char *config_directory) {
  set_path(&global_launcher_paths.manifest, config_directory, "/executables/update_manifest.lst");
  set_path(&global_launcher_paths.executables, config_directory, "/executables");
  set_path(&global_launcher_paths.crash_detect, config_directory, "/bootname.txt");
  set_path(&global_launcher_paths.updater_lock, config_directory, "/executables/lock.tmp");
  set_path(&global_launcher_paths.temporary, config_directory, "/executables/download.tmp");
}

void launcher_end_process(int status) {
  // _exit does not flush stdio buffers, so output still held in them would be lost without this.
  fflush(nullptr);
  _exit(status);
}
