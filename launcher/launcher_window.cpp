/*
 * Runs the launcher's window: a repeating timer takes the updater lock, starts the updater thread,
 * watches for its end and then boots the game, or keeps the window open when nothing could start.
 * The updater thread does not draw; it stores its progress and queues an event, and
 * progress_update_handler shows it on the GUI thread. Key presses change the mode, the beta
 * setting or the offer to play at once. The texts are chosen in display_keyboard_handler_message,
 * compared in set_texts, and laid out again at each repaint.
 */
#include "launcher/launcher_window.h"

#include <wx/settings.h>

#include <cstdio>
#include <cstdlib>

#include "gui/bitmap.h"
#include "gui/progress_bar.h"
#include "gui/text_layout.h"
#include "gui/text_render.h"
#include "launcher/boot.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_update.h"
#include "launcher/player_messages.h"
#include "launcher/verified_boot.h"
#include "platform/debug_log.h"
#include "platform/file_system.h"
#include "platform/process_launch.h"
#include "platform/threads.h"

// The second timer entry is reached through events that show_download and
// update_download_progress_bar queue, not through a running timer.
wxBEGIN_EVENT_TABLE(launcher_mw, zarn_embedded_window)
  EVT_TIMER(launcher_mw::tick_timer_id, launcher_mw::OnTimer)
  EVT_TIMER(launcher_mw::progress_event_id, launcher_mw::progress_update_handler)
  EVT_KEY_DOWN(launcher_mw::KeyDownEvent)
wxEND_EVENT_TABLE()

launcher_mw::launcher_mw(wxWindow *parent, int id, const wxString &title, const wxPoint &position,
                         const wxSize &size, long style)
    : zarn_embedded_window(parent, id, title, position, size, style), tick_timer(this, tick_timer_id),
      progress_event_timer(this, progress_event_id),
      hint_label(title.utf8_str().data()),
      status_label(title.utf8_str().data()),
      font(new zarn_glyph_font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT))),
      told_download{"", 0, 0, -1, -1},
      shown_download{"", 0, 0, -1, -1} {
  SetBackgroundColour(*wxBLACK);

  download_progress_bar = new zarn_progress_bar(this, -1, "Downloader progress bar");
  download_progress_bar->set_bg_color(32, 32, 32);
  download_progress_bar->set_fg_color(128, 128, 128);
  download_progress_bar->SetSize(10, 280, 460, 10);
  download_progress_bar->Show(true);

  keyboard_mode_flag = 0;
  checking_status_shown = 0;
  // Times here are values of elapsed_milliseconds, where 0 is a valid moment, so -1 stands for
  // "not happened".
  notice_shown_at = -1;
  notice_starts_a_game = 0;
  staying_since = -1;
  another_launcher_updating = 0;
  mw_constructor_finished = 1;
  elapsed_milliseconds = 0;
  // Started after the fields above have their values, because OnTimer decides from them.
  tick_timer.Start(tick_milliseconds, wxTIMER_CONTINUOUS);
  SetFocus();
}

launcher_mw::~launcher_mw() {
  // Stopped first, so that no tick reaches a window being taken down. The bar is a child window,
  // which wxWidgets destroys with its parent, so the font is the one object deleted here.
  tick_timer.Stop();
  download_progress_bar->set_activity(0);
  delete font;
}

void launcher_mw::OnTimer(wxTimerEvent &) {
  if (!mw_constructor_finished) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("launcher_mw::OnTimer() - constructor not finished?\n");
    return;
  }
  // Time is counted in ticks, not read from a clock: ticks that come late, or a stopped timer,
  // make it run behind real time.
  elapsed_milliseconds += tick_milliseconds;
  zarn_embedded_window::animation_update(tick_milliseconds);
  // While the window stays open with its message, a tick does nothing but check the limit; the
  // return keeps it from trying the lock or booting again.
  if (staying_since >= 0) {
    if (elapsed_milliseconds - staying_since >= stay_limit_milliseconds) launcher_end_process(0);
    return;
  }

  // When the lock proves unavailable, launcher_try_updater_lock has already set
  // downloader_finished, so this tick returns and a later one passes this block on its way to the
  // boot. While another launcher holds the lock, a tick at exactly 3000 still waits and the first
  // one beyond it ends the process.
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
    // Set before the call, which reads it to choose the status line; it also keeps later ticks
    // from repeating this.
    checking_status_shown = 1;
    display_keyboard_handler_message();
  }
  // The list's fetch has ended without a download: the bar stops its block.
  if (downloader_finished == 1 && download_progress_bar->activity()) display_keyboard_handler_message();
  // What went wrong with the update is said before the installed game starts.
  if (downloader_finished == 1 && notice_shown_at < 0 && launcher_events.notice.problem) {
    // Both values must be in place before the redraw: the time switches the notice on, and the
    // second decides whether the line also says that the installed game is starting.
    notice_shown_at = elapsed_milliseconds;
    notice_starts_a_game = launcher_has_boot_candidates();
    display_keyboard_handler_message();
  }
  if (!launcher_boot_may_start(elapsed_milliseconds, downloader_finished, keyboard_mode_flag, notice_shown_at)) return;
  // Stopped so that no further tick can start a second boot. If launcher_boot returns, nothing
  // took over from the launcher, and the window stays open with an explanation.
  tick_timer.Stop();
  launcher_boot(GetParent());
  stay_until_dismissed();
}

