#include "updater/update_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "updater/build_cleanup.h"
#include "updater/crash_detect_file.h"
#include "updater/download_choice.h"
#include "updater/fetch_plan.h"
#include "updater/file_digest.h"
#include "updater/file_updater.h"
#include "updater/list_signature.h"
#include "updater/manifest_names.h"
#include "updater/release_control.h"
#include "updater/remote_manifest.h"
#include "updater/signed_list_fetch.h"
#include "updater/update_layout.h"
#include "updater/update_mirrors.h"
#include "updater/update_trust.h"
#include "util/buffer.h"

int global_verbose_level = 0;

zarn_update_bounds zarn_default_update_bounds() {
  zarn_update_bounds bounds;
  bounds.list_phase_ms = 8000;
  bounds.connect_budget_ms = 3000;
  bounds.minimum_rate = 1024;
  bounds.rate_window_ms = 30000;
  bounds.installed_wait_ms = 9000;
  bounds.installed_overtime_ms = 180000;
  return bounds;
}

void zarn_stdout_update_events::status(const char *line) {
  puts(line);
  fflush(stdout);
}

void zarn_stdout_update_events::status_text(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

namespace {

// What the steps of one run share. The run owns it; the file updater's and
// the list fetch's callbacks get it as their user data.
struct run_state {
  explicit run_state(const zarn_update_job &job)
      : job(job), events(*job.events), started_ms(zarn_monotonic_ms()), connections(mirrors, connection_settings(job)) {}
  static zarn_connection_settings connection_settings(const zarn_update_job &job) {
    zarn_connection_settings settings = zarn_default_connection_settings();
    if (job.bounds.connect_budget_ms > 0) settings.connect_budget_ms = job.bounds.connect_budget_ms;
    return settings;
  }
  // The time on zarn_monotonic_ms() that is this many ms after the start, or
  // 0 (no deadline) for 0.
  long long after_start(int ms) const { return ms > 0 ? started_ms + ms : 0; }
  const zarn_update_job &job;
  zarn_update_events &events;
  const long long started_ms;
  // The servers and one kept connection per server, made on first use: what
  // the run's fetch plan (plan_of) points to.
  zarn_update_mirrors mirrors;
  zarn_mirror_connections connections;
  int signed_mode = 0;
  zarn_minisign_public_key keys[update_layout::key_limit];
  int key_count = 0;
  zarn_update_trust trust;
  const char *trust_path = "";
  http_fetch_remote_manifest_data fetch;
  // What the signed fetch of the list found: its fields, the key, the
  // rollouts and pulled builds (none when unsigned), why a list was refused.
  zarn_signed_list_found found;
  int list_server = -1;
  // The run's file updater once set up (its build in hand, for the progress).
  zarn_file_updater *updater = nullptr;
  // The last second in which a percentage line was printed.
  int last_progress_report_time = 0;
  // The build the crash-detect file names as the run starts, or "".
  char previous_boot_name[1024] = "";
  // Dots printed for the current list fetch: at most one line of them,
  // however many blocks the server sends.
  int list_progress_dots = 0;
};

const int list_progress_dot_limit = 64;

void say(run_state &run, const char *prefix, const char *text, const char *suffix) {
  Buffer line;
  line.append(prefix);
  line.append(text);
  line.append(suffix);
  run.events.status(line.text());
}

// ---- callbacks of the list fetch and the file updater ----

int remote_manifest_download_progress_callback(void *state, int received, int total) {
  run_state &run = *static_cast<run_state *>(state);
  if (received == 0) run.list_progress_dots = 0;
  if (received == total) {
    run.events.status(".");
  } else if (run.list_progress_dots < list_progress_dot_limit) {
    ++run.list_progress_dots;
    run.events.status_text(".");
  }
  return 0;
}

void print_callback(void *state, const char *text) { static_cast<run_state *>(state)->events.status(text); }

void problem_callback(void *state, int problem, const char *detail) {
  static_cast<run_state *>(state)->events.problem(problem, detail);
}

int file_download_progress_callback(void *state, int received, int total) {
  run_state &run = *static_cast<run_state *>(state);
  if (run.updater && run.updater->entry_in_hand) {
    zarn_transfer_progress transfer = {run.updater->entry_in_hand->name, run.updater->delta_in_hand(), received, total};
    run.events.transfer(transfer);
  }
  if (!run.job.verbose) return 0;
  if (received == total)
    run.events.status(".");
  else
    run.events.status_text(".");
  return 0;
}

void update_progress_callback(void *state, double bytes_done, double bytes_total) {
  run_state &run = *static_cast<run_state *>(state);
  double percent = bytes_done * 100.0 / (bytes_total > 0 ? bytes_total : 1);
  run.events.progress(percent);
  int time_now = static_cast<int>(time(nullptr));
  if (time_now != run.last_progress_report_time) {
    if (!run.job.verbose) {
      Buffer line;
      buffer_append_format(&line, "%5.1f%% complete.", percent);
      run.events.status(line.text());
    }
    run.last_progress_report_time = time_now;
  }
}

// A signed list's rollouts and pulls: a build this installation is not in,
// or one that is pulled, counts as not listed.
int offered(const kvu_file_manifest_entry *record, void *state) {
  const run_state &run = *static_cast<const run_state *>(state);
  return run.found.controls.offers(run.job.install_id ? run.job.install_id : "", record->name);
}

// Installed builds that a signed list pulls go from the disk.
int pulled(const char *name, void *state) {
  return static_cast<const run_state *>(state)->found.controls.is_pulled(name);
}

long long size_on_disk(const char *name, void *state) {
  Buffer path;
  kvu_managed_file_path(&path, static_cast<run_state *>(state)->job.destination_directory, name);
  struct stat info;
  return stat(path.text(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// ---- the steps ----

void log_banner(const zarn_update_job &job, const char *servers) {
  if (job.verbose <= 0 || zarn_client_debug_log_level <= log_level_details) return;
  zarn_client_debug_log_function("Filesystem updater -------\n");
  zarn_client_debug_log_function("Server name:       %s\n", servers);
  zarn_client_debug_log_function("Root path:         %s\n", job.root_path);
  zarn_client_debug_log_function("Remote file list:  %s\n", job.list_name);
  zarn_client_debug_log_function("Local manifest:    %s\n", job.local_manifest_path);
  zarn_client_debug_log_function("Destination path:  %s\n", job.destination_directory);
  zarn_client_debug_log_function("Temporary file:    %s\n", job.temporary_path);
}

// A signature counted as missing because the server refused to hand it out
// (403 and the like), not because it has none (404, 410).
int refused_by_the_server(const zarn_signed_list_found &found) {
  return found.refusal == zarn_list_signature_missing && found.problem.problem == zarn_problem_server_answer;
}

// A setting or a local file the run needs cannot be used: the status line,
// and what the player is told.
void stop_unusable(run_state &run, const char *prefix, const char *text, const char *suffix, const char *detail) {
  say(run, prefix, text, suffix);
  run.events.problem(zarn_problem_cannot_update, detail);
}

// The status line stays the signature's; a player whose server refused to
// hand the signature out learns that, which "missing signature" does not say.
void print_signature_failure(run_state &run, int code) {
  say(run, "Update list signature check failed: ", zarn_list_signature_reason(code), ", aborting update.");
  if (refused_by_the_server(run.found))
    run.events.problem(zarn_problem_server_answer, run.found.problem.detail);
  else
    run.events.problem(zarn_problem_list_refused, zarn_list_signature_reason(code));
}

// The servers of the setting: 1, or 0 after the status line of an empty or
// malformed setting.
int read_servers(run_state &run, const char *servers) {
  if (!*zarn_update_setting_choice("", servers)) {
    run.events.status("No update server set, skipping the update.");
    run.events.problem(zarn_problem_no_server, "");
    return 0;
  }
  if (run.mirrors.parse(servers)) return 1;
  stop_unusable(run, "Bad update server setting '", servers, "', aborting update.",
                "the update server setting is not valid");
  return 0;
}

// The transfer hooks: the player's choice to play now, and a transfer that
// goes on while the installed game waits, both through the run's events.
int player_chose_to_play(void *state) { return static_cast<run_state *>(state)->events.play_installed_now(); }

void tell_installed_game_waiting(void *state, int waiting) {
  static_cast<run_state *>(state)->events.installed_game_waiting(waiting);
}

// The run's fetch plan, once the servers are read: the servers with their
// kept connections, the root path, the list phase's deadline, and for the
// build and delta transfers the minimum rate and the installed game's wait
// (the time after which it no longer waits, the overtime a transfer may have
// past it, and the player's way to end that overtime; they count only with a
// build installed, zarn_plan_build_bounds).
zarn_fetch_plan plan_of(run_state &run) {
  zarn_fetch_plan plan = {&run.mirrors, &run.connections, run.job.root_path, zarn_default_transfer_bounds(),
                          zarn_default_transfer_bounds(), zarn_default_idle_limit_ms};
  plan.list_bounds.deadline_ms = run.after_start(run.job.bounds.list_phase_ms);
  zarn_transfer_bounds &build = plan.build_bounds;
  build.minimum_rate = run.job.bounds.minimum_rate;
  build.rate_window_ms = run.job.bounds.rate_window_ms;
  build.slow_deadline_ms = run.after_start(run.job.bounds.installed_wait_ms);
  build.overtime_ms = run.job.bounds.installed_overtime_ms;
  build.cancelled = player_chose_to_play;
  build.overtime = tell_installed_game_waiting;
  build.hook_context = &run;
  return plan;
}

// Signed mode: the keys, then the serials accepted before. A setting that
// cannot be used stops the update; it never falls back to unchecked lists.
int read_keys_and_trust(run_state &run) {
  const zarn_update_settings &settings = run.job.settings;
  run.signed_mode = zarn_update_signed_mode(settings);
  run.trust_path = settings.trust_file_path ? settings.trust_file_path : "";
  if (!run.signed_mode) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Update list signature not checked: no update public key is set.\n");
    return 1;
  }
  run.key_count = zarn_parse_public_key_list(settings.public_keys, run.keys, update_layout::key_limit);
  if (run.key_count <= 0) {
    stop_unusable(run, "", "Bad update public key setting, aborting update.", "", "the update key setting is not valid");
    return 0;
  }
  if (*run.trust_path && run.trust.load(run.trust_path)) return 1;
  stop_unusable(run, "Unable to read update trust file '", run.trust_path, "', aborting update.",
                "the update trust file cannot be read");
  return 0;
}

// One server's list, checked when keys are given: a zarn_signed_list_outcome,
// with run.found.refusal set for a refused list. The whole list phase, over
// every server, ends by one deadline.
int fetch_from(run_state &run, const zarn_fetch_plan &plan, int index, const char *remote_path) {
  const zarn_fetch_attempt attempt = {&plan, index, plan.list_bounds};
  const zarn_server_endpoint &server = zarn_attempt_server(attempt);
  zarn_server_connection *connection = zarn_attempt_connection(attempt);
  // A server's name lookup gets its share of what is left of the phase, so
  // that a name server that never answers cannot keep the later servers
  // (even ones given by address) from their turn. The lookup is the one step
  // with no bound of its own below the phase; a server whose lookup answers
  // in time has the rest of the phase for its list.
  const long long now = zarn_monotonic_ms();
  const long long left = attempt.bounds.deadline_ms - now;
  if (attempt.bounds.deadline_ms > 0 && left > 0) connection->look_up(now + left / (plan.servers->count() - index));
  int outcome;
  if (run.key_count > 0) {
    outcome = zarn_fetch_signed_list(attempt, remote_path, run.keys, run.key_count, time(nullptr), &run.trust,
                                     &run.fetch, &run.found);
  } else {
    outcome = run.fetch.fetch(attempt, remote_path) < 0 ? zarn_signed_list_not_fetched : zarn_signed_list_ok;
    run.found.certificate_failure.reset();
    run.found.certificate_failure.append(run.fetch.certificate_failure.text());
    run.found.failure_line.reset();
    run.found.failure_line.append(run.fetch.failure_line.text());
    run.found.problem = run.fetch.problem;
  }
  if (run.job.verbose) {
    // Which proxy the connection used (or none) and why: the desktop's
    // settings are followed only with libproxy's plugin for them.
    Buffer proxy;
    proxy.append("Proxy for ");
    zarn_server_endpoint_text(server, &proxy);
    proxy.append(": ");
    zarn_proxy_decision_text(connection->proxy(), &proxy);
    proxy.append(".");
    run.events.status(proxy.text());
  }
  Buffer line;
  if (run.found.certificate_failure.length() > 0)
    zarn_certificate_failure_line(&line, server, run.found.certificate_failure.text());
  else
    line.append(run.found.failure_line.text());
  if (line.length() > 0) run.events.status(line.text());
  return outcome;
}

// The list from the first server that delivers one passing every check, with
// a line for each server passed over: 1 with run.list_server set, or 0 after
// the status line of the last server's failure.
int fetch_list(run_state &run, const zarn_fetch_plan &plan) {
  run.fetch.progress_callback = remote_manifest_download_progress_callback;
  run.fetch.progress_user_data = &run;
  Buffer remote_path;
  remote_path.append(run.job.root_path);
  remote_path.append("/");
  remote_path.append(run.job.list_name);
  int outcome = zarn_signed_list_not_fetched;
  for (int i = 0; i < plan.servers->count(); ++i) {
    outcome = fetch_from(run, plan, i, remote_path.text());
    if (outcome == zarn_signed_list_ok) {
      run.list_server = i;
      return 1;
    }
    if (i + 1 == plan.servers->count()) break;
    Buffer line;
    line.append("Update server ");
    zarn_server_endpoint_text(plan.servers->at(i), &line);
    if (outcome == zarn_signed_list_not_fetched) {
      line.append(" did not deliver the update list");
    } else {
      line.append(" failed the list signature check: ");
      line.append(zarn_list_signature_reason(run.found.refusal));
    }
    line.append(", trying the next one.");
    run.events.status(line.text());
  }
  if (outcome == zarn_signed_list_not_fetched) {
    zarn_print_list_fetch_failure(print_callback, &run, run.job.list_name);
    const zarn_transfer_problem &told = run.found.problem;
    run.events.problem(told.problem ? told.problem : zarn_problem_unreachable, told.detail);
  } else {
    print_signature_failure(run, run.found.refusal);
  }
  return 0;
}

// The file updater of the run, with its paths checked and the local manifest
// loaded: 1, or 0 after the status line of an unusable path.
int set_up_updater(run_state &run, zarn_file_updater *updater) {
  const zarn_update_job &job = run.job;
  run.updater = updater;
  updater->verbose = job.verbose;
  updater->pause = 0;
  updater->user_data = &run;
  updater->print_callback = print_callback;
  updater->problem_callback = problem_callback;
  updater->download_progress = file_download_progress_callback;
  updater->update_progress_callback = update_progress_callback;
  updater->filter_callback = nullptr;
  // Only a signed comment is trusted to say which deltas exist.
  updater->delta_index = run.signed_mode ? &run.found.deltas : nullptr;
  if (!updater->set_download_target_directory(job.destination_directory)) {
    stop_unusable(run, "Unable to set download target directory, to '", job.destination_directory,
                  "', aborting update.", "the game folder cannot be written");
    return 0;
  }
  if (!updater->set_download_tmp_filename(job.temporary_path)) {
    stop_unusable(run, "Unable to access temporary download file '", job.temporary_path, "', aborting update.",
                  "the game folder cannot be written");
    return 0;
  }
  if (!updater->use_local_manifest(job.local_manifest_path))
    say(run, "Unable to load local manifest file '", job.local_manifest_path, "', creating new.");
  // A run killed during a save leaves the save's temporary file, and one
  // killed during an install a resume record; a start with nothing to save
  // or download would otherwise keep them for good.
  updater->sweep_leftovers();
  zarn_atomic_file_remove_stale(run.trust_path);
  return 1;
}

// The lines a verbose run prints for one choice, in the order the rule asks.
void report_choice(run_state &run, zarn_file_updater *updater, const zarn_download_choice &choice) {
  const char *name = choice.record->name;
  if (choice.reason == zarn_choice_no_name) {
    run.events.status("Error in run_executable_updater(), got null filename?");
    return;
  }
  if (choice.reason == zarn_choice_unsafe_name) {
    run.events.status("Error in run_executable_updater(), unsafe file name skipped.");
    return;
  }
  if (!run.job.verbose || choice.reason == zarn_choice_not_listed) return;
  if (choice.reason == zarn_choice_size_differs) {
    say(run, "File '", name, "' had different expected size, forcing update.");
    return;
  }
  if (!choice.on_disk) {
    Buffer path;
    kvu_managed_file_path(&path, run.job.destination_directory, name);
    say(run, "No backing file for '", path.text(), "'.");
  }
  if (choice.reason == zarn_choice_up_to_date) {
    say(run, "File '", name, "' up to date.");
    return;
  }
  updater->report_version_difference(choice.record);
  if (choice.reason == zarn_choice_first_beta) say(run, "Found first beta file '", name, "'.");
  if (choice.reason == zarn_choice_first) say(run, "Found first file '", name, "'.");
}

// 1 when the list names builds and its controls pull every one of them.
int every_build_pulled(const run_state &run) {
  int named = 0;
  for (const kvu_file_manifest_entry *record = run.fetch.first(); record; record = record->next) {
    if (!record->name) continue;
    if (!run.found.controls.is_pulled(record->name)) return 0;
    named++;
  }
  return named > 0;
}

void choose(run_state &run, zarn_file_updater *updater, PointerArray<const kvu_file_manifest_entry> *chosen) {
  // One read of the folder, not a stat per listed record.
  zarn_folder_entries folder;
  folder.read(run.job.destination_directory);
  zarn_choice_inputs inputs = {run.fetch.first(), &updater->manifest, run.events.beta_test_enabled(), size_on_disk,
                               run.signed_mode ? offered : nullptr, &run, &folder};
  std::vector<zarn_download_choice> choices;
  zarn_choose_downloads(inputs, &choices);
  for (const zarn_download_choice &choice : choices) {
    report_choice(run, updater, choice);
    if (choice.chosen) chosen->push(choice.record);
  }
  if (run.signed_mode && every_build_pulled(run)) run.events.problem(zarn_problem_all_withdrawn, "");
}

// Signed mode, before any download: every byte installed must be covered by
// the signature (the list vouches for a file only through its SHA-256), and
// the serial of the accepted list is recorded. 1 to go on, 0 after the
// status line of a refusal.
int accept_signed_choice(run_state &run, const PointerArray<const kvu_file_manifest_entry> &chosen) {
  if (!run.signed_mode) return 1;
  for (int i = 0; i < chosen.count(); ++i) {
    if (!zarn_is_sha256_text(chosen[i]->hash)) {
      print_signature_failure(run, zarn_list_signature_unverifiable_record);
      return 0;
    }
  }
  int changed = run.trust.accept(run.found.key_id_text, run.found.fields.serial);
  if (changed >= 0 && (changed == 0 || run.trust.save(run.trust_path))) return 1;
  stop_unusable(run, "Unable to save update trust file '", run.trust_path, "', aborting update.",
                "the update trust file cannot be saved");
  return 0;
}

// Downloads the chosen records: update_run_done, or update_run_manifest_unsaved.
int download(run_state &run, const zarn_fetch_plan &plan, zarn_file_updater *updater,
             const PointerArray<const kvu_file_manifest_entry> &chosen) {
  if (chosen.count() == 0) {
    run.events.status("Everything appears to be up to date already.");
    return update_run_done;
  }
  zarn_print_files_to_update(print_callback, &run, chosen.count());
  run.last_progress_report_time = static_cast<int>(time(nullptr));
  if (updater->update(plan, run.list_server, chosen) == zarn_file_updater::update_manifest_unsaved)
    return update_run_manifest_unsaved;
  return update_run_done;
}

}  // namespace

int zarn_run_update(const zarn_update_job &job) {
  const char *servers = job.settings.servers ? job.settings.servers : "";
  log_banner(job, servers);
  run_state run(job);
  // The build named there stays on the disk, whether it failed or another
  // launcher is starting it.
  read_crash_detect_file(job.crash_detect_path, run.previous_boot_name, sizeof run.previous_boot_name);
  if (!read_servers(run, servers)) return update_run_stopped;
  const zarn_fetch_plan plan = plan_of(run);
  if (!read_keys_and_trust(run) || !fetch_list(run, plan)) return update_run_stopped;
  if (job.verbose) zarn_print_records_retrieved(print_callback, &run, run.fetch.count());

  zarn_file_updater updater;
  if (!set_up_updater(run, &updater)) return update_run_stopped;
  PointerArray<const kvu_file_manifest_entry> chosen;
  choose(run, &updater, &chosen);
  if (!accept_signed_choice(run, chosen)) return update_run_stopped;
  int result = download(run, plan, &updater, chosen);
  if (result == update_run_manifest_unsaved) return result;
  zarn_update_finish finish = {&updater, run.fetch.first(), &plan, run.list_server,
                               run.signed_mode ? &run.found.controls : nullptr};
  job.events->finished(finish);
  kvu_remove_old_builds(&updater.manifest, job.local_manifest_path, job.destination_directory,
                        run.previous_boot_name, print_callback, &run, run.signed_mode ? pulled : nullptr);
  return result;
}

int run_executable_updater(void *, const zarn_update_settings &settings, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path) {
  zarn_stdout_update_events events;
  zarn_update_job job = {settings,       root_path, remote_list_name, local_manifest_path,  destination_directory,
                         temporary_path, nullptr,   nullptr,          global_verbose_level, &events,
                         zarn_default_update_bounds()};
  return zarn_run_update(job);
}

int run_executable_updater(void *main_window, const char *server, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path) {
  zarn_update_settings settings = {server, "", "", ""};
  return run_executable_updater(main_window, settings, root_path, remote_list_name, local_manifest_path,
                                destination_directory, temporary_path);
}

int update_server_split(const char *server, Buffer *host, int *port) {
  // Both results are set before parsing, so a rejected setting leaves an empty host and port 80
  // rather than old values.
  host->reset();
  *port = 80;
  zarn_server_endpoint endpoint;
  if (!server || !zarn_parse_server_endpoint(server, strlen(server), &endpoint)) return 0;
  host->append(endpoint.host);
  *port = endpoint.port;
  return 1;
}

void user_print_status(const char *text) { zarn_stdout_update_events().status(text); }
