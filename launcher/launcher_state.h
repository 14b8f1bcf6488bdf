// The launcher's process-wide state, shared by the start-up (launcher_app),
// the main window and its updater thread (launcher_window) and the boot: the
// paths in the configuration directory, the updater lock, the flags the two
// threads hand over, the splash image and the boot candidates. Set up on the
// GUI thread before the updater thread starts; the table of who writes what
// is beside each name. Also the one way the launcher ends its process.
#pragma once

#include <atomic>

#include "updater/file_manifest.h"
#include "util/buffer.h"

class zarn_bitmap;

// Paths inside the configuration directory (read-only once the updater
// thread has started).
extern Buffer manifest_file_name;
extern Buffer executable_dest_dir;
extern Buffer crash_detect_filename;
extern Buffer global_lock_filename;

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

// Tries the updater lock on global_lock_filename (GUI thread, while no updater
// thread runs) and stores the result in global_lock_fd: 1 taken, 0 held by
// another launcher, -1 unavailable here. An unavailable lock logs and prints
// its reason, checks the installed builds (no updater thread will), and sets
// updater_lock_unavailable and downloader_finished, so the boot goes on with
// what is installed.
int launcher_try_updater_lock();

// Ends the process with the status, from either thread: flushes the stdio
// streams (the debug log is written unbuffered) and leaves with _exit. The
// static destructors are not run: the other thread may still be painting or
// downloading and would meet the launcher's objects half destroyed.
[[noreturn]] void launcher_end_process(int status);