void launcher_mw::generate_sorted_executable_list() { fill_executable_name_list(); }

// Takes its whole state as arguments. At 1000 ms the answer is still 0, and keyboard mode holds
// the boot back for as long as it lasts. A notice shown at 4000 delays the boot until elapsed_ms
// reaches 4000 plus notice_milliseconds.
int launcher_boot_may_start(int elapsed_ms, int updater_finished, int keyboard_mode, int notice_shown_at) {
  if (elapsed_ms <= 1000 || !updater_finished || keyboard_mode == 1) return 0;
  return notice_shown_at < 0 || elapsed_ms - notice_shown_at >= launcher_mw::notice_milliseconds;
}

// Appends to the message without clearing it. The update's problem comes first, if there is one,
// and is asked for with starting 0, since no game is about to start. A missing log name is shown
// as "-".
void launcher_staying_message(const launcher_update_notice &notice, const char *log, Buffer *message) {
  if (launcher_notice_line(notice, 0, message)) message->append("\n");
  launcher_append_player_text(message, player_nothing_can_start, log ? log : "-");
  message->append("\n");
  launcher_append_player_text(message, player_retry_hint, nullptr);
  message->append("\n");
  launcher_append_player_text(message, player_close_hint, nullptr);
}

void launcher_mw::stay_until_dismissed() {
  Buffer message;
  launcher_staying_message(launcher_events.notice, zarn_client_get_debug_logfile_name(), &message);
  // The texts take the bar's place too: it has nothing more to show.
  download_progress_bar->set_activity(0);
  download_progress_bar->Hide();
  // Set before the texts, because drawing reads it to choose the lower text edge that takes in the
  // bar's place.
  staying_since = elapsed_milliseconds;
  set_texts("", message.text());
  // OnTimer stopped the timer before the boot; without this restart the stay limit would not be
  // reached.
  tick_timer.Start(tick_milliseconds, wxTIMER_CONTINUOUS);
  SetFocus();
}

// Returns what launcher_try_updater_lock gave: 1 with the thread started, 0 while another launcher
// holds the lock, -1 when no lock can be had. Callers must know that no updater thread is running.
// The another_launcher_updating flag makes repeated attempts redraw the waiting message once
// instead of at each tick.
int launcher_mw::try_lock_and_start_updater(int late_start) {
  int lock = launcher_try_updater_lock();
  if (lock == 0 && !another_launcher_updating) {
    another_launcher_updating = 1;
    display_keyboard_handler_message();
  }
  if (lock <= 0) return lock;
  another_launcher_updating = 0;
  if (late_start && zarn_client_debug_log_level > log_level_more)
    zarn_client_debug_log_function("OnTimer(), late start of updater thread.\n");
  start_executable_updater_thread();
  return lock;
}

void launcher_mw::start_executable_updater_thread() {
  // Reset before the thread is created. A short run could finish at once, and a reset after that
  // would wipe out its final 1, so the boot would wait forever.
  downloader_finished = 0;
  checking_status_shown = 0;
  notice_shown_at = -1;
  {
    // told_download is shared with the updater thread and needs the mutex; shown_download below
    // belongs to the GUI thread and does not. Clearing both keeps the last run's transfer out of
    // the new status.
    std::lock_guard<std::mutex> hold(download_mutex);
    told_download.name[0] = 0;
  }
  shown_download.name[0] = 0;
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
  // Released before the finish is announced. Once the GUI thread sees 1 it may take the lock again
  // for a new run, and a release after that could drop the new run's lock.
  zarn_release_file_lock(global_lock_fd);
  downloader_finished = 1;
  return 0;
}

// Progress events arrive often and frequently lead to the same words, so equal texts return
// without a repaint.
void launcher_mw::set_texts(const std::string &hint, const std::string &status) {
  if (hint == hint_label && status == status_label) return;
  hint_label = hint;
  status_label = status;
  repaint();
}

