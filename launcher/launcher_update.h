// The launcher's side of the update: the one job it hands every updater
// thread, built once at start-up from the update settings and the paths in
// the configuration directory, and the events that carry what a run tells:
// status lines to standard output, progress to the main window, the beta
// setting from launcher.cfg, and the end of a run to the check of the
// installed builds (launcher/verified_boot.h), whose outcomes the boot reads.
//
// Ownership and threads: both objects are process-wide, set up on the GUI
// thread by launcher_build_update_job before the first updater thread starts
// and not changed afterwards, except for what the running updater thread
// records in the check (read by the GUI thread once downloader_finished is 1)
// and the progress it hands to the window through the toolkit's thread-safe
// event queue.
#pragma once

#include <atomic>

#include "launcher/download_line.h"
#include "launcher/progress_view.h"
#include "launcher/verified_boot.h"
#include "updater/update_job.h"

class Buffer;

// Why the last update did not bring in what it set out to, for the player:
// the first problem a run told (updater/update_job.h), kept until the next
// run begins. Written by the updater thread, read by the GUI thread once
// downloader_finished is 1.
struct launcher_update_notice {
  int problem;  // a zarn_update_problem, or 0 for none
  char detail[320];
};

// The line a player reads for a problem: launcher/player_messages' text for
// it, followed by " Starting the installed game." when starting is 1. 1 with
// the line, 0 for no problem.
int launcher_notice_line(const launcher_update_notice &notice, int starting, Buffer *line);

// Status lines go to standard output, as the plain run's do.
class launcher_update_events : public zarn_stdout_update_events {
 public:
  // Hand the percentage, and the transfer with its speed, to the view (when
  // there is one).
  void progress(double percent) override;
  void transfer(const zarn_transfer_progress &progress) override;
  // Keeps the first problem of the run in notice.
  void problem(int problem, const char *detail) override;
  int beta_test_enabled() override;
  // Checks the installed builds with the run's updater at hand for repairs.
  void finished(const zarn_update_finish &finish) override;
  // The offer to play the installed game at once, while a transfer goes on
  // past its wait: kept in play_now_offered and shown by the window.
  void installed_game_waiting(int waiting) override;
  // 1 once the player took the offer (the window sets play_now_chosen).
  int play_installed_now() override;

  // What shows the progress (the window), or null.
  launcher_progress_view *view = nullptr;
  // The speed of the transfer in hand (updater thread).
  launcher_rate_meter meter;
  launcher_download_status download = {"", 0, 0, -1, -1};
  launcher_installed_check check;
  launcher_update_notice notice = {0, ""};
  // Set by the updater thread, read by the GUI thread: the offer stands.
  std::atomic<int> play_now_offered{0};
  // Set by the GUI thread (Return while the offer stands), read by the
  // updater thread. A problem told after it is not the player's to read:
  // the player chose to stop the download.
  std::atomic<int> play_now_chosen{0};
  double last_percent = 0;  // updater thread only
};

extern zarn_update_job launcher_update_job;
extern launcher_update_events launcher_events;

// Builds the job (settings in force, the server layout, the paths of
// launcher_paths: the local manifest, the executables folder, the temporary
// download file and bootname.txt, the place of the installation's id, which each run loads or
// draws under the updater lock, the -v verbosity) with launcher_events as its events, showing progress in
// view (null: none). GUI thread, after the configuration directory and the
// command line.
void launcher_build_update_job(launcher_progress_view *view);

// Tries the updater lock on global_lock_filename (GUI thread, while no updater
// thread runs) and stores the result in global_lock_fd: 1 taken, 0 held by
// another launcher, -1 unavailable here. An unavailable lock logs and prints
// its reason, checks the installed builds (no updater thread will), and sets
// updater_lock_unavailable and downloader_finished, so the boot goes on with
// what is installed.
int launcher_try_updater_lock();

// Runs the job once on the calling (updater) thread, with the check of the
// installed builds before the boot: begins the check, runs the update,
// finishes the check. Returns the run's result (updater/update_run.h).
int launcher_run_update_job(const zarn_update_job &job);
