#include "launcher/launcher_app.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <wx/display.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "gui/bitmap.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_update.h"
#include "launcher/player_messages.h"
#include "net/tls_settings.h"
#include "net/user_agent.h"
#include "platform/debug_log.h"
#include "platform/file_system.h"
#include "updater/update_run.h"
#include "util/text_parse.h"

const char launcher_config_base_name[] = "Ostrand";
const char launcher_debug_log_name[] = "ostrand_tamsel_launcher.txt";
const char launcher_debug_log_fallback_name[] = "launcher.log";
const char launcher_window_title[] = "Ostrand Launcher";

namespace {
// The help text: written to the debug log (at level > 0) and to standard
// output, for whoever typed -h on a terminal.
void show_help_text(const char *argv0) {
  Buffer text;
  text.append("Syntax:\n");
  text.append(argv0);
  text.append(" [-h] [-b] [-u] [-v]\n");
  text.append("\n");
  text.append("Options are:\n");
  text.append("  -h   - this help screen\n");
  text.append("  -b   - switch to beta test mode\n");
  text.append("  -u   - switch out of beta test mode\n");
  text.append("  -v   - more verbose debug printing\n");
  text.append("\n");
  if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("%s", text.text());
  fputs(text.text(), stdout);
}
}  // namespace

int launcher_apply_command_line_option(const char *argument, const char *argv0) {
  if (multiword_wordcmp(argument, "-h --help")) {
    show_help_text(argv0);
    return 0;
  }
  if (multiword_wordcmp(argument, "--version")) {
    printf("%s\n", launcher_version);
    return 0;
  }
  if (multiword_wordcmp(argument, "-b --beta")) {
    if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("Forcing beta test mode.\n");
    config_set_beta_test_enable(1);
    return -1;
  }
  if (multiword_wordcmp(argument, "-u --unbeta")) {
    if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("Forcing non-beta test mode.\n");
    config_set_beta_test_enable(0);
    return -1;
  }
  if (multiword_wordcmp(argument, "-v --verbose")) {
    if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("Setting verbose printing mode.\n");
    global_verbose_level = 1;
    return -1;
  }
  Buffer line;
  line.append("Sorry, unknown command line option '");
  line.append(argument);
  line.append("'.  Use '-h' for a list.\n");
  if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("%s", line.text());
  fputs(line.text(), stderr);
  return 1;
}

// Half the difference in size centres the window: a display 200 pixels wider than the window gives
// x = 100, and one 200 pixels narrower gives -100.
void launcher_window_position(int display_xsize, int display_ysize, int *x, int *y) {
  *x = (display_xsize - launcher_window_width) / 2;
  *y = (display_ysize - launcher_window_height) / 2;
}

namespace {
// A write to a socket whose peer has gone must fail with an error the
// downloader handles, not end the process.
void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

// Extra authorities for a private HTTPS update server join the trust store
// before the TLS context is built from it; an unusable file is left out
// rather than stopping the launcher from booting what is installed.
int start_tls() {
  if (zarn_ssl_startup_with_ca_file(launcher_update_ca_file()) != zarn_tls_start_failed) return 1;
  if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("Boot failed, SSL startup is broken.\n");
  return 0;
}
}  // namespace

int launcher_network_startup() {
  ignore_broken_pipes();
  zarn_set_user_agent("ostrand-launcher", launcher_version);
  return start_tls();
}

void construct_all_images() {
  // The PNG handler must already be registered, or LoadFile cannot decode the data; OnInit adds it
  // just before this call.
  wxMemoryInputStream stream(splash_png_data, splash_png_size);
  wxImage image;
  image.LoadFile(stream, wxBITMAP_TYPE_PNG, -1);
  splash_screen_bitmap = new zarn_bitmap(image);
}

namespace {
// The launcher's icon in the sizes compiled in (48 and 128 pixels).
wxIconBundle launcher_icons() {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxIconBundle icons;
  const struct {
    const unsigned char *data;
    unsigned int size;
  } pictures[] = {{launcher_icon_48_png_data, launcher_icon_48_png_size},
                  {launcher_icon_128_png_data, launcher_icon_128_png_size}};
  for (const auto &picture : pictures) {
    wxMemoryInputStream stream(picture.data, picture.size);
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG)) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    icons.AddIcon(icon);
  }
  return icons;
}
}  // namespace

// A borderless frame of the ordinary kind (not a tool window), so that the
// desktop lists it in the taskbar and the window switcher with its title and
// icon, and the player can find it again behind other windows.
launcher_frame::launcher_frame(const wxString &title, const wxPoint &position, const wxSize &size)
    : zarn_frame(nullptr, -1, title, position, size, wxBORDER_NONE | wxWANTS_CHARS | wxCLIP_CHILDREN),
      mw(this, -1, title, position, size, wxBORDER_NONE) {
  SetIcons(launcher_icons());
  // Closing the window ends the launcher as 'q' does: the updater thread may
  // be downloading, and must not meet a destroyed window.
  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent &) { launcher_end_process(0); });
}

launcher_frame::~launcher_frame() {}