// Chooses the texts by rank, the first match winning: keyboard mode, the update's problem, the
// file check, another launcher, a named transfer, a bare percentage, then the search for updates.
// With a named transfer at 40 percent, for instance, the download line is shown and not the
// percentage. Runs on the GUI thread, since it reads shown_download without the mutex.
void launcher_mw::display_keyboard_handler_message() {
  int beta = config_get_beta_test_enable();
  if (keyboard_mode_flag == 1) {
    Buffer hint;
    launcher_append_player_text(&hint, beta ? player_version_beta : player_version, launcher_version);
    Buffer options;
    launcher_append_player_text(&options, player_options_keys, nullptr);
    options.append("\n");
    const char *log = zarn_client_get_debug_logfile_name();
    launcher_append_player_text(&options, player_log_place, log ? log : "-");
    options_label = options.text();
    set_texts(hint.text(), launcher_player_text(beta ? player_leave_beta : player_enter_beta));
    return;
  }
  // Leaving keyboard mode has to empty this, or draw_texts would go on adding the options below
  // the status.
  options_label.clear();
  const char *hint = launcher_events.play_now_offered && !launcher_events.play_now_chosen
                         ? launcher_player_text(player_play_now)
                         : launcher_player_text(beta ? player_options_hint_beta : player_options_hint);
  double percent = download_progress_bar->progress_percent;
  Buffer status;
  int checking_for_updates = 0;
  // The time is tested first, so a problem recorded by a thread still running is not read before
  // OnTimer has seen that thread finish.
  const int notice = notice_shown_at >= 0 && launcher_notice_line(launcher_events.notice, notice_starts_a_game, &status);
  if (notice) {
    // The update's problem is the line, until the boot.
  } else if (checking_status_shown && launcher_events.check.running()) {
    status.append(launcher_player_text(player_checking_files));
  } else if (global_lock_fd < 0 && another_launcher_updating) {
    launcher_append_player_text(&status, player_another_launcher, nullptr);
  } else if (shown_download.name[0]) {
    launcher_append_download_line(shown_download, &status);
  } else if (percent > 0) {
    Buffer number;
    launcher_append_decimal(&number, percent, 1);
    number.append("%");
    launcher_append_player_text(&status, player_downloading_percent, number.text());
  } else if (download_thread_started.load() == 1) {
    status.append(launcher_player_text(player_checking_updates));
    // Set in this last branch alone, so the moving block ends as soon as a transfer, a percentage
    // or a notice takes the line, or when the run is over.
    checking_for_updates = downloader_finished == 0;
  }
  // The amount of work is not known while the list is fetched: the bar
  // shows that something goes on.
  download_progress_bar->set_activity(checking_for_updates);
  set_texts(hint, status.text());
}

void launcher_mw::retry_update() {
  if (downloader_finished != 1) return;  // one updater thread at a time
  if (staying_since >= 0) {
    // Cleared before the new attempt, so that ticks and keys take their normal path again.
    staying_since = -1;
    download_progress_bar->Show(true);
  }
  try_lock_and_start_updater(1);
}

void launcher_mw::open_log_folder() {
  const char *log = zarn_client_get_debug_logfile_name();
  if (!log) return;
  std::string folder(log);
  size_t slash = folder.rfind('/');
  // The file name is cut off: "/a/b.log" gives "/a", "/b.log" gives "/" and a bare "b.log" gives
  // ".". The root needs its own case because cutting at position 0 would leave an empty string.
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  zarn_http_fork(folder.c_str());
}

void launcher_mw::KeyDownEvent(wxKeyEvent &event) {
  // The window that stays when nothing could start retries on 'r' and
  // closes on any other key.
  if (staying_since >= 0) {
    if (event.GetKeyCode() != 'R') launcher_end_process(0);
    retry_update();
    return;
  }
  // R and L act in keyboard mode only, while the keys in the switch work in both modes. Key-down
  // events in wxWidgets report letters as capitals whether or not Shift is held, so testing
  // capitals is enough.
  if (keyboard_mode_flag == 1 && event.GetKeyCode() == 'R') retry_update();
  if (keyboard_mode_flag == 1 && event.GetKeyCode() == 'L') open_log_folder();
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
        // Stored before the redraw, so that the hint drops the offer. The updater thread learns of
        // it through play_installed_now.
        launcher_events.play_now_chosen = 1;
        display_keyboard_handler_message();
      }
      break;
    default:
      break;
  }
  // Lets wxWidgets carry on with its own handling of the key.
  event.Skip();
}

