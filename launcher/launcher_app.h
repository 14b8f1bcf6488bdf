// The launcher's application object and start-up, in two halves. Before the
// toolkit starts (launcher_start_up, from main): the debug log's names, SIGPIPE,
// TLS, the configuration directory, launcher.cfg, the paths and the command
// line, so that -h, --version and an unknown option work on a terminal
// without a display. Then the toolkit's OnInit only builds and shows: the
// splash image, the window, the first try of the updater lock and the start
// of the updater thread. This module owns the launcher's constants; the
// process-wide state that the start-up sets is in launcher_state.h and the
// settings in launcher_config.h, which this module uses and which never
// include it back. The frame is owned by the toolkit once shown. Everything
// here runs on the main thread (the GUI thread) before any other thread.
#pragma once

#include <wx/app.h>

#include "gui/frame_app.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_window.h"

// Launcher constants.
extern const char launcher_config_base_name[];
extern const char launcher_debug_log_name[];
// The log in the configuration directory when the one in /tmp is refused.
extern const char launcher_debug_log_fallback_name[];
extern const char launcher_window_title[];
enum { launcher_window_width = 480, launcher_window_height = 300 };

// The splash PNG, compiled in from resources/splash.png, and the icon in two
// sizes, drawn by tools/make_icon.py at build time.
extern const unsigned char splash_png_data[];
extern const unsigned int splash_png_size;
extern const unsigned char launcher_icon_48_png_data[];
extern const unsigned int launcher_icon_48_png_size;
extern const unsigned char launcher_icon_128_png_data[];
extern const unsigned int launcher_icon_128_png_size;

// Applies one command-line argument (after argument 0). Returns -1 to go on,
// or the exit status the launcher must end with: 0 after the help text (in
// the debug log and on standard output) or after --version (the version on
// standard output), 1 for an unknown option (said in the log and on standard
// error). argv0 is only used in the help text.
int launcher_apply_command_line_option(const char *argument, const char *argv0);

// The start-up steps that need no toolkit, in this order: names the debug log
// (the fallback too), ignores SIGPIPE, starts TLS, finds the configuration
// directory, loads launcher.cfg, builds the paths and applies the command
// line. Ends the process where a step says so (status 1 on a failure, the
// option's status after -h, --version or an unknown option); returns when
// the toolkit may start. The debug log holds its lines while it waits for
// the configuration directory; a start-up that ends before that directory is
// known writes them to standard error.
void launcher_start_up(int argc, char **argv);

// Top-left corner that centres the 480 by 300 window in a display client
// area of the given size (integer division towards zero; may be negative).
void launcher_window_position(int display_xsize, int display_ysize, int *x, int *y);

// Ignores SIGPIPE (a write to a socket whose peer has gone must fail, not end
// the process) and starts the TLS library with the update CA file when that
// is usable; 1 on success, 0 (logged at level > 0) when the TLS start-up
// fails.
int launcher_network_startup();

// Decodes the embedded splash PNG into splash_screen_bitmap.
void construct_all_images();

// The launcher's top-level window: a borderless frame holding the main
// window as a member object, destroyed before the frame itself.
class launcher_frame : public zarn_frame {
 public:
  launcher_frame(const wxString &title, const wxPoint &position, const wxSize &size);
  ~launcher_frame() override;

  launcher_mw mw;
};
