#include "updater/update_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "updater/file_digest.h"
#include "updater/file_updater.h"
#include "updater/list_signature.h"
#include "updater/manifest_names.h"
#include "updater/remote_manifest.h"
#include "updater/signed_list_fetch.h"
#include "updater/update_layout.h"
#include "updater/update_mirrors.h"
#include "updater/update_trust.h"
#include "util/buffer.h"

int global_verbose_level = 0;
update_run_progress_function update_run_progress_handover = nullptr;
update_run_beta_function update_run_beta_test_enabled = nullptr;
update_run_finished_function update_run_finished_hook = nullptr;

namespace {

// The last second in which a percentage line was printed.
int last_progress_report_time = 0;

// Dots printed for the current list fetch: at most one line of them, however
// many blocks the server sends.
int list_progress_dots = 0;
const int list_progress_dot_limit = 64;

int remote_manifest_download_progress_callback(void *, int received, int total) {
  if (received == 0) list_progress_dots = 0;
  if (received == total) {
    puts(".");
  } else if (list_progress_dots < list_progress_dot_limit) {
    ++list_progress_dots;
    printf(".");
  }
  fflush(stdout);
  return 0;
}

void print_callback(void *, const char *text) { puts(text); }

int file_download_progress_callback(void *, int received, int total) {
  if (!global_verbose_level) return 0;
  if (received == total) {
    puts(".");
  } else {
    printf(".");
    fflush(stdout);
  }
  return 0;
}

void update_progress_callback(void *main_window, double bytes_done, double bytes_total) {
  double percent = bytes_done * 100.0 / (bytes_total > 0 ? bytes_total : 1);
  if (main_window && update_run_progress_handover) update_run_progress_handover(main_window, percent);
  int time_now = static_cast<int>(time(nullptr));
  if (time_now != last_progress_report_time) {
    if (global_verbose_level == 0) printf("%5.1f%% complete.\n", percent);
    last_progress_report_time = time_now;
  }
}

void print_signature_failure(int code) {
  Buffer line;
  line.append("Update list signature check failed: ");
  line.append(zarn_list_signature_reason(code));
  line.append(", aborting update.");
  puts(line.text());
}

void print_quoted(const char *prefix, const char *text, const char *suffix) {
  Buffer line;
  line.append(prefix);
  line.append(text);
  line.append(suffix);
  puts(line.text());
}

// Fetches the list (checking it when keys are given) from the first server
// that delivers one passing every check, with a line for each server passed
// over. Returns that server's index, or -1 after the status line of the last
// server's failure.
int fetch_list(const zarn_update_mirrors &mirrors, const char *remote_path, const char *remote_list_name,
               const zarn_minisign_public_key *keys, int key_count, const zarn_update_trust &trust,
               http_fetch_remote_manifest_data *fetch, zarn_trusted_comment_fields *fields, char *key_id_text) {
  int outcome = zarn_signed_list_not_fetched;
  for (int i = 0; i < mirrors.count(); ++i) {
    const zarn_server_endpoint &server = mirrors.at(i);
    Buffer certificate_failure;
    if (key_count > 0) {
      outcome = zarn_fetch_signed_list(server, remote_path, keys, key_count, time(nullptr), &trust, fetch, fields,
                                       key_id_text, &certificate_failure);
    } else {
      outcome = zarn_list_signature_ok;
      if (fetch->fetch(server, remote_path) < 0) outcome = zarn_signed_list_not_fetched;
      certificate_failure.append(fetch->certificate_failure.text());
    }
    Buffer line;
    if (certificate_failure.length() > 0) {
      zarn_certificate_failure_line(&line, server, certificate_failure.text());
      puts(line.text());
    }
    if (outcome == zarn_list_signature_ok) return i;
    if (i + 1 == mirrors.count()) break;
    line.reset();
    line.append("Update server ");
    zarn_server_endpoint_text(server, &line);
    if (outcome == zarn_signed_list_not_fetched) {
      line.append(" did not deliver the update list");
    } else {
      line.append(" failed the list signature check: ");
      line.append(zarn_list_signature_reason(outcome));
    }
    line.append(", trying the next one.");
    puts(line.text());
  }
  if (outcome == zarn_signed_list_not_fetched)
    print_quoted("Error fetching update file '", remote_list_name, "' from remote server, aborting update.");
  else
    print_signature_failure(outcome);
  return -1;
}

}  // namespace

