#include "launcher/launcher_update.h"

#include <cstdio>
#include <cstring>

#include "launcher/launcher_config.h"
#include "launcher/launcher_state.h"
#include "launcher/player_messages.h"
#include "net/net_socket.h"
#include "platform/debug_log.h"
#include "platform/file_system.h"
#include "updater/install_id.h"
#include "updater/update_layout.h"
#include "updater/update_run.h"
#include "util/buffer.h"

zarn_update_job launcher_update_job = {};
launcher_update_events launcher_events;

namespace {
// The texts the job points to, kept for the process.
Buffer trust_path;
char install_id[zarn_install_id_digits + 1];
}  // namespace

void launcher_update_events::progress(double percent) {
  last_percent = percent;
  if (view) view->show_progress(percent);
}

void launcher_update_events::transfer(const zarn_transfer_progress &progress) {
  const char *name = progress.name ? progress.name : "";
  // A new transfer (another build, or the whole build after its delta failed)
  // starts its own speed.
  if (progress.received == 0 || progress.delta != download.delta || strcmp(name, download.name) != 0) meter.reset();
  snprintf(download.name, sizeof download.name, "%s", name);
  download.delta = progress.delta;
  download.received = progress.received;
  download.total = progress.total;
  meter.add(zarn_monotonic_ms(), progress.received);
  download.rate = meter.rate();
  if (view) view->show_download(download);
}

void launcher_update_events::installed_game_waiting(int waiting) {
  play_now_offered = waiting;
  // The same percentage again: the window redraws its lines.
  if (view) view->show_progress(last_percent);
}

int launcher_update_events::play_installed_now() { return play_now_chosen.load(); }

void launcher_update_events::problem(int problem, const char *detail) {
  if (notice.problem) return;  // the first one is what the player needs to know
  if (play_now_chosen) return;
  snprintf(notice.detail, sizeof notice.detail, "%s", detail ? detail : "");
  notice.problem = problem;
}

int launcher_update_events::beta_test_enabled() { return config_get_beta_test_enable(); }

int launcher_notice_line(const launcher_update_notice &notice, int starting, Buffer *line) {
  int reason;
  switch (notice.problem) {
    case zarn_problem_no_server: reason = player_no_server; break;
    case zarn_problem_unreachable: reason = player_server_unreachable; break;
    case zarn_problem_list_refused: reason = player_list_refused; break;
    case zarn_problem_download_failed: reason = player_download_failed; break;
    case zarn_problem_disk_full: reason = player_disk_full; break;
    case zarn_problem_cannot_update: reason = player_cannot_update; break;
    case zarn_problem_proxy_unreachable: reason = player_proxy_unreachable; break;
    case zarn_problem_proxy_refused: reason = player_proxy_refused; break;
    case zarn_problem_proxy_password: reason = player_proxy_password; break;
    case zarn_problem_certificate: reason = player_certificate_refused; break;
    case zarn_problem_name_not_found: reason = player_name_not_found; break;
    case zarn_problem_server_answer:
      reason = notice.detail[0] == '5' ? player_server_trouble : player_request_refused;
      break;
    case zarn_problem_no_answer_in_time: reason = player_no_answer_in_time; break;
    case zarn_problem_all_withdrawn: reason = player_all_withdrawn; break;
    default: return 0;
  }
  return starting ? launcher_append_update_failure_line(line, reason, notice.detail)
                  : launcher_append_player_text(line, reason, notice.detail);
}

void launcher_update_events::finished(const zarn_update_finish &finish) { check.check_after_update_run(finish); }

void launcher_build_update_job(launcher_progress_view *view) {
  launcher_events.view = view;
  launcher_update_job.settings = launcher_update_settings(&trust_path);
  launcher_update_job.root_path = update_layout::root_path;
  launcher_update_job.list_name = update_layout::list_name;
  launcher_update_job.local_manifest_path = manifest_file_name.text();
  launcher_update_job.destination_directory = executable_dest_dir.text();
  launcher_update_job.temporary_path = global_launcher_paths.temporary.text();
  launcher_update_job.crash_detect_path = crash_detect_filename.text();
  // Loaded (or drawn) by each run, under the updater lock: two launchers
  // started together must not draw two ids.
  launcher_update_job.install_id = install_id;
  launcher_update_job.verbose = global_verbose_level;
  launcher_update_job.events = &launcher_events;
  launcher_update_job.bounds = zarn_default_update_bounds();
}

int launcher_run_update_job(const zarn_update_job &job) {
  // Signed mode (update keys configured) also requires a digest of every
  // installed build before it may start.
  launcher_events.notice.problem = 0;
  launcher_events.play_now_offered = 0;
  launcher_events.play_now_chosen = 0;
  launcher_events.last_percent = 0;
  if (job.install_id == install_id) zarn_load_install_id(zarn_client_get_config_directory_path(), install_id);
  launcher_events.check.begin(zarn_update_signed_mode(job.settings), &launcher_events);
  int result = zarn_run_update(job);
  // After a manifest that could not be saved, the check reads the last saved
  // one from the disk, as after a run that stopped early.
  launcher_events.check.finish();
  return result;
}

int launcher_try_updater_lock() {
  int error_number = 0;
  zarn_file_lock_result result =
      zarn_try_get_file_lock_result(global_lock_filename.text(), &global_lock_fd, &error_number);
  if (result != zarn_lock_unavailable) return result == zarn_lock_taken ? 1 : 0;
  updater_lock_unavailable = 1;
  Buffer line;
  line.append("Unable to create the updater lock '");
  line.append(global_lock_filename.text());
  line.append("': ");
  line.append(strerror(error_number));
  line.append(".  Skipping the update, starting the installed client.");
  launcher_events.status(line.text());
  launcher_events.problem(zarn_problem_cannot_update, "the updater lock cannot be created");
  if (zarn_client_debug_log_level > log_level_errors) zarn_client_debug_log_function("%s\n", line.text());
  // No updater thread will check the installed builds, so check them here
  // (no repair without a list) before the boot may start one.
  launcher_events.check.begin(zarn_update_signed_mode(launcher_update_job.settings), &launcher_events);
  launcher_events.check.finish();
  downloader_finished = 1;
  return -1;
}
