#include "updater/update_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/debug_log.h"
#include "updater/file_updater.h"
#include "updater/remote_manifest.h"
#include "util/buffer.h"

int global_verbose_level = 0;
update_run_progress_function update_run_progress_handover = nullptr;
update_run_beta_function update_run_beta_test_enabled = nullptr;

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

void print_quoted(const char *prefix, const char *text, const char *suffix) {
  Buffer line;
  line.append(prefix);
  line.append(text);
  line.append(suffix);
  puts(line.text());
}

}  // namespace

void user_print_status(const char *text) {
  puts(text);
  fflush(stdout);
}

int update_server_split(const char *server, Buffer *host, int *port) {
  host->reset();
  *port = 80;
  if (!server || !*server) return 0;
  const char *colon = strrchr(server, ':');
  if (!colon) {
    host->append(server);
    return 1;
  }
  if (colon == server || !colon[1]) return 0;
  char *end = nullptr;
  long value = strtol(colon + 1, &end, 10);
  if (*end || value < 1 || value > 65535) return 0;
  for (const char *p = server; p < colon; ++p) host->append_char(*p);
  *port = static_cast<int>(value);
  return 1;
}

int run_executable_updater(void *main_window, const char *server, const char *root_path,
                           const char *remote_list_name, const char *local_manifest_path,
                           const char *destination_directory, const char *temporary_path) {
  if (global_verbose_level > 0 && zarn_client_debug_log_level > 2) {
    zarn_client_debug_log_function("Filesystem updater -------\n");
    zarn_client_debug_log_function("Server name:       %s\n", server);
    zarn_client_debug_log_function("Root path:         %s\n", root_path);
    zarn_client_debug_log_function("Remote file list:  %s\n", remote_list_name);
    zarn_client_debug_log_function("Local manifest:    %s\n", local_manifest_path);
    zarn_client_debug_log_function("Destination path:  %s\n", destination_directory);
    zarn_client_debug_log_function("Temporary file:    %s\n", temporary_path);
  }

  Buffer host;
  int port = 80;
  if (!update_server_split(server, &host, &port)) {
    print_quoted("Bad update server setting '", server, "', aborting update.");
    return 0;
  }

  http_fetch_remote_manifest_data fetch;
  fetch.progress_callback = remote_manifest_download_progress_callback;
  fetch.progress_user_data = nullptr;
  Buffer remote_path;
  remote_path.append(root_path);
  remote_path.append("/");
  remote_path.append(remote_list_name);
  int count = fetch.fetch(host.text(), port, 0, remote_path.text());
  if (count < 0) {
    print_quoted("Error fetching update file '", remote_list_name, "' from remote server, aborting update.");
    return 0;
  }
  if (global_verbose_level) printf("Retrieved %d records from remote server.\n", count);

  zarn_file_updater updater;
  updater.verbose = global_verbose_level;
  updater.pause = 0;
  updater.user_data = main_window;
  updater.print_callback = print_callback;
  updater.download_progress = file_download_progress_callback;
  updater.update_progress_callback = update_progress_callback;
  updater.filter_callback = nullptr;
  updater.server_port = port;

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
      bool beta = strstr(name, "beta") != nullptr;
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
      const char *relative = name;
      if (destination_directory[0]) {
        path.append(destination_directory);
        path.append("/");
      } else {
        while (*relative == '/') ++relative;
      }
      path.append(relative);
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

  if (chosen.count() == 0) {
    puts("Everything appears to be up to date already.");
  } else {
    if (chosen.count() == 1)
      puts("One file to update.");
    else
      printf("%d files to update.\n", chosen.count());
    last_progress_report_time = static_cast<int>(time(nullptr));
    if (updater.update(host.text(), root_path, chosen) == zarn_file_updater::update_manifest_unsaved) {
      fflush(stdout);
      return update_run_manifest_unsaved;
    }
  }
  fflush(stdout);
  return update_run_done;
}
