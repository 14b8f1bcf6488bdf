#include "launcher/launcher_window.h"

#include <cstdio>
#include <cstdlib>

#include "gui/bitmap.h"
#include "gui/progress_bar.h"
#include "launcher/boot.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_update.h"
#include "launcher/player_messages.h"
#include "launcher/verified_boot.h"
#include "platform/debug_log.h"
#include "platform/file_system.h"
#include "platform/threads.h"

wxBEGIN_EVENT_TABLE(launcher_mw, zarn_embedded_window)
  EVT_TIMER(launcher_mw::tick_timer_id, launcher_mw::OnTimer)
  EVT_TIMER(launcher_mw::progress_event_id, launcher_mw::progress_update_handler)
  EVT_KEY_DOWN(launcher_mw::KeyDownEvent)
wxEND_EVENT_TABLE()

launcher_mw::launcher_mw(wxWindow *parent, int id, const wxString &title, const wxPoint &position,
                         const wxSize &size, long style)
    : zarn_embedded_window(parent, id, title, position, size, style), tick_timer(this, tick_timer_id),
      progress_event_timer(this, progress_event_id) {
  status_text = new wxStaticText(this, -1, title, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  hint_text = new wxStaticText(this, -1, title, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  SetBackgroundColour(*wxBLACK);

  download_progress_bar = new zarn_progress_bar(this, -1, "Downloader progress bar");
  download_progress_bar->set_bg_color(32, 32, 32);
  download_progress_bar->set_fg_color(128, 128, 128);
  download_progress_bar->SetSize(10, 280, 460, 10);
  download_progress_bar->Show(true);

  status_text->SetSize(10, 260, 460, 20);
  hint_text->SetSize(10, 240, 460, 20);

  keyboard_mode_flag = 0;
  checking_status_shown = 0;
  notice_shown_at = -1;
  notice_starts_a_game = 0;
  staying_since = -1;
  mw_constructor_finished = 1;
  elapsed_milliseconds = 0;
  tick_timer.Start(tick_milliseconds, wxTIMER_CONTINUOUS);
  SetFocus();
}

launcher_mw::~launcher_mw() { tick_timer.Stop(); }

void launcher_mw::OnTimer(wxTimerEvent &) {
  if (!mw_constructor_finished) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("launcher_mw::OnTimer() - constructor not finished?\n");
    return;
  }
  elapsed_milliseconds += tick_milliseconds;
  zarn_embedded_window::animation_update(tick_milliseconds);
  if (staying_since >= 0) {
    if (elapsed_milliseconds - staying_since >= stay_limit_milliseconds) launcher_end_process(0);
    return;
  }

  if (global_lock_fd < 0 && !updater_lock_unavailable) {
    // Taken: the thread has started. Unavailable: the boot goes on without
    // an update. Held by another launcher: wait for it, up to 3 seconds.
    if (try_lock_and_start_updater(1) != 0 || elapsed_milliseconds <= 3000) return;
    if (zarn_client_debug_log_level > log_level_errors) {
      zarn_client_debug_log_function("\n");
      zarn_client_debug_log_function("Sorry, it looks like there's another version of the launcher downloading\n");
      zarn_client_debug_log_function("updates right now.  Please try again when it's finished.\n");
      zarn_client_debug_log_function("\n");
    }
    launcher_end_process(0);
  }

  // The check of the installed files normally ends within the boot's wait;
  // only a longer one is worth a status line.
  if (elapsed_milliseconds > 1000 && !checking_status_shown && launcher_events.check.running()) {
    checking_status_shown = 1;
    display_keyboard_handler_message();
  }
  // What went wrong with the update is said before the installed game starts.
  if (downloader_finished == 1 && notice_shown_at < 0 && launcher_events.notice.problem) {
    notice_shown_at = elapsed_milliseconds;
    notice_starts_a_game = launcher_has_boot_candidates();
    display_keyboard_handler_message();
  }
  if (!launcher_boot_may_start(elapsed_milliseconds, downloader_finished, keyboard_mode_flag, notice_shown_at)) return;
  tick_timer.Stop();
  launcher_boot(GetParent());
  stay_until_dismissed();
}

void launcher_mw::generate_sorted_executable_list() { fill_executable_name_list(); }

int launcher_boot_may_start(int elapsed_ms, int updater_finished, int keyboard_mode, int notice_shown_at) {
  if (elapsed_ms <= 1000 || !updater_finished || keyboard_mode == 1) return 0;
  return notice_shown_at < 0 || elapsed_ms - notice_shown_at >= launcher_mw::notice_milliseconds;
}

void launcher_mw::stay_until_dismissed() {
  Buffer message;
  if (launcher_notice_line(launcher_events.notice, 0, &message)) message.append("\n");
  const char *log = zarn_client_get_debug_logfile_name();
  launcher_append_player_text(&message, player_nothing_can_start, log ? log : "-");
  message.append("\n");
  launcher_append_player_text(&message, player_close_hint, nullptr);
  // The two text lines become one area of three lines; the bar has nothing
  // more to show.
  hint_text->Hide();
  download_progress_bar->Hide();
  status_text->SetSize(10, 232, 460, 64);
  status_text->SetForegroundColour(wxColour(255, 255, 255));
  status_text->SetLabel(wxString::FromUTF8(message.text()));
  status_text->Wrap(460);
  staying_since = elapsed_milliseconds;
  tick_timer.Start(tick_milliseconds, wxTIMER_CONTINUOUS);
  SetFocus();
}

int launcher_mw::try_lock_and_start_updater(int late_start) {
  int lock = launcher_try_updater_lock();
  if (lock <= 0) return lock;
  if (late_start && zarn_client_debug_log_level > log_level_more)
    zarn_client_debug_log_function("OnTimer(), late start of updater thread.\n");
  start_executable_updater_thread();
  return lock;
}

void launcher_mw::start_executable_updater_thread() {
  downloader_finished = 0;
  checking_status_shown = 0;
  notice_shown_at = -1;
  if (!zarn_thread_create("executable updater", executable_updater_thread, &launcher_update_job)) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Launcher failed to spawn download thread, aborting.\n");
    launcher_end_process(1);
  }
  download_thread_started = 1;
  display_keyboard_handler_message();
}

