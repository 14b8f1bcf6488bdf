// The main window on a real X display: its two text lines in every state, the
// progress hand-over from another thread through the toolkit's event queue,
// and the escape and 'b' keys. Has its own main, which starts the toolkit.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "gui/bitmap.h"
#include "gui/progress_bar.h"
#include "gui/text_layout.h"
#include "gui/text_render.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_update.h"
#include "launcher/player_messages.h"
#include "platform/debug_log.h"
#include "tests/gui/screen_grab.h"
#include "launcher/verified_boot.h"
#include "tests/launcher/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/updater/update_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/toolkit_start.h"
#include "updater/file_updater.h"
#include "updater/release_control.h"
#include "updater/update_layout.h"
#include "updater/update_run.h"

namespace {

class launcher_window : public ::testing::Test {
 protected:
  void SetUp() override {
    // A lock "held" and an update "running": the timer then leaves
    // everything alone.
    global_lock_fd = 1000;
    downloader_finished = 0;
    download_thread_started = 0;
    beta_test_enable = 0;
    frame = new launcher_frame("Ostrand Launcher", wxDefaultPosition, wxSize(480, 300));
    frame->Show(true);
    mw = &frame->mw;
  }
  void TearDown() override {
    frame->Destroy();
    wxTheApp->ProcessIdle();
  }

  // Dispatches queued events until the condition holds (at most ~2 s).
  bool pump_until(const std::function<bool()> &condition) {
    for (int i = 0; i < 200; i++) {
      wxTheApp->ProcessPendingEvents();
      if (condition()) return true;
      wxMilliSleep(10);
    }
    return false;
  }

  launcher_frame *frame = nullptr;
  launcher_mw *mw = nullptr;
};

TEST_F(launcher_window, texts_follow_the_state) {
  EXPECT_EQ("Ostrand Launcher", mw->hint_line());  // before the first refresh
  EXPECT_EQ("Ostrand Launcher", mw->status_line());

  struct scenario {
    int options_view, beta;
    double percent;
    char thread_started;
    const char *hint, *status;
  };
  const scenario scenarios[] = {
      {0, 0, 0, 0, "(press 'escape' for options)", ""},
      {0, 0, 0, 1, "(press 'escape' for options)", "Checking for updates..."},
      {0, 1, 42.5, 1, "(beta test mode - press 'escape' for options)", "Downloading - 42.5%"},
      {0, 0, 100, 1, "(press 'escape' for options)", "Downloading - 100.0%"},
      {1, 0, 42.5, 1, "Launcher Version: 1.096-mst-alpha1",
       "Press 'escape' to continue, 'b' to enter BETA TEST mode."},
      {1, 2, 0, 0, "Launcher Version: 1.096-mst-alpha1 - beta test mode enabled",
       "Press 'escape' to continue, 'b' to leave BETA TEST mode."},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.status);
    if (mw->keyboard_mode() != s.options_view) mw->toggle_keyboard_mode();
    beta_test_enable = s.beta;
    mw->progress_bar()->set_progress_percent_nodisplay(s.percent);
    download_thread_started = s.thread_started;
    mw->display_keyboard_handler_message();
    EXPECT_EQ(s.hint, mw->hint_line());
    EXPECT_EQ(s.status, mw->status_line());
  }
}

TEST_F(launcher_window, progress_from_another_thread_arrives_through_the_event_queue) {
  download_thread_started = 1;
  mw->display_keyboard_handler_message();
  std::thread updater([this] { mw->update_download_progress_bar(37.5); });
  updater.join();
  // Stored at once, shown only once the GUI thread handles the event.
  EXPECT_EQ(37.5, mw->progress_bar()->progress_percent.load());
  EXPECT_EQ("Checking for updates...", mw->status_line());
  EXPECT_TRUE(pump_until([&] { return mw->status_line() == "Downloading - 37.5%"; })) << mw->status_line();
}