void launcher_mw::toggle_keyboard_mode() {
  keyboard_mode_flag = !keyboard_mode_flag;
  display_keyboard_handler_message();
}

void launcher_mw::toggle_beta_mode() {
  // The negation turns any value that is on into 0, and 0 into 1; the setter then saves the file.
  config_set_beta_test_enable(!config_get_beta_test_enable());
  display_keyboard_handler_message();
  // Only once the last update has finished, so that one thread runs at most.
  if (downloader_finished == 1) try_lock_and_start_updater(1);
}

void launcher_mw::show_progress(double percent) { update_download_progress_bar(percent); }

// Callable from the updater thread: the status is copied under the mutex, and drawing is left to
// the queued event. Several calls may come before the GUI thread gets round to one; it then shows
// the newest status, and the ones between are dropped.
void launcher_mw::show_download(const launcher_download_status &status) {
  {
    std::lock_guard<std::mutex> hold(download_mutex);
    told_download = status;
  }
  wxTimerEvent event(progress_event_timer);
  event.SetEventObject(this);
  AddPendingEvent(event);
}

void launcher_mw::update_download_progress_bar(double percent) {
  // Stores the value without drawing, as this may run on the updater thread and windows may be
  // painted only on the GUI thread.
  download_progress_bar->set_progress_percent_nodisplay(percent);
  // The event names the never-started progress timer only to carry id 2;
  // AddPendingEvent queues a copy under the toolkit's own lock.
  wxTimerEvent event(progress_event_timer);
  event.SetEventObject(this);
  AddPendingEvent(event);
}

// Runs on the GUI thread. It takes its own copy and lets go of the mutex before drawing, so a slow
// repaint does not hold up the download.
void launcher_mw::progress_update_handler(wxTimerEvent &) {
  {
    std::lock_guard<std::mutex> hold(download_mutex);
    shown_download = told_download;
  }
  download_progress_bar->display();
  display_keyboard_handler_message();
}

void launcher_mw::resize(int) { repaint(); }

void launcher_mw::repaint_dc(zarn_bitmap &target) {
  if (splash_screen_bitmap)
    target.DrawBitmapUseAlpha(*splash_screen_bitmap, 0, 0);
  else
    target.Clear(zarn_color{0, 0, 0});
  // Drawn last, so that the text lies over the splash image.
  draw_texts(target, 0, 0);
}

void launcher_mw::draw_texts(zarn_bitmap &target, int x, int y) {
  // The options join the status as further lines of one text, so the layout gives both a single
  // share of the room.
  std::string status = options_label.empty() ? status_label : status_label + "\n" + options_label;
  launcher_draw_window_text(target, x, y, font, hint_label.c_str(), status.c_str(), staying_since >= 0);
}

// The layout works from the window's corner, and x and y shift the result on the target. The
// layout's result is passed on, so a caller can tell when text was cut.
int launcher_draw_window_text(zarn_bitmap &target, int x, int y, zarn_glyph_font *font, const char *hint,
                              const char *status, int staying) {
  std::vector<launcher_text_line> lines;
  int result = launcher_layout_window_text(font, hint, status, staying, &lines);
  const zarn_color white = {255, 255, 255};
  for (const launcher_text_line &line : lines)
    target.RenderTextUtf8Transparent(font, line.text.c_str(), x + line.x, y + line.y, white);
  return result;
}

int launcher_layout_window_text(zarn_glyph_font *font, const char *hint, const char *status, int staying,
                                std::vector<launcher_text_line> *lines) {
  lines->clear();
  const int height = font->line_height();
  // Guards the division below against a font that reports no height.
  if (height < 1) return zarn_layout_cut;
  const int bottom = staying ? launcher_staying_text_bottom : launcher_text_bottom;
  int room = (bottom - launcher_text_top) / height;
  std::vector<std::string> hint_lines, status_lines;
  if (hint && *hint) {
    zarn_layout_text(hint, launcher_text_width, 1, zarn_glyph_font::measure, font, &hint_lines);
    room -= 1;
  }
  int result = zarn_layout_text(status, launcher_text_width, room, zarn_glyph_font::measure, font, &status_lines);
  // An empty status must take up no line, whatever the layout gave for it, or the hint would sit
  // too high.
  if (!status || !*status) status_lines.clear();
  int y = bottom - height * int(hint_lines.size() + status_lines.size());
  // The hint goes first and the status follows directly below, with y carried over from one group
  // to the next.
  for (const std::vector<std::string> *group : {&hint_lines, &status_lines})
    for (const std::string &text : *group) {
      lines->push_back({launcher_text_left, y, text});
      y += height;
    }
  return result;
}
