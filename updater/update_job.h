// One update run as one value in and one interface out. The job says where
// updates come from and what makes them trustworthy (the settings), where
// they sit on the server, the three local paths and how much to say; the
// events receive everything the run tells: every status line, the download
// progress, the question of the beta setting, and the end of a run that got
// as far as its selection step. The run knows nothing of windows: whoever
// starts it decides what the events do with what they hear.
//
// Ownership and threads: the caller owns the job, its texts and its events,
// and keeps them alive for the run. The run only reads the job, and calls the
// events on its own thread (the updater thread), one call at a time.
#pragma once

#include "updater/update_settings.h"

class kvu_file_manifest_entry;
class zarn_release_controls;
class zarn_file_updater;
struct zarn_fetch_plan;

// What a run that reached its selection step leaves for a last look at the
// installed builds, valid only during the call: the run's file updater (its
// local manifest current), the server's records (linked by next), and the
// run's fetch plan with the server that delivered the list, so that a build
// can be downloaded again as the run would (zarn_file_updater::update).
struct zarn_update_finish {
  zarn_file_updater *updater;
  const kvu_file_manifest_entry *listed;
  const zarn_fetch_plan *plan;
  int list_server;
  // The signed list's rollouts and pulled builds; null for an unsigned list.
  const zarn_release_controls *controls;
};

// Why a run did not bring in what it set out to, told once as it happens,
// besides the status lines that say it in full.
enum zarn_update_problem {
  zarn_problem_no_server = 1,        // no update server is set
  zarn_problem_unreachable = 2,      // no server delivered the list
  zarn_problem_list_refused = 3,     // the list failed a check; detail: the reason ("unknown key")
  zarn_problem_download_failed = 4,  // a chosen build could not be brought in; detail: why
  zarn_problem_disk_full = 5,        // the disk had no room for a build
  // A setting or a local file the update needs cannot be used; detail:
  // which, in plain words ("the update trust file cannot be read").
  zarn_problem_cannot_update = 6,
  // Why no server delivered the list, told instead of zarn_problem_unreachable
  // when the last server's failure says more. The proxy by its host and port
  // (never its credentials):
  zarn_problem_proxy_unreachable = 7,  // the proxy did not answer; detail: the proxy
  zarn_problem_proxy_refused = 8,      // the proxy refused the connection; detail: the proxy
  zarn_problem_proxy_password = 9,     // the proxy asks for credentials (407); detail: the proxy
  zarn_problem_certificate = 10,       // the server's certificate was refused; detail: why
  zarn_problem_name_not_found = 11,    // the server's name has no address; detail: the name
  // The server answered with another status; detail: the status and its
  // standard phrase ("403 Forbidden").
  zarn_problem_server_answer = 12,
  zarn_problem_no_answer_in_time = 13,  // the time for the list ran out
  // The signed list pulls every build it names.
  zarn_problem_all_withdrawn = 14
};

// A problem with its detail, as a value: what a failed transfer leaves for
// the player.
struct zarn_transfer_problem {
  int problem;  // a zarn_update_problem, or 0 for none
  int status;   // the server's status for zarn_problem_server_answer, else 0
  char detail[320];  // more than a host name and port
};

// One transfer of a build in progress: the build, whether a delta for it
// comes, and that transfer's own bytes.
struct zarn_transfer_progress {
  const char *name;
  int delta;
  long long received;
  long long total;  // -1 when the server did not say
};

class zarn_update_events {
 public:
  virtual ~zarn_update_events() {}
  // A status line, without its line end.
  virtual void status(const char *line) = 0;
  // Text that does not end a line (the dots that show a transfer going on).
  virtual void status_text(const char *text) = 0;
  // The part of the downloads done, 0 to 100.
  virtual void progress(double percent) { (void)percent; }
  // The transfer in hand, after each piece of it (before the progress call
  // of the same piece).
  virtual void transfer(const zarn_transfer_progress &progress) { (void)progress; }
  // A zarn_update_problem with its detail (may be empty, never null).
  virtual void problem(int problem, const char *detail) {
    (void)problem;
    (void)detail;
  }
  // The beta test setting, read when the run chooses what to download.
  virtual int beta_test_enabled() { return 0; }
  // The run reached its selection step and is about to return.
  virtual void finished(const zarn_update_finish &finish) { (void)finish; }
  // With a build installed, a transfer goes on past the installed game's
  // wait (its rate lets it end in time): 1 as it goes on, 0 when it ended.
  // Meanwhile the player may choose to play the installed game at once.
  virtual void installed_game_waiting(int waiting) { (void)waiting; }
  // Asked while a transfer goes on: 1 when the player chose to play the
  // installed game now. The transfer then stops (a whole build's partial
  // file is kept for the next start), no other one starts, and the run ends.
  virtual int play_installed_now() { return 0; }
};

// Status lines and text to standard output, each flushed at once; nothing
// else is heard.
class zarn_stdout_update_events : public zarn_update_events {
 public:
  void status(const char *line) override;
  void status_text(const char *text) override;
};

// How long the network may hold a run, as values (milliseconds; 0: no bound
// of that kind). The defaults let a player with a build installed play
// within 15 s of the start, whatever the network does, while a slow but
// steady download still completes.
struct zarn_update_bounds {
  // The signature and the list, over every server together.
  int list_phase_ms;
  // Each connection to a server: every address (Happy Eyeballs), and as
  // long again for a proxy's answer and for the TLS handshake.
  int connect_budget_ms;
  // A build or delta transfer whose average stays below minimum_rate bytes
  // per second over rate_window_ms stops (its partial file is kept).
  int minimum_rate;
  int rate_window_ms;
  // With a build installed: this long after the run's start no new transfer
  // starts, every connection a transfer opens must stand by then, and one
  // below the minimum rate stops at once.
  int installed_wait_ms;
  // With a build installed: a transfer goes on past installed_wait_ms only
  // while its measured rate would end it within this much more.
  int installed_overtime_ms;
};

// 8 s for the list, 3 s per connection, 1 KiB/s over 30 s, 9 s for an
// installed game to wait, then at most 3 min more for a transfer whose rate
// shows it ends by then.
zarn_update_bounds zarn_default_update_bounds();

struct zarn_update_job {
  zarn_update_settings settings;
  // On the server (updater/update_layout.h): the root path and the list name.
  const char *root_path;
  const char *list_name;
  // Local: the manifest "update_manifest.lst", the folder of the managed
  // files ("executables") and the temporary download file ("download.tmp").
  const char *local_manifest_path;
  const char *destination_directory;
  const char *temporary_path;
  // The crash-detect file ("bootname.txt"); the build it names as the run
  // starts is kept when old builds are removed. Null or empty: none.
  const char *crash_detect_path;
  // The installation's id (updater/install_id.h): which staged rollouts of a
  // signed list this installation is in. Null or empty: none below 100 %.
  const char *install_id;
  // Non-zero: the run and its file updater print more (dots instead of
  // percentage lines, and why each record was or was not chosen).
  int verbose;
  zarn_update_events *events;
  zarn_update_bounds bounds;
};