TEST_F(launcher_window, escape_and_b_keys) {
  download_thread_started = 1;
  mw->display_keyboard_handler_message();

  wxKeyEvent escape(wxEVT_KEY_DOWN);
  escape.m_keyCode = WXK_ESCAPE;
  mw->KeyDownEvent(escape);
  EXPECT_TRUE(escape.GetSkipped());
  EXPECT_EQ(1, mw->keyboard_mode());
  EXPECT_EQ("Launcher Version: 1.096-mst-alpha1", mw->hint_line());

  // While the update runs, 'b' only flips (and would save) the setting.
  wxKeyEvent b(wxEVT_KEY_DOWN);
  b.m_keyCode = 'B';
  mw->KeyDownEvent(b);
  EXPECT_TRUE(b.GetSkipped());
  EXPECT_EQ(1, config_get_beta_test_enable());
  EXPECT_EQ("Launcher Version: 1.096-mst-alpha1 - beta test mode enabled", mw->hint_line());
  EXPECT_EQ(1000, global_lock_fd);  // no new lock attempt, so no second updater

  wxKeyEvent other(wxEVT_KEY_DOWN);
  other.m_keyCode = 'X';
  mw->KeyDownEvent(other);
  EXPECT_TRUE(other.GetSkipped());
  EXPECT_EQ(1, mw->keyboard_mode());

  mw->KeyDownEvent(escape);
  EXPECT_EQ(0, mw->keyboard_mode());
  EXPECT_EQ("(beta test mode - press 'escape' for options)", mw->hint_line());
  EXPECT_EQ("Checking for updates...", mw->status_line());
}

// A download that goes on past the installed game's wait: the window offers
// the installed game, and Return takes the offer for the updater thread;
// before the offer (and after it ended) Return does nothing.
TEST_F(launcher_window, return_plays_the_installed_game_while_a_download_outlasts_its_wait) {
  download_thread_started = 1;
  launcher_events.play_now_offered = 0;
  launcher_events.play_now_chosen = 0;
  wxKeyEvent enter(wxEVT_KEY_DOWN);
  enter.m_keyCode = WXK_RETURN;
  mw->KeyDownEvent(enter);
  EXPECT_EQ(0, launcher_events.play_installed_now());

  launcher_events.view = mw;
  std::thread updater([] { launcher_events.installed_game_waiting(1); });
  updater.join();
  EXPECT_TRUE(pump_until([&] { return mw->hint_line() == "Press Return to play the installed game now."; }))
      << mw->hint_line();
  mw->KeyDownEvent(enter);
  EXPECT_TRUE(enter.GetSkipped());
  EXPECT_EQ(1, launcher_events.play_installed_now());
  EXPECT_EQ("(press 'escape' for options)", mw->hint_line());
  launcher_events.installed_game_waiting(0);
  launcher_events.view = nullptr;
  launcher_events.play_now_chosen = 0;
}

// A check of the installed files that outlasts the boot's wait shows its own
// status line, from the first tick past 1000 ms; escape and 'b' still work.
// The build is a sparse file of 1 GiB with a wrong digest, so the check runs
// for a while and then drops its record.
TEST_F(launcher_window, checking_status_after_the_boot_wait) {
  temp_dir dir;
  ASSERT_EQ(0, mkdir((dir / "executables").c_str(), 0700));
  ASSERT_TRUE(write_file(dir / "executables/app_1", ""));
  ASSERT_EQ(0, truncate((dir / "executables/app_1").c_str(), 1LL << 30));
  std::string wrong_digest(64, 'a');
  ASSERT_TRUE(write_file(dir / "executables/update_manifest.lst", wrong_digest + " 1073741824 app_1\n"));
  manifest_file_name.reset();
  manifest_file_name.append((dir / "executables/update_manifest.lst").c_str());
  executable_dest_dir.reset();
  executable_dest_dir.append((dir / "executables").c_str());
  crash_detect_filename.reset();
  crash_detect_filename.append((dir / "bootname.txt").c_str());
  download_thread_started = 1;
  mw->display_keyboard_handler_message();

  std::thread check([] {
    launcher_events.check.begin(0, &launcher_events);
    launcher_events.check.finish();
  });
  for (int i = 0; i < 200 && !launcher_events.check.running(); i++) wxMilliSleep(10);
  ASSERT_TRUE(launcher_events.check.running());
  wxTimer tick_source;
  wxTimerEvent tick(tick_source);
  for (int i = 0; i < 50; i++) mw->OnTimer(tick);  // 1000 ms: within the wait
  EXPECT_EQ("Checking for updates...", mw->status_line());
  mw->OnTimer(tick);
  EXPECT_EQ("Checking installed files...", mw->status_line());

  wxKeyEvent escape(wxEVT_KEY_DOWN);
  escape.m_keyCode = WXK_ESCAPE;
  mw->KeyDownEvent(escape);
  EXPECT_EQ("Press 'escape' to continue, 'b' to enter BETA TEST mode.", mw->status_line());
  wxKeyEvent b(wxEVT_KEY_DOWN);
  b.m_keyCode = 'B';
  mw->KeyDownEvent(b);
  EXPECT_EQ("Press 'escape' to continue, 'b' to leave BETA TEST mode.", mw->status_line());
  mw->KeyDownEvent(escape);
  EXPECT_EQ("Checking installed files...", mw->status_line());

  check.join();
  mw->display_keyboard_handler_message();
  EXPECT_EQ("Checking for updates...", mw->status_line());
  EXPECT_EQ(std::string::npos, read_file(dir / "executables/update_manifest.lst").find("app_1"));
}