void user_print_status(const char *text) {
  puts(text);
  fflush(stdout);
}

int update_server_split(const char *server, Buffer *host, int *port) {
  host->reset();
  *port = 80;
  zarn_server_endpoint endpoint;
  if (!server || !zarn_parse_server_endpoint(server, strlen(server), &endpoint)) return 0;
  host->append(endpoint.host);
  *port = endpoint.port;
  return 1;
}

int run_executable_updater(void *main_window, const char *server, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path) {
  zarn_update_settings settings = {server, "", "", ""};
  return run_executable_updater(main_window, settings, root_path, remote_list_name, local_manifest_path,
                                destination_directory, temporary_path);
}

int run_executable_updater(void *main_window, const zarn_update_settings &settings, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path) {
  const char *servers = settings.servers ? settings.servers : "";
  if (global_verbose_level > 0 && zarn_client_debug_log_level > log_level_details) {
    zarn_client_debug_log_function("Filesystem updater -------\n");
    zarn_client_debug_log_function("Server name:       %s\n", servers);
    zarn_client_debug_log_function("Root path:         %s\n", root_path);
    zarn_client_debug_log_function("Remote file list:  %s\n", remote_list_name);
    zarn_client_debug_log_function("Local manifest:    %s\n", local_manifest_path);
    zarn_client_debug_log_function("Destination path:  %s\n", destination_directory);
    zarn_client_debug_log_function("Temporary file:    %s\n", temporary_path);
  }

  if (!*zarn_update_setting_choice("", servers)) {
    user_print_status("No update server set, skipping the update.");
    return 0;
  }
  zarn_update_mirrors mirrors;
  if (!mirrors.parse(servers)) {
    print_quoted("Bad update server setting '", servers, "', aborting update.");
    return 0;
  }

  // Signed mode: the keys, then the serials accepted before. A setting that
  // cannot be used stops the update; it never falls back to unchecked lists.
  const int signed_mode = zarn_update_signed_mode(settings);
  zarn_minisign_public_key keys[update_layout::key_limit];
  int key_count = 0;
  zarn_update_trust trust;
  const char *trust_path = settings.trust_file_path ? settings.trust_file_path : "";
  if (signed_mode) {
    key_count = zarn_parse_public_key_list(settings.public_keys, keys, update_layout::key_limit);
    if (key_count <= 0) {
      user_print_status("Bad update public key setting, aborting update.");
      return 0;
    }
    if (!*trust_path || !trust.load(trust_path)) {
      print_quoted("Unable to read update trust file '", trust_path, "', aborting update.");
      return 0;
    }
  } else if (zarn_client_debug_log_level > log_level_errors) {
    zarn_client_debug_log_function("Update list signature not checked: no update public key is set.\n");
  }

  http_fetch_remote_manifest_data fetch;
  fetch.progress_callback = remote_manifest_download_progress_callback;
  fetch.progress_user_data = nullptr;
  Buffer remote_path;
  remote_path.append(root_path);
  remote_path.append("/");
  remote_path.append(remote_list_name);
  zarn_trusted_comment_fields fields = {0, 0};
  char key_id_text[2 * minisign_format::key_id_size + 1] = "";
  int list_server = fetch_list(mirrors, remote_path.text(), remote_list_name, keys, key_count, trust, &fetch, &fields,
                               key_id_text);
  if (list_server < 0) return 0;
  int count = fetch.count();
  if (global_verbose_level) printf("Retrieved %d records from remote server.\n", count);

  zarn_file_updater updater;
  updater.verbose = global_verbose_level;
  updater.pause = 0;
  updater.user_data = main_window;
  updater.print_callback = print_callback;
  updater.download_progress = file_download_progress_callback;
  updater.update_progress_callback = update_progress_callback;
  updater.filter_callback = nullptr;
  updater.mirrors = &mirrors;
  updater.list_server = list_server;

  if (!updater.set_download_target_directory(destination_directory)) {
    print_quoted("Unable to set download target directory, to '", destination_directory, "', aborting update.");
    return 0;
  }
  if (!updater.set_download_tmp_filename(temporary_path)) {
    print_quoted("Unable to access temporary download file '", temporary_path, "', aborting update.");
    return 0;
  }
  if (!updater.use_local_manifest(local_manifest_path))
    print_quoted("Unable to load local manifest file '", local_manifest_path, "', creating new.");
  // A run killed during a save leaves the save's temporary file, and one
  // killed during an install a resume record; a start with nothing to save
  // or download would otherwise keep them for good.
  updater.sweep_leftovers();
  zarn_atomic_file_remove_stale(trust_path);

  PointerArray<const kvu_file_manifest_entry> chosen;
  if (count > 0) {
    bool first_ordinary_pending = true;
    bool first_beta_pending = true;
    Buffer path;
    for (const kvu_file_manifest_entry *record = fetch.first(); record; record = record->next) {
      const char *name = record->name;
      if (!name) {
        puts("Error in run_executable_updater(), got null filename?");
        continue;
      }
      bool beta = kvu_is_beta_manifest_name(name) != 0;
      // A name that could leave the destination directory is never chosen,
      // but it is still the first file of its kind: no later one stands in.
      if (!kvu_is_safe_manifest_name(name)) {
        puts("Error in run_executable_updater(), unsafe file name skipped.");
        if (beta)
          first_beta_pending = false;
        else
          first_ordinary_pending = false;
        continue;
      }
      path.reset();
      kvu_managed_file_path(&path, destination_directory, name);
      struct stat info;
      bool exists = stat(path.text(), &info) == 0;
      if (exists && info.st_size != record->size) {
        if (global_verbose_level) print_quoted("File '", name, "' had different expected size, forcing update.");
        chosen.push(record);
      } else {
        if (global_verbose_level && !exists)
          print_quoted("No backing file for '", path.text(), "'.");
        if (!updater.should_update(record)) {
          if (global_verbose_level) print_quoted("File '", name, "' up to date.");
        } else if (beta) {
          if (first_beta_pending && update_run_beta_test_enabled && update_run_beta_test_enabled()) {
            if (global_verbose_level) print_quoted("Found first beta file '", name, "'.");
            chosen.push(record);
          }
        } else if (first_ordinary_pending) {
          if (global_verbose_level) print_quoted("Found first file '", name, "'.");
          chosen.push(record);
        }
      }
      if (beta)
        first_beta_pending = false;
      else
        first_ordinary_pending = false;
    }
  }

  if (signed_mode) {
    // Every byte installed must be covered by the signature: the list vouches
    // for a file only through its SHA-256.
    for (int i = 0; i < chosen.count(); ++i) {
      if (!zarn_is_sha256_text(chosen[i]->hash)) {
        print_signature_failure(zarn_list_signature_unverifiable_record);
        return 0;
      }
    }
    int changed = trust.accept(key_id_text, fields.serial);
    if (changed < 0 || (changed > 0 && !trust.save(trust_path))) {
      print_quoted("Unable to save update trust file '", trust_path, "', aborting update.");
      return 0;
    }
  }

  if (chosen.count() == 0) {
    puts("Everything appears to be up to date already.");
  } else {
    if (chosen.count() == 1)
      puts("One file to update.");
    else
      printf("%d files to update.\n", chosen.count());
    last_progress_report_time = static_cast<int>(time(nullptr));
    if (updater.update(mirrors.at(list_server).host, root_path, chosen) == zarn_file_updater::update_manifest_unsaved) {
      fflush(stdout);
      return update_run_manifest_unsaved;
    }
  }
  fflush(stdout);
  if (update_run_finished_hook)
    update_run_finished_hook(main_window, &updater, fetch.first(), mirrors.at(list_server).host, root_path);
  return update_run_done;
}
