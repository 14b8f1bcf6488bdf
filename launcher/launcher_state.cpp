#include "launcher/launcher_state.h"

#include <unistd.h>

#include <cstdio>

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

void launcher_end_process(int status) {
  fflush(nullptr);
  _exit(status);
}