TEST(launcher_boot_wait, a_problem_line_is_seen_before_the_boot) {
  struct {
    int elapsed, finished, options, shown_at, may_start;
  } cases[] = {
      {1000, 1, 0, -1, 0},  // the window's own wait
      {1020, 1, 0, -1, 1},  {1020, 0, 0, -1, 0}, {1020, 1, 1, -1, 0},
      {1020, 1, 0, 20, 0},  // the line appeared at 20 ms: 1.5 s from then
      {1519, 1, 0, 20, 0},  {1520, 1, 0, 20, 1}, {5000, 1, 0, 3000, 1}, {4000, 1, 0, 3000, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.may_start, launcher_boot_may_start(c.elapsed, c.finished, c.options, c.shown_at))
        << c.elapsed << " " << c.finished << " " << c.options << " " << c.shown_at;
}

TEST_F(launcher_window, the_update_s_problem_is_the_status_line_before_the_boot) {
  struct {
    int problem;
    const char *detail;
    const char *line;
  } cases[] = {
      {zarn_problem_no_server, "", "Update skipped: no update server is set. Starting the installed game."},
      {zarn_problem_unreachable, "",
       "Update failed: the update server could not be reached. Starting the installed game."},
      {zarn_problem_list_refused, "unknown key",
       "Update failed: the update list was refused (unknown key). Starting the installed game."},
      {zarn_problem_download_failed, "the server answered 404 Not Found",
       "Update failed: a download failed (the server answered 404 Not Found). Starting the installed game."},
      {zarn_problem_disk_full, "", "Update failed: the disk is full. Starting the installed game."},
      {zarn_problem_cannot_update, "the updater lock cannot be created",
       "Update failed: the updater lock cannot be created. Starting the installed game."},
  };
  // An installed game to start after the line (its file and record).
  temp_dir dir;
  ASSERT_EQ(0, mkdir((dir / "executables").c_str(), 0700));
  ASSERT_TRUE(write_file(dir / "executables/app_1", "app"));
  ASSERT_TRUE(write_file(dir / "executables/update_manifest.lst", std::string(64, 'a') + " 3 app_1\n"));
  manifest_file_name.reset();
  manifest_file_name.append((dir / "executables/update_manifest.lst").c_str());
  executable_dest_dir.reset();
  executable_dest_dir.append((dir / "executables").c_str());
  wxTimer tick_source;
  wxTimerEvent tick(tick_source);
  auto line_after_the_wait = [&](int problem, const char *detail) {
    TearDown();
    SetUp();
    launcher_events.notice.problem = 0;
    launcher_events.problem(problem, detail);
    launcher_events.problem(zarn_problem_unreachable, "a later problem is not the one to tell");
    download_thread_started = 1;
    downloader_finished = 1;
    // 74 ticks: past the window's own wait, within the line's 1.5 s.
    for (int i = 0; i < 74; i++) mw->OnTimer(tick);
    return mw->status_line();
  };
  for (const auto &c : cases) EXPECT_EQ(c.line, line_after_the_wait(c.problem, c.detail));
  // The only build is pulled, and still listed (its removal could not be
  // recorded): it will not start, so the line does not promise it.
  {
    zarn_file_updater updater;
    ASSERT_TRUE(updater.set_download_target_directory((dir / "executables").c_str()));
    ASSERT_TRUE(updater.use_local_manifest((dir / "executables/update_manifest.lst").c_str()));
    zarn_release_controls controls;
    ASSERT_EQ(1, controls.read_field("pulled", 6, "app_1", 5));
    launcher_events.check.begin(0, &launcher_events);
    launcher_events.check.check_after_update_run({&updater, nullptr, nullptr, 0, &controls});
    launcher_events.check.finish();
    ASSERT_EQ(build_pulled, launcher_events.check.recorded_state("app_1"));
    EXPECT_EQ("Update failed: the disk is full.", line_after_the_wait(zarn_problem_disk_full, ""));
    launcher_events.check.begin(0, &launcher_events);  // forget it for the cases after
  }
  // Nothing installed: the line does not promise a game.
  ASSERT_EQ(0, unlink((dir / "executables/app_1").c_str()));
  EXPECT_EQ("Update failed: the update server could not be reached.", line_after_the_wait(zarn_problem_unreachable, ""));
  launcher_events.notice.problem = 0;
  downloader_finished = 0;
}

// The download told in full, read from the window while nginx serves the
// build slowly: its name and amounts at once, the speed and the time left
// once two seconds have passed, the speed near the server's rate (100 KiB/s;
// the socket buffers make the first seconds faster). While the
// list is fetched the bar shows its sliding block.
TEST_F(launcher_window, the_download_line_tells_the_build_its_amounts_speed_and_time_left) {
  nginx_server nginx("location /downloads/ { limit_rate 100k; }");
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::string build(600000, 'b');
  const std::string area = std::string(update_layout::root_path + 1) + "/";
  ASSERT_TRUE(nginx.put_file(area + "tamsel_1.100", build));
  ASSERT_TRUE(nginx.put_file(area + update_layout::list_name,
                             compress_text(record_for("tamsel_1.100", build) + "\n", true)));
  temp_dir dir;
  ASSERT_EQ(0, mkdir((dir / "executables").c_str(), 0700));
  const std::string manifest = dir / "executables/update_manifest.lst", exe = dir / "executables",
                    temporary = dir / "executables/download.tmp";
  const std::string server = nginx.host_port();
  launcher_events.view = mw;
  zarn_update_job job = {{server.c_str(), "", "", ""}, update_layout::root_path, update_layout::list_name,
                         manifest.c_str(), exe.c_str(), temporary.c_str(), nullptr, nullptr, 0, &launcher_events,
                         zarn_default_update_bounds()};
  download_thread_started = 1;
  mw->display_keyboard_handler_message();
  EXPECT_EQ("Checking for updates...", mw->status_line());
  EXPECT_EQ(1, mw->progress_bar()->activity());
  std::atomic<int> done{0};
  std::thread updater([&] {
    zarn_run_update(job);
    done = 1;
  });
  std::vector<std::string> seen;
  bool shot = false;
  for (int i = 0; i < 1500 && !done; i++) {
    wxTheApp->ProcessPendingEvents();
    std::string line = mw->status_line().ToStdString();
    if (seen.empty() || seen.back() != line) seen.push_back(line);
    const char *folder = getenv("OSTRAND_SCREENSHOT_DIR");
    if (folder && !shot && line.find(" s left") != std::string::npos) {
      shot = true;
      wxTheApp->Yield(false);
      wxRect area(mw->ClientToScreen(wxPoint(0, 0)), mw->GetSize());
      save_grab_png(grab_screen(area), area.width, area.height, (std::string(folder) + "/download.png").c_str());
    }
    wxMilliSleep(10);
  }
  updater.join();
  launcher_events.view = nullptr;
  std::string first_download, with_speed;
  for (const std::string &line : seen) {
    if (line.rfind("Downloading tamsel_1.100: ", 0) != 0) continue;
    if (first_download.empty()) first_download = line;
    if (line.find(" s left") != std::string::npos) with_speed = line;  // the last, most settled one
  }
  EXPECT_NE(std::string::npos, first_download.find(" of 600 kB")) << first_download;
  EXPECT_EQ(std::string::npos, first_download.find("/s")) << "no speed at first: " << first_download;
  ASSERT_FALSE(with_speed.empty()) << seen.back();
  unsigned done_kb = 0, total_kb = 0, rate_kb = 0, left = 0;
  ASSERT_EQ(4, sscanf(with_speed.c_str(), "Downloading tamsel_1.100: %u of %u kB, %u kB/s, %u s left", &done_kb,
                      &total_kb, &rate_kb, &left))
      << with_speed;
  EXPECT_EQ(600u, total_kb);
  EXPECT_GE(rate_kb, 60u) << with_speed;
  EXPECT_LE(rate_kb, 200u) << with_speed;
  EXPECT_GE(left, 1u);
  EXPECT_LE(left, 8u);
  EXPECT_EQ(build, read_file(exe + "/tamsel_1.100"));
  downloader_finished = 0;
}

// While another launcher holds the updater lock, the window says so instead
// of showing its placeholder; it keeps retrying the lock on every tick. The
// lock is held by a child process (a process's own locks never refuse it).
TEST_F(launcher_window, a_second_launcher_says_another_one_is_updating) {
  temp_dir dir;
  const std::string lock = dir / "lock.tmp";
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    char byte = fd >= 0 && lockf(fd, F_TLOCK, 0) == 0 ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    if (read(release[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  ASSERT_EQ('y', byte);
  global_lock_filename.reset();
  global_lock_filename.append(lock.c_str());
  global_lock_fd = -1;
  EXPECT_EQ("Ostrand Launcher", mw->status_line());
  wxTimer tick_source;
  wxTimerEvent tick(tick_source);
  mw->OnTimer(tick);
  EXPECT_EQ("Another launcher is updating the game.", mw->status_line());
  EXPECT_EQ("(press 'escape' for options)", mw->hint_line());
  for (int i = 0; i < 20; i++) mw->OnTimer(tick);
  EXPECT_EQ("Another launcher is updating the game.", mw->status_line());
  EXPECT_LT(global_lock_fd, 0);
  // The options view shows its own lines meanwhile, and the message comes back.
  mw->toggle_keyboard_mode();
  EXPECT_EQ("Press 'escape' to continue, 'b' to enter BETA TEST mode.", mw->status_line());
  mw->toggle_keyboard_mode();
  EXPECT_EQ("Another launcher is updating the game.", mw->status_line());
  ASSERT_EQ(1, write(release[1], "x", 1));
  int status = 0;
  waitpid(holder, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  global_lock_fd = 1000;
}

// The options view shows its own keys and where the log is; 'l' there opens
// the log's folder with the desktop's opener (a stand-in xdg-open on PATH
// records what it was given).
TEST_F(launcher_window, the_options_view_tells_its_keys_and_opens_the_log_s_folder) {
  temp_dir dir;
  const std::string log = dir / "logs/launcher.log";
  ASSERT_EQ(0, mkdir((dir / "logs").c_str(), 0700));
  zarn_client_set_debug_logfile_name(log.c_str());
  ASSERT_STREQ(log.c_str(), zarn_client_get_debug_logfile_name());
  ASSERT_EQ(0, mkdir((dir / "bin").c_str(), 0700));
  const std::string opener = dir / "bin/xdg-open", opened = dir / "opened.txt";
  ASSERT_TRUE(write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n"));
  ASSERT_EQ(0, chmod(opener.c_str(), 0700));
  const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", ((dir / "bin") + ":" + path).c_str(), 1);

  EXPECT_EQ("", mw->options_lines());
  wxKeyEvent escape(wxEVT_KEY_DOWN);
  escape.m_keyCode = WXK_ESCAPE;
  mw->KeyDownEvent(escape);
  EXPECT_EQ("Press 'r' to retry the update, 'l' to open the log's folder.\nThe launcher's log is at '" + log + "'.",
            mw->options_lines());
  wxKeyEvent l(wxEVT_KEY_DOWN);
  l.m_keyCode = 'L';
  mw->KeyDownEvent(l);
  EXPECT_EQ(dir / "logs", read_file(opened));
  // 'r' while an update runs starts no second one.
  wxKeyEvent r(wxEVT_KEY_DOWN);
  r.m_keyCode = 'R';
  mw->KeyDownEvent(r);
  EXPECT_EQ(1000, global_lock_fd);
  mw->KeyDownEvent(escape);
  EXPECT_EQ("", mw->options_lines());
  setenv("PATH", path.c_str(), 1);
}

// ---- every line read whole ----

// The longest details the lines get: a long home folder's path, a long proxy
// name, a long certificate reason, the largest sizes.
const char long_path[] = "/home/a-player-with-a-rather-long-name/.local/share/Ostrand/logs/ostrand_tamsel_launcher.txt";
const char *long_detail(int reason) {
  switch (reason) {
    case player_nothing_can_start: return long_path;
    case player_proxy_unreachable:
    case player_proxy_refused:
    case player_proxy_password: return "proxy-gateway-01.branch-office.corporate-network.example.com:3128";
    case player_name_not_found: return "updates.eu-central.game-distribution.example-publisher.com";
    case player_certificate_refused:
      return "certificate verify failed: unable to get local issuer certificate (self-signed certificate in chain)";
    case player_request_refused: return "451 Unavailable For Legal Reasons";
    case player_server_trouble: return "505 HTTP Version Not Supported";
    default: return "the server sent less than 1 KiB/s for 30 s and the connection was closed by the peer";
  }
}

// Every text a window shows: each of the table with its longest details,
// alone, as the failure line that promises the game, and in the window that
// stays; the longest download lines; the Part's own lines.
struct shown_text {
  std::string hint, status;
  int staying;
};
std::vector<shown_text> every_window_text() {
  const std::string hint = "(beta test mode - press 'escape' for options)";
  std::vector<shown_text> texts;
  for (int reason = 0; reason < player_reason_count; reason++) {
    const char *details[] = {long_detail(reason), long_detail(reason)};
    Buffer alone, promise, staying;
    launcher_append_player_text_with(&alone, reason, details, 2);
    launcher_append_update_failure_line(&promise, reason, details[0]);
    texts.push_back({hint, alone.text(), 0});
    texts.push_back({hint, promise.text(), 0});
    // The window that stays shows the reason above its own lines.
    staying.append(alone.text());
    staying.append("\n");
    launcher_update_notice none = {0, ""};
    launcher_staying_message(none, long_path, &staying);
    texts.push_back({"", staying.text(), 1});
  }
  for (int delta : {0, 1}) {
    launcher_download_status status = {"tamsel_1.100_beta_build_with_a_long_name", delta, 999900000000LL,
                                       999999999999LL, 999000000};
    Buffer line;
    launcher_append_download_line(status, &line);
    texts.push_back({hint, line.text(), 0});
  }
  // The options view with its keys and the log's place.
  Buffer options;
  options.append("Press 'escape' to continue, 'b' to leave BETA TEST mode.\n");
  launcher_append_player_text(&options, player_options_keys, nullptr);
  options.append("\n");
  launcher_append_player_text(&options, player_log_place, long_path);
  texts.push_back({"Launcher Version: 1.096-mst-alpha1 - beta test mode enabled", options.text(), 0});
  return texts;
}

// Draws the texts alone (black behind) with the window's (0, 0) at (20, 20)
// of a larger canvas, so that a pixel past the window's edge shows, and
// checks every text pixel: inside the window and its text column, above the
// bar (two pixels clear) or, in the window that stays, above the bottom edge.
void expect_text_inside(zarn_glyph_font *font, const shown_text &text) {
  SCOPED_TRACE(text.status);
  const int margin = 20;
  zarn_bitmap canvas(480 + 2 * margin, 300 + 2 * margin);
  canvas.Clear(zarn_color{0, 0, 0});
  int result = launcher_draw_window_text(canvas, margin, margin, font, text.hint.c_str(), text.status.c_str(),
                                         text.staying);
  EXPECT_NE(zarn_layout_cut, result) << "every line fits whole";
  const int bottom = text.staying ? 300 : 278;
  int inked = 0, misplaced = 0;
  zarn_pixel_view view(canvas);
  ASSERT_TRUE(view.pixels);
  for (int y = 0; y < canvas.GetHeight(); y++) {
    const unsigned char *pixel = view.row(y);
    for (int x = 0; x < canvas.GetWidth(); x++, pixel += 4) {
      if (pixel[zarn_green_byte] == 0) continue;
      inked++;
      int wx = x - margin, wy = y - margin;
      if (wx < launcher_text_left || wx >= launcher_text_left + launcher_text_width || wy < launcher_text_top ||
          wy >= bottom)
        misplaced++;
    }
  }
  EXPECT_GT(inked, 100);
  EXPECT_EQ(0, misplaced);
}

TEST(launcher_window_text, every_line_lies_inside_the_window_and_above_the_bar) {
  launcher_frame *frame = new launcher_frame("Ostrand Launcher", wxDefaultPosition, wxSize(480, 300));
  zarn_glyph_font *font = frame->mw.text_font();
  ASSERT_GT(font->line_height(), 8);
  // In English and in every shipped language.
  unsetenv("LANGUAGE");
  launcher_use_catalog_folder(OSTRAND_CATALOG_DIR);
  for (const char *language :
       {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "pt_BR.UTF-8", "ru_RU.UTF-8", "pl_PL.UTF-8"}) {
    SCOPED_TRACE(language);
    ASSERT_EQ(1, launcher_use_language(language));
    for (const shown_text &text : every_window_text()) expect_text_inside(font, text);
  }
  launcher_use_language("C");
  // A path too long for a line keeps its file name, shortened in the middle.
  std::vector<launcher_text_line> lines;
  Buffer nothing;
  launcher_append_player_text(&nothing, player_nothing_can_start, long_path);
  launcher_layout_window_text(font, "", nothing.text(), 1, &lines);
  std::string joined;
  for (const launcher_text_line &line : lines) joined += line.text + " ";
  EXPECT_NE(std::string::npos, joined.find("/ostrand_tamsel_launcher.txt'.")) << joined;
  EXPECT_NE(std::string::npos, joined.find("'/home/")) << joined;
  // To look at: the window that stays, with the longest lines, as a PNG.
  if (const char *folder = getenv("OSTRAND_SCREENSHOT_DIR")) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!splash_screen_bitmap) construct_all_images();
    zarn_bitmap window(480, 300);
    window.DrawBitmapUseAlpha(*splash_screen_bitmap, 0, 0);
    launcher_update_notice notice = {zarn_problem_proxy_password, ""};
    snprintf(notice.detail, sizeof notice.detail, "%s", long_detail(player_proxy_password));
    Buffer text;
    launcher_staying_message(notice, long_path, &text);
    launcher_draw_window_text(window, 0, 0, font, "", text.text(), 1);
    EXPECT_TRUE(window.ConvertToImage().SaveFile(std::string(folder) + "/staying.png", wxBITMAP_TYPE_PNG));
    for (const char *language : {"fr_FR.UTF-8", "ru_RU.UTF-8"}) {
      launcher_use_language(language);
      Buffer translated;
      launcher_staying_message(notice, long_path, &translated);
      window.DrawBitmapUseAlpha(*splash_screen_bitmap, 0, 0);
      launcher_draw_window_text(window, 0, 0, font, "", translated.text(), 1);
      EXPECT_TRUE(window.ConvertToImage().SaveFile(std::string(folder) + "/staying_" + std::string(language, 2) + ".png",
                                                   wxBITMAP_TYPE_PNG));
    }
    launcher_use_language("C");
  }
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

// What reaches the screen: the failure line that promises the game wraps
// above the bar, whose pixels stay the bar's own colours, and the text is
// there. OSTRAND_SCREENSHOT_DIR, when set, receives the window as a PNG.
TEST_F(launcher_window, the_screen_shows_the_wrapped_line_and_a_clean_bar) {
  if (!splash_screen_bitmap) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    construct_all_images();
  }
  temp_dir dir;
  ASSERT_EQ(0, mkdir((dir / "executables").c_str(), 0700));
  ASSERT_TRUE(write_file(dir / "executables/app_1", "app"));
  ASSERT_TRUE(write_file(dir / "executables/update_manifest.lst", std::string(64, 'a') + " 3 app_1\n"));
  manifest_file_name.reset();
  manifest_file_name.append((dir / "executables/update_manifest.lst").c_str());
  executable_dest_dir.reset();
  executable_dest_dir.append((dir / "executables").c_str());
  launcher_events.check.begin(0, &launcher_events);
  launcher_events.notice.problem = 0;
  launcher_events.problem(zarn_problem_unreachable, "");
  download_thread_started = 1;
  downloader_finished = 1;
  wxTimer tick_source;
  wxTimerEvent tick(tick_source);
  for (int i = 0; i < 60; i++) mw->OnTimer(tick);
  ASSERT_EQ("Update failed: the update server could not be reached. Starting the installed game.", mw->status_line());
  mw->progress_bar()->set_progress_percent(30.0);
  frame->Raise();
  const double scale = frame->GetContentScaleFactor();
  auto device = [scale](const wxRect &r) {
    return wxRect(int(r.x * scale), int(r.y * scale), int(r.width * scale), int(r.height * scale));
  };
  wxRect window_area = device(wxRect(mw->ClientToScreen(wxPoint(0, 0)), mw->GetSize()));
  wxRect bar_area = device(wxRect(mw->progress_bar()->ClientToScreen(wxPoint(0, 0)), mw->progress_bar()->GetSize()));
  // Painted once the bar shows only its own colours and the text is there
  // (bounded: a loaded machine paints late).
  std::vector<rgb> shot;
  bool clean = false;
  int bright = 0;
  for (int i = 0; i < 500 && !(clean && bright > 200); i++) {
    wxTheApp->Yield(false);
    wxTheApp->ProcessPendingEvents();
    std::vector<rgb> bar = grab_screen(bar_area);
    clean = !bar.empty();
    for (size_t p = 0; clean && p < bar.size(); p++) {
      int x = int(p % size_t(bar_area.width));
      rgb expected = x < bar_area.width * 3 / 10 ? rgb{128, 128, 128} : rgb{32, 32, 32};
      clean = bar[p] == expected;
    }
    shot = grab_screen(window_area);
    bright = 0;
    for (int y = int(launcher_text_top * scale); y < int(278 * scale) && !shot.empty(); y++)
      for (int x = 0; x < window_area.width; x++) {
        const rgb &p = shot[size_t(y) * size_t(window_area.width) + size_t(x)];
        if (p.red > 200 && p.green > 200 && p.blue > 200) bright++;
      }
    if (!(clean && bright > 200)) wxMilliSleep(10);
  }
  EXPECT_TRUE(clean) << "the bar shows only its own colours";
  EXPECT_GT(bright, 200) << "the text is on the screen";
  ASSERT_EQ(size_t(window_area.width) * size_t(window_area.height), shot.size());
  if (const char *folder = getenv("OSTRAND_SCREENSHOT_DIR")) {
    std::string path = std::string(folder) + (scale > 1 ? "/failure_line_scale2.png" : "/failure_line.png");
    EXPECT_EQ(1, save_grab_png(shot, window_area.width, window_area.height, path.c_str()));
  }
  launcher_events.notice.problem = 0;
  downloader_finished = 0;
}

// The window that stays, in a child process (it ends its process), either
// by a key or by the five-minute limit. One child per test program run: a
// child draws through the X connection it shares with its parent.
void stay_in_child(int by_key) {
  temp_dir dir;
  launcher_events.notice.problem = 0;
  launcher_events.problem(zarn_problem_unreachable, "");
  launcher_frame *frame = new launcher_frame("Ostrand Launcher", wxDefaultPosition, wxSize(480, 300));
  launcher_mw *mw = &frame->mw;
  std::string marks = dir / "marks";
  child_outcome outcome = run_in_child(
      [&] {
        mw->stay_until_dismissed();
        std::string text = mw->status_line().ToStdString();
        FILE *out = fopen(marks.c_str(), "w");
        fprintf(out, "%s\n", text.c_str());
        wxTimer tick_source;
        wxTimerEvent tick(tick_source);
        if (by_key == 2) {
          // 'r': the update runs again (here: no server is set) and, with
          // nothing to start, the window comes back to stay.
          unsetenv("OSTRAND_UPDATE_SERVER");
          manifest_file_name.reset();
          manifest_file_name.append((dir / "update_manifest.lst").c_str());
          executable_dest_dir.reset();
          executable_dest_dir.append(dir.path().c_str());
          crash_detect_filename.reset();
          crash_detect_filename.append((dir / "bootname.txt").c_str());
          global_lock_filename.reset();
          global_lock_filename.append((dir / "lock.tmp").c_str());
          global_lock_fd = -1;
          downloader_finished = 1;
          launcher_build_update_job(mw);
          wxKeyEvent r(wxEVT_KEY_DOWN);
          r.m_keyCode = 'R';
          mw->KeyDownEvent(r);
          fprintf(out, "retrying: %d %s\n", mw->is_staying(), mw->status_line().ToStdString().c_str());
          for (int i = 0; i < 1000 && !mw->is_staying(); i++) {
            wxMilliSleep(10);
            mw->OnTimer(tick);
          }
          fprintf(out, "back: %d\n%s\n", mw->is_staying(), mw->status_line().ToStdString().c_str());
          fclose(out);
          wxKeyEvent key(wxEVT_KEY_DOWN);
          key.m_keyCode = 'X';
          mw->KeyDownEvent(key);
        } else if (by_key) {
          fprintf(out, "before the key\n");
          fclose(out);
          wxKeyEvent key(wxEVT_KEY_DOWN);
          key.m_keyCode = 'X';
          mw->KeyDownEvent(key);
        } else {
          for (int i = 0; i < 14999; i++) mw->OnTimer(tick);  // 20 ms short of five minutes
          fprintf(out, "still there\n");
          fclose(out);
          mw->OnTimer(tick);
        }
        _exit(3);  // neither closed it
      },
      dir / "output.txt", 60000);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(0, outcome.exit_status) << read_file(dir / "output.txt");
  std::string seen = read_file(marks);
  EXPECT_NE(std::string::npos, seen.find("Update failed: the update server could not be reached.\n")) << seen;
  EXPECT_NE(std::string::npos, seen.find("The game cannot be started. The launcher's log is at '")) << seen;
  EXPECT_NE(std::string::npos, seen.find("Press any key to close this window.")) << seen;
  EXPECT_NE(std::string::npos, seen.find("Press 'r' to try the update again.")) << seen;
  if (by_key == 2) {
    EXPECT_NE(std::string::npos, seen.find("retrying: 0 Checking for updates...\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("back: 1\nUpdate skipped: no update server is set.\n")) << seen;
  } else {
    EXPECT_NE(std::string::npos, seen.find(by_key ? "before the key" : "still there")) << seen;
  }
  launcher_events.notice.problem = 0;
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

TEST(launcher_window_stays, says_why_and_closes_on_a_key) { stay_in_child(1); }

TEST(launcher_window_stays, closes_after_five_minutes) { stay_in_child(0); }

TEST(launcher_window_stays, retries_the_update_on_r) { stay_in_child(2); }

}  // namespace

int main(int argc, char **argv) {
  // Listing the tests (done at build time, maybe without a display) needs no
  // toolkit. Looked for before InitGoogleTest, which removes its own flags.
  bool listing = false;
  for (int i = 1; i < argc; i++) listing |= strcmp(argv[i], "--gtest_list_tests") == 0;
  std::vector<char *> original_argv(argv, argv + argc + 1);
  testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  if (!start_toolkit_or_rerun(argc, argv, original_argv.data())) return 1;
  wxTheApp->CallOnInit();
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
