#include "launcher/launcher_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_config.h"
#include "launcher/launcher_update.h"
#include "launcher/verified_boot.h"
#include "platform/debug_log.h"
#include "platform/file_system.h"

Buffer manifest_file_name;
Buffer executable_dest_dir;
Buffer crash_detect_filename;
Buffer global_lock_filename;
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

int launcher_try_updater_lock() {
  int error_number = 0;
  zarn_file_lock_result result =
      zarn_try_get_file_lock_result(global_lock_filename.text(), &global_lock_fd, &error_number);
  if (result != zarn_lock_unavailable) return result == zarn_lock_taken ? 1 : 0;
  updater_lock_unavailable = 1;
  Buffer line;
  line.append("Unable to create the updater lock '");
  line.append(global_lock_filename.text());
  line.append("': ");
  line.append(strerror(error_number));
  line.append(".  Skipping the update, starting the installed client.");
  launcher_events.status(line.text());
  launcher_events.problem(zarn_problem_cannot_update, "the updater lock cannot be created");
  if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("%s\n", line.text());
  // No updater thread will check the installed builds, so check them here
  // (no repair without a list) before the boot may start one.
  launcher_events.check.begin(zarn_update_signed_mode(launcher_update_job.settings), &launcher_events);
  launcher_events.check.finish();
  downloader_finished = 1;
  return -1;
}

void launcher_end_process(int status) {
  fflush(nullptr);
  _exit(status);
}
