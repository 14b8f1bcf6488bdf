// The launcher's main window: splash image, hint and status lines, download
// progress bar, the keys (and Return while a download outlasts the installed
// game's wait), and the 20 ms timer that drives the launcher
// (lock retries, give-up, hand-over to the boot). Also the updater thread's
// body. The window owns its timer, its texts and the font they are drawn in;
// the progress bar is a child window owned by the toolkit.
//
// The texts are drawn into the window's image from UTF-8 in the toolkit's
// font, laid out by launcher_layout_window_text (below): wrapped at word
// boundaries between the splash's art and the bar, never under the bar or
// past the window's edges. The window implements launcher_progress_view for
// the update's events: what the updater thread tells it is kept under a
// mutex and shown on the GUI thread when the progress event arrives.
#pragma once

#include <wx/timer.h>

#include <mutex>
#include <string>
#include <vector>

#include "gui/embedded_window.h"
#include "launcher/progress_view.h"

class Buffer;
class zarn_bitmap;
class zarn_glyph_font;
struct launcher_update_notice;
class zarn_progress_bar;

class launcher_mw : public zarn_embedded_window, public launcher_progress_view {
 public:
  enum { tick_timer_id = 1, progress_event_id = 2, tick_milliseconds = 20 };

  launcher_mw(wxWindow *parent, int id, const wxString &title, const wxPoint &position,
              const wxSize &size, long style);
  ~launcher_mw() override;

  void OnTimer(wxTimerEvent &event);
  void progress_update_handler(wxTimerEvent &event);
  void KeyDownEvent(wxKeyEvent &event);

  // Tries the updater lock (launcher_try_updater_lock, GUI thread, while no
  // updater thread runs) and starts the updater thread when it is taken,
  // after logging the late-start line at level > 1 when late_start is 1 (every
  // start after the one in OnInit). Returns the lock's result: 1 taken, 0
  // held by another launcher (the status line then says so), -1 unavailable
  // here.
  int try_lock_and_start_updater(int late_start);
  // Starts the updater thread under the lock just taken; ends the process
  // with status 1 when the thread cannot be created.
  void start_executable_updater_thread();
  void display_keyboard_handler_message();
  void toggle_keyboard_mode();
  void toggle_beta_mode();
  // Called on the updater thread: stores the percentage without drawing and
  // queues a progress event for the GUI thread.
  void update_download_progress_bar(double percent);

  // launcher_progress_view, on the updater thread.
  void show_progress(double percent) override;
  void show_download(const launcher_download_status &status) override;

  void resize(int changed) override;
  void repaint_dc(zarn_bitmap &target) override;

  // Fills executable_name_list with the boot candidates, newest name first.
  void generate_sorted_executable_list();

  // When nothing could be started: the window stays and says why (the
  // update's problem, that the game cannot start and where the log is) until
  // a key is pressed, the window is closed or five minutes have passed; the
  // process then ends with status 0. 'r' runs the update again instead (and
  // the boot after it, which may bring the window back).
  void stay_until_dismissed();
  // The options view's 'r' and the staying window's: runs the update again
  // when none is running. 'l': opens the log's folder with the desktop's
  // opener (zarn_http_fork).
  void retry_update();
  void open_log_folder();
  enum { stay_limit_milliseconds = 5 * 60 * 1000, notice_milliseconds = 1500 };

  // For tests: the text lines as set (before layout), the keyboard mode, and
  // the texts alone drawn into target with the window's (0, 0) at (x, y).
  wxString hint_line() const { return wxString::FromUTF8(hint_label.c_str()); }
  wxString status_line() const { return wxString::FromUTF8(status_label.c_str()); }
  // The lines the options view shows below the status line, or "".
  wxString options_lines() const { return wxString::FromUTF8(options_label.c_str()); }
  int keyboard_mode() const { return keyboard_mode_flag; }
  zarn_progress_bar *progress_bar() const { return download_progress_bar; }
  int is_staying() const { return staying_since >= 0; }
  void draw_texts(zarn_bitmap &target, int x, int y);
  zarn_glyph_font *text_font() const { return font; }

 private:
  void set_texts(const std::string &hint, const std::string &status);

  int keyboard_mode_flag;
  wxTimer tick_timer;
  // Never started: it only gives the progress events their id (2).
  wxTimer progress_event_timer;
  int elapsed_milliseconds;
  // 1 once the check of the installed files outlasted the boot's wait.
  int checking_status_shown;
  // When the line of the update's problem appeared (elapsed milliseconds),
  // or -1: the boot waits until it has been seen for notice_milliseconds.
  int notice_shown_at;
  // 1 when a game is installed to start after the line (it then says so).
  int notice_starts_a_game;
  // The elapsed milliseconds when the window began to stay, or -1.
  int staying_since;
  // 1 while another launcher holds the updater lock.
  int another_launcher_updating;
  std::string hint_label;
  std::string status_label;
  std::string options_label;
  zarn_glyph_font *font;
  zarn_progress_bar *download_progress_bar;
  // The transfer as the updater thread last told it (guarded), and as shown.
  std::mutex download_mutex;
  launcher_download_status told_download;
  launcher_download_status shown_download;

  wxDECLARE_EVENT_TABLE();
};

// Where the window's text goes: from x 10, 460 pixels wide, between the
// splash's art (y 128) and the bar (the last text row is 277; the bar starts
// at 280), or, in the window that stays, down to row 295.
enum {
  launcher_text_left = 10,
  launcher_text_width = 460,
  launcher_text_top = 128,
  launcher_text_bottom = 278,
  launcher_staying_text_bottom = 296
};

struct launcher_text_line {
  int x, y;  // the top-left corner of the line's glyphs
  std::string text;
};

// The window's lines for a hint (one line; none when empty) and a status text
// (as many lines as fit below it), stacked upwards from the bottom of the text
// area, each no wider than launcher_text_width in font. Returns the status
// text's zarn_layout_result (gui/text_layout.h).
int launcher_layout_window_text(zarn_glyph_font *font, const char *hint, const char *status, int staying,
                                std::vector<launcher_text_line> *lines);

// Draws those lines in white into target, the window's (0, 0) at (x, y);
// returns what launcher_layout_window_text returns.
int launcher_draw_window_text(zarn_bitmap &target, int x, int y, zarn_glyph_font *font, const char *hint,
                              const char *status, int staying);

// The text of the window that stays: the update's problem (when there was
// one), that the game cannot start and where the log is (log; null: "-"),
// and the keys.
void launcher_staying_message(const launcher_update_notice &notice, const char *log, Buffer *message);

// The boot may start: the updater thread has finished, the window has shown
// for more than 1000 ms, the options view is closed, and a line about the
// update's problem (shown at notice_shown_at, -1 for none) has been visible
// for notice_milliseconds.
int launcher_boot_may_start(int elapsed_ms, int updater_finished, int keyboard_mode, int notice_shown_at);

// The updater thread: runs the update job once (launcher_run_update_job),
// releases the lock, then sets downloader_finished. The argument is the
// zarn_update_job the launcher built (launcher/launcher_update.h); returns 0.
int executable_updater_thread(void *job);
