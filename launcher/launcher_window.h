// The launcher's main window: splash image, hint and status lines, download
// progress bar, the keys (and Return while a download outlasts the installed
// game's wait), and the 20 ms timer that drives the launcher
// (lock retries, give-up, hand-over to the boot). Also the updater thread's
// body. The window owns its timer and texts; the progress bar is a child
// window owned by the toolkit.
#pragma once

#include <wx/stattext.h>
#include <wx/timer.h>

#include "gui/embedded_window.h"

class zarn_bitmap;
class zarn_progress_bar;

class launcher_mw : public zarn_embedded_window {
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
  // held by another launcher, -1 unavailable here.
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

  void resize(int changed) override;
  void repaint_dc(zarn_bitmap &target) override;

  // Fills executable_name_list with the boot candidates, newest name first.
  void generate_sorted_executable_list();

  // When nothing could be started: the window stays and says why (the
  // update's problem, that the game cannot start and where the log is) until
  // a key is pressed, the window is closed or five minutes have passed; the
  // process then ends with status 0.
  void stay_until_dismissed();
  enum { stay_limit_milliseconds = 5 * 60 * 1000, notice_milliseconds = 1500 };

  // For tests: the text lines as shown, and the keyboard mode.
  wxString hint_line() const { return hint_text->GetLabel(); }
  wxString status_line() const { return status_text->GetLabel(); }
  int keyboard_mode() const { return keyboard_mode_flag; }
  zarn_progress_bar *progress_bar() const { return download_progress_bar; }

 private:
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
  wxStaticText *status_text;
  wxStaticText *hint_text;
  zarn_progress_bar *download_progress_bar;

  wxDECLARE_EVENT_TABLE();
};

// The boot may start: the updater thread has finished, the window has shown
// for more than 1000 ms, the options view is closed, and a line about the
// update's problem (shown at notice_shown_at, -1 for none) has been visible
// for notice_milliseconds.
int launcher_boot_may_start(int elapsed_ms, int updater_finished, int keyboard_mode, int notice_shown_at);

// The updater thread: runs the update job once (launcher_run_update_job),
// releases the lock, then sets downloader_finished. The argument is the
// zarn_update_job the launcher built (launcher/launcher_update.h); returns 0.
int executable_updater_thread(void *job);
