// The launcher's process-wide state, shared by the start-up (launcher_app),
// the main window and its updater thread (launcher_window), the boot, the
// check of the installed builds and the update: the paths in the
// configuration directory, the updater lock, the flags the two threads hand
// over, the splash image and the boot candidates. Set up on the GUI thread
// before the updater thread starts; the table of who writes what is beside
// each name. Also the one way the launcher ends its process. The bottom of
// launcher/: it includes no other file of it.
#pragma once

#include <atomic>

#include "updater/file_manifest.h"
#include "util/buffer.h"

class zarn_bitmap;

// The files of the launcher inside the configuration directory, built once
// at start-up (launcher_set_up_paths) and read-only once the updater thread
// has started.
struct launcher_paths {
  Buffer manifest;      // D/executables/update_manifest.lst
  Buffer executables;   // D/executables
  Buffer crash_detect;  // D/bootname.txt
  Buffer updater_lock;  // D/executables/lock.tmp
  Buffer temporary;     // D/executables/download.tmp
};
extern launcher_paths global_launcher_paths;

// Fills global_launcher_paths for the configuration directory D (GUI thread,
// start-up, once).
void launcher_set_up_paths(const char *config_directory);

// The names the rest of the launcher (and its tests) use for those paths:
// references into global_launcher_paths.
extern Buffer &manifest_file_name;
extern Buffer &executable_dest_dir;
extern Buffer &crash_detect_filename;
extern Buffer &global_lock_filename;

// Updater lock descriptor; -1 while none is held. Written on the GUI thread
// only while no updater thread runs; the thread releases it at its end.
extern int global_lock_fd;
// Set to 0 before each updater thread start and to 1 by the thread as its
// last step, after it has released the lock.
extern std::atomic<int> downloader_finished;
// 1 once an updater thread was started (chooses the status text).
extern std::atomic<char> download_thread_started;
extern int global_display_xsize;
extern int global_display_ysize;
extern zarn_bitmap *splash_screen_bitmap;
extern int mw_constructor_finished;
// Boot candidates, newest first; the names point into the manifest below.
extern PointerArray<char const> executable_name_list;
extern kvu_file_manifest local_file_manifest_list;

// Set on the GUI thread when the updater lock cannot be created here at all
// (permissions, a read-only file system): no update runs, what is installed
// boots, and the lock is not retried.
extern int updater_lock_unavailable;

// Ends the process with the status, from either thread: flushes the stdio
// streams (the debug log is written unbuffered) and leaves with _exit. The
// static destructors are not run: the other thread may still be painting or
// downloading and would meet the launcher's objects half destroyed.
[[noreturn]] void launcher_end_process(int status);