// The start-up steps, in the order they are taken. Each step that cannot go
// on ends the process itself (status 1, or the option's status), so the
// toolkit starts only when the window is wanted and OnInit never returns
// false.
namespace {
// Every later line goes to the log file in /tmp (opened at the first line),
// or to the fallback in the configuration directory when that is refused.
void name_debug_log() {
  zarn_client_set_autoopen_debug_logfile_name(launcher_debug_log_name);
  zarn_client_set_debug_logfile_fallback_name(launcher_debug_log_fallback_name);
  if (zarn_client_debug_log_level > log_level_details)
    zarn_client_debug_log_function("--------------------------- LAUNCHER START --------------------------\n");
}

// Ends a start-up that cannot go on. Lines the log still holds for the
// configuration directory go to standard error rather than nowhere.
[[noreturn]] void end_start_up(int status) {
  zarn_client_release_held_debug_log();
  launcher_end_process(status);
}

// Status 1 when the TLS library does not start. When the log in /tmp was
// refused, its lines wait for the configuration directory, which is looked up
// first so that the failure reaches launcher.log there.
void start_network() {
  if (launcher_network_startup()) return;
  if (zarn_client_debug_log_is_holding()) zarn_client_set_up_config_directory(launcher_config_base_name);
  end_start_up(1);
}

// Status 1 without a configuration directory: nothing is installed anywhere.
void find_config_directory() {
  if (zarn_client_set_up_config_directory(launcher_config_base_name)) return;
  if (zarn_client_debug_log_level > log_level_errors)
    zarn_client_debug_log_function("Boot failed, unable to get at system config directory.\n");
  end_start_up(1);
}

// Logs argument 0, then applies each later argument in order; -h, --version
// and an unknown option end the process here. The arguments are the bytes
// the process was given.
void parse_command_line(int argc, char **argv) {
  const char *argv0 = argc > 0 && argv[0] ? argv[0] : "";
  if (zarn_client_debug_log_level > log_level_errors)
    zarn_client_debug_log_function("Executable name '%s'.\n", argv0);
  for (int i = 1; i < argc; i++) {
    int status = launcher_apply_command_line_option(argv[i], argv0);
    if (status >= 0) launcher_end_process(status);
  }
}
}  // namespace

void launcher_start_up(int argc, char **argv) {
  name_debug_log();
  start_network();
  find_config_directory();
  load_system_config();
  // The paths the update and the boot share, inside the configuration directory.
  launcher_set_up_paths(zarn_client_get_config_directory_path());
  parse_command_line(argc, argv);
}

namespace {
void load_splash_image() {
  wxImage::AddHandler(new wxPNGHandler);
  construct_all_images();
}

// The display that shows the frame (the first one when the toolkit cannot
// tell), measured by its client area; bogus sizes become 640 by 480.
void read_display_size(wxWindow *frame) {
  int index = wxDisplay::GetFromWindow(frame);
  wxRect area = wxDisplay(index >= 0 ? (unsigned)index : 0u).GetClientArea();
  global_display_xsize = area.GetWidth();
  global_display_ysize = area.GetHeight();
  if (global_display_xsize < 1) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Error in OnInit(), got bogus screen/display xsize of %d.  Setting to 640.\n",
                                     global_display_xsize);
    global_display_xsize = 640;
  }
  if (global_display_ysize < 1) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Error in OnInit(), got bogus screen/display ysize of %d.  Setting to 480.\n",
                                     global_display_ysize);
    global_display_ysize = 480;
  }
  if (zarn_client_debug_log_level > log_level_more)
    zarn_client_debug_log_function("OnInit(), got screen/display size of %d, %d.\n", global_display_xsize,
                                   global_display_ysize);
}

// The window, centred on its display, shown as the application's top window.
launcher_frame *show_window(wxApp *app) {
  launcher_frame *frame = new launcher_frame(launcher_window_title, wxDefaultPosition,
                                             wxSize(launcher_window_width, launcher_window_height));
  read_display_size(frame);
  int x, y;
  launcher_window_position(global_display_xsize, global_display_ysize, &x, &y);
  frame->Move(x, y);
  frame->Show(true);
  app->SetTopWindow(frame);
  return frame;
}

// Creates the "executables" folder and starts the update when the lock is
// free; otherwise the window's timer retries the lock.
void start_first_update(launcher_mw *window) {
  launcher_build_update_job(window);
  zarn_recursive_mkdir(global_lock_filename.text(), 0700, nullptr);
  if (window->try_lock_and_start_updater(0) <= 0 && zarn_client_debug_log_level > log_level_more)
    zarn_client_debug_log_function("OnInit(), unable to get updater file lock.\n");
}
}  // namespace

// The start-up without the toolkit (launcher_start_up) has run in main.
bool zarn_gui_app::OnInit() {
  // The window speaks the desktop's language; everything else stays English.
  launcher_use_language(nullptr);
  load_splash_image();
  launcher_frame *frame = show_window(this);
  start_first_update(&frame->mw);
  return true;
}

int zarn_gui_app::OnExit() {
  if (zarn_client_debug_log_level > log_level_details)
    zarn_client_debug_log_function("--------------------------- LAUNCHER EXIT --------------------------\n");
  return 0;
}
