// The launcher's application object and start-up: the command line, the paths
// in the configuration directory, the splash image, the window, the first try
// of the updater lock and the start of the updater thread. This module owns
// the launcher's constants; the process-wide state that the start-up sets is
// in launcher_state.h and the settings in launcher_config.h, which this
// module uses and which never include it back. The frame is owned by the
// toolkit once shown.
#pragma once

#include <wx/app.h>

#include "gui/frame_app.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_window.h"

// Launcher constants.
extern const char launcher_config_base_name[];
extern const char launcher_debug_log_name[];
extern const char launcher_window_title[];
enum { launcher_window_width = 480, launcher_window_height = 300 };

// The splash PNG, compiled in from resources/splash.png.
extern const unsigned char splash_png_data[];
extern const unsigned int splash_png_size;

// Applies one command-line argument (after argument 0). Returns -1 to go on,
// or the exit status the launcher must end with (0 after the help text, 1
// for an unknown option). argv0 is only used in the help text.
int launcher_apply_command_line_option(const char *argument, const char *argv0);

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

// The launcher's top-level window: a borderless tool frame holding the main
// window as a member object, destroyed before the frame itself.
class launcher_frame : public zarn_frame {
 public:
  launcher_frame(const wxString &title, const wxPoint &position, const wxSize &size);
  ~launcher_frame() override;

  launcher_mw mw;
};
