// The launcher's application object and start-up: the command line, the paths
// in the configuration directory, the splash image, the window, the first try
// of the updater lock and the start of the updater thread. This module owns
// the process-wide launcher state below (set up before main, released by the
// normal static clean-up); the frame is owned by the toolkit once shown.
#pragma once

#include <atomic>

#include <wx/app.h>

#include "gui/frame_app.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_window.h"
#include "updater/file_manifest.h"
#include "updater/update_settings.h"
#include "util/buffer.h"

class zarn_bitmap;

// Launcher constants.
extern const char launcher_config_base_name[];
extern const char launcher_debug_log_name[];
extern const char launcher_window_title[];
enum { launcher_window_width = 480, launcher_window_height = 300 };

// The splash PNG, compiled in from resources/splash.png.
extern const unsigned char splash_png_data[];
extern const unsigned int splash_png_size;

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

// The update settings in force. Each of the build-time values (servers,
// public keys, CA file) is replaced by its environment variable
// (OSTRAND_UPDATE_SERVER, OSTRAND_UPDATE_PUBLIC_KEYS, OSTRAND_UPDATE_CA_FILE)
// when that holds more than blanks; an empty variable never clears a build
// value, so it cannot turn signature checking off. The trust file is
// "update_trust.lst" in the configuration directory; its path is written to
// trust_path, which must outlive the returned settings.
zarn_update_settings launcher_update_settings(Buffer *trust_path);
// The update server setting and the CA file alone, as above.
const char *launcher_update_server();
const char *launcher_update_ca_file();

// Applies one command-line argument (after argument 0). Returns -1 to go on,
// or the exit status the launcher must end with (0 after the help text, 1
// for an unknown option). argv0 is only used in the help text.
int launcher_apply_command_line_option(const char *argument, const char *argv0);

// Top-left corner that centres the 480 by 300 window in a display client
// area of the given size (integer division towards zero; may be negative).
void launcher_window_position(int display_xsize, int display_ysize, int *x, int *y);

// Points the update run's progress and beta hooks at the main window's
// hand-over and at the launcher.cfg setting.
void launcher_connect_update_run();

// Decodes the embedded splash PNG into splash_screen_bitmap.
void construct_all_images();

// The launcher's top-level window: a borderless tool frame holding the main
// window as a member object, destroyed before the frame itself.
class launcher_frame : public zarn_frame {
 public:
  launcher_frame(const wxString &title, const wxPoint &position, const wxSize &size);
  ~launcher_frame() override;

  launcher_mw mw;
};