int executable_updater_thread(void *job) {
  // A manifest that could not be saved (a full disk) leaves the last saved
  // one and its builds whole: the boot starts what it lists, after the line.
  launcher_run_update_job(*static_cast<const zarn_update_job *>(job));
  zarn_release_file_lock(global_lock_fd);
  downloader_finished = 1;
  return 0;
}

void launcher_mw::display_keyboard_handler_message() {
  hint_text->SetForegroundColour(wxColour(255, 255, 255));
  status_text->SetForegroundColour(wxColour(255, 255, 255));
  int beta = config_get_beta_test_enable();
  if (keyboard_mode_flag == 1) {
    Buffer hint;
    hint.append("Launcher Version: ");
    hint.append(launcher_version);
    if (beta) hint.append(" - beta test mode enabled");
    hint_text->SetLabel(wxString::FromUTF8(hint.text()));
    status_text->SetLabel(beta ? "Press 'escape' to continue, 'b' to leave BETA TEST mode."
                               : "Press 'escape' to continue, 'b' to enter BETA TEST mode.");
    return;
  }
  if (launcher_events.play_now_offered && !launcher_events.play_now_chosen)
    hint_text->SetLabel("Press Return to play the installed game now.");
  else
    hint_text->SetLabel(beta ? "(beta test mode - press 'escape' for options)" : "(press 'escape' for options)");
  double percent = download_progress_bar->progress_percent;
  Buffer notice;
  if (notice_shown_at >= 0 && launcher_notice_line(launcher_events.notice, notice_starts_a_game, &notice)) {
    status_text->SetLabel(wxString::FromUTF8(notice.text()));
  } else if (checking_status_shown && launcher_events.check.running()) {
    status_text->SetLabel("Checking installed files...");
  } else if (percent > 0) {
    char scratch[1024];
    snprintf(scratch, sizeof scratch, "Downloading - %.1f%%", percent);
    status_text->SetLabel(scratch);
  } else if (download_thread_started.load() == 1) {
    status_text->SetLabel("Checking for updates...");
  } else {
    status_text->SetLabel("");
  }
}

void launcher_mw::KeyDownEvent(wxKeyEvent &event) {
  // The window that stays when nothing could start closes on any key.
  if (staying_since >= 0) launcher_end_process(0);
  switch (event.GetKeyCode()) {
    case 'Q':
      // The updater thread may be downloading: end without running destructors.
      launcher_end_process(0);
    case 'B':
      toggle_beta_mode();
      break;
    case WXK_ESCAPE:
      toggle_keyboard_mode();
      break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // A download goes on while the installed game waits: it stops, and
      // the boot follows once the updater thread has ended.
      if (launcher_events.play_now_offered) {
        launcher_events.play_now_chosen = 1;
        display_keyboard_handler_message();
      }
      break;
    default:
      break;
  }
  event.Skip();
}

void launcher_mw::toggle_keyboard_mode() {
  keyboard_mode_flag = !keyboard_mode_flag;
  display_keyboard_handler_message();
}

void launcher_mw::toggle_beta_mode() {
  config_set_beta_test_enable(!config_get_beta_test_enable());
  display_keyboard_handler_message();
  // Only once the last update has finished, so that one thread runs at most.
  if (downloader_finished == 1) try_lock_and_start_updater(1);
}

void launcher_mw::update_download_progress_bar(double percent) {
  download_progress_bar->set_progress_percent_nodisplay(percent);
  // The event names the never-started progress timer only to carry id 2;
  // AddPendingEvent queues a copy under the toolkit's own lock.
  wxTimerEvent event(progress_event_timer);
  event.SetEventObject(this);
  AddPendingEvent(event);
}

void launcher_mw::progress_update_handler(wxTimerEvent &) {
  download_progress_bar->display();
  display_keyboard_handler_message();
}

void launcher_mw::resize(int) { repaint(); }

void launcher_mw::repaint_dc(zarn_bitmap &target) {
  if (splash_screen_bitmap) target.DrawBitmapUseAlpha(*splash_screen_bitmap, 0, 0);
}
