#include "platform/debug_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/file_system.h"
#include "util/buffer.h"

// Thresholds used below: above 0 lets ordinary reports through, above 1 hex dumps, above 2 reports
// that carry category bit 256.
int zarn_client_debug_log_level = 1;
zarn_signal_safe_logfile zarn_client_debug_logfile;

namespace {
char *zarn_client_config_directory_path = nullptr;
char *zarn_client_debug_logfile_autoopen_name = nullptr;
char *zarn_client_debug_logfile_name = nullptr;
char *fallback_name = nullptr;
std::atomic<bool> zarn_client_debug_logfile_open_failed{false};
// Set while the automatic log could not be used and the fallback waits for
// the configuration directory; the lines meanwhile are in held_lines.
std::atomic<bool> holding{false};
// 1 while the explicit name is the one derived from the automatic name: only
// that one falls back.
bool name_is_automatic = false;
char held_lines[zarn_debug_log_held_limit];
int held_length = 0;
std::atomic<bool> notify_suppressed{false};
std::atomic<int> notify_warning_exclude_mask{0};
// Serialises opening, naming and closing the log between the two threads.
// Recursive because the open reports through the log it has just opened.
std::recursive_mutex log_mutex;

// Every program that links the debug log reports through it.
const library_code_notify_function installed_report_gate =
    (set_library_code_notify_function(zarn_client_debug_log_report), zarn_client_debug_log_report);

bool log_is_open() { return zarn_client_debug_logfile.get_descriptor() >= 0; }

void forget_held_lines() {
  holding = false;
  held_length = 0;
}

void set_log_name(const char *name, char **field, const char *already_open_message) {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (log_is_open()) {
    library_code_notify(already_open_message, report_error, report_from_debug_log);
    return;
  }
  zarn_string_free(&zarn_client_debug_logfile_autoopen_name);
  zarn_string_free(&zarn_client_debug_logfile_name);
  zarn_client_debug_logfile_open_failed = false;
  name_is_automatic = false;
  forget_held_lines();
  *field = zarn_string_dup(name);
}
}  // namespace

namespace {
// 1 when the directory is the user's and closed to others. A symbolic link at
// the path must be the user's too: whoever owns the link can later point it
// at a directory of their own.
int directory_is_private(const char *path) {
  struct stat st, entry;
  // lstat looks at the entry itself and stat at what it leads to. Of the permission bits only
  // group and other write count: mode 0755 passes, 0775 does not.
  return lstat(path, &entry) == 0 && entry.st_uid == geteuid() && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
}
}  // namespace

// The log's open order, and why:
// 1. The explicit name, else "/tmp/" + the automatic name: the place every
//    earlier launcher used and support asks for first.
// 2. When that automatic file is refused, the fallback name in the
//    configuration directory: the one folder known to be the player's own and
//    closed to others, so a second user of the machine still gets a log. It
//    is known only after the directory search, and lines logged before (the
//    start banner, the search's notes, a failed TLS start) wait in memory
//    instead of going anywhere not yet checked.
// 3. Rotation comes after the checks of the log object (no link, FIFO or
//    other user's file is ever opened) and renames only the very file that
//    passed them: in a sticky /tmp or the private directory no one but its
//    owner can swap the entry meanwhile. The rename replaces whatever sits at
//    "<path>.old" (a link there is replaced, never written through); when it
//    cannot, the path counts as refused, so the log never grows without end.
namespace {
// Opens the path through the log object, rotating a file at or above the
// size limit: true when the log is open on a file below the limit.
bool open_log_file(const char *path) {
  if (!zarn_client_debug_logfile.open(path)) return false;
  struct stat opened, entry;
  const bool known = fstat(zarn_client_debug_logfile.get_descriptor(), &opened) == 0;
  if (known && opened.st_size < zarn_debug_log_rotate_size) return true;
  zarn_client_debug_logfile.close();
  Buffer old_path;
  old_path.append(path);
  old_path.append(".old");
  const bool same_file =
      known && lstat(path, &entry) == 0 && entry.st_dev == opened.st_dev && entry.st_ino == opened.st_ino;
  if (!same_file || rename(path, old_path.text()) != 0) return false;
  return zarn_client_debug_logfile.open(path);
}

// The open's note (category 256) naming the stored path.
void report_open(bool opened) {
  Buffer b;
  b.append(opened ? "zarn_client_try_open_debug_logfile() opened logfile '"
                  : "zarn_client_try_open_debug_logfile() failed to open logfile '");
  b.append(zarn_client_debug_logfile_name);
  b.append("'");
  library_code_notify(b.text(), report_note, report_from_debug_log);
}

void write_held_lines(int descriptor) {
  for (int done = 0; done < held_length;) {
    ssize_t n = ::write(descriptor, held_lines + done, static_cast<size_t>(held_length - done));
    if (n <= 0) return;
    done += static_cast<int>(n);
  }
}

// Keeps the line while the log waits for the configuration directory (a line
// that no longer fits is dropped whole). False when the log has been opened
// meanwhile: the caller writes the line there.
bool hold_line(const char *text) {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (log_is_open()) return false;
  const size_t length = strlen(text);
  if (holding && length <= static_cast<size_t>(zarn_debug_log_held_limit - held_length)) {
    memcpy(held_lines + held_length, text, length);
    held_length += static_cast<int>(length);
  }
  return true;
}

// Once the configuration directory is known, a held log opens the fallback
// there and writes the held lines first. When the fallback is refused too,
// the held lines go to standard error and the log counts as failed.
void open_held_log_in_config_directory() {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (!holding || !zarn_client_config_directory_path || !fallback_name) return;
  Buffer path;
  path.append(zarn_client_config_directory_path);
  path.append("/");
  path.append(fallback_name);
  zarn_string_free(&zarn_client_debug_logfile_name);
  zarn_client_debug_logfile_name = zarn_string_dup(path.text());
  name_is_automatic = false;
  const bool opened = open_log_file(path.text());
  zarn_client_debug_logfile_open_failed = !opened;
  write_held_lines(opened ? zarn_client_debug_logfile.get_descriptor() : 2);
  forget_held_lines();
  report_open(opened);
}
}  // namespace

void zarn_first_config_directory_candidate(const char *home, const char *base_name, Buffer *out) {
  out->reset();
  out->append(home);
  out->append("/Library/");
  out->append(base_name);
#ifndef __APPLE__
  // A folder the launcher made there before keeps being used, so that no
  // player loses a build or downloads it again; nothing makes ~/Library anew.
  struct stat entry;
  if (stat(out->text(), &entry) == 0 && S_ISDIR(entry.st_mode)) return;
  out->reset();
  const char *data_home = getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules say.
  if (data_home && data_home[0] == '/') {
    out->append(data_home);
  } else {
    out->append(home);
    out->append("/.local/share");
  }
  out->append("/");
  out->append(base_name);
#endif
}

int zarn_client_verify_config_directory_path(const char *path) {
  Buffer b;
  b.append("Checking config directory: ");
  b.append(path);
  const char *p = (path && *path) ? path : ".";
  struct stat entry;
  // An existing candidate is checked before anything is created in it: in a
  // directory another user controls, even the probe file is a risk.
  int ok = !path || lstat(p, &entry) != 0 || directory_is_private(p);
  ok = ok && zarn_create_and_check_writeable_directory(path, 0700, nullptr) && directory_is_private(p);
  if (!ok) b.append(" [FAIL]");
  library_code_notify(b.text(), report_note, report_from_config_directory);
  return ok;
}

int zarn_client_set_up_config_directory(const char *base_name) {
  if (!base_name) return 0;
  if (zarn_client_config_directory_path) {
    library_code_notify(
        "Error in zarn_client_set_up_config_directory(), attempt to change config directory path after initial "
        "configuration.",
        report_error, report_from_config_directory);
    Buffer b;
    b.append("Old path '");
    b.append(zarn_client_config_directory_path);
    b.append("', new base name '");
    b.append(base_name);
    b.append("'");
    library_code_notify(b.text(), report_note, report_from_config_directory);
  }
  const char *home = getenv("HOME");
  if (!home) {
    library_code_notify(
        "Error in zarn_client_set_up_config_directory(), unable to fetch home directory - please set HOME "
        "environment variable and restart.",
        report_error, report_from_config_directory);
    return 0;
  }
  Buffer candidates[4];
  zarn_first_config_directory_candidate(home, base_name, &candidates[0]);
  candidates[1].append(".");
  candidates[1].append(base_name);
  candidates[2].append("/tmp/");
  candidates[2].append(base_name);
  candidates[3].append(base_name);
  for (Buffer &candidate : candidates) {
    if (!zarn_client_verify_config_directory_path(candidate.text())) continue;
    zarn_string_free(&zarn_client_config_directory_path);
    zarn_client_config_directory_path = zarn_string_dup(candidate.text());
    Buffer b;
    b.append("zarn_client_set_up_config_directory() - got final config directory '");
    b.append(zarn_client_config_directory_path);
    b.append("'");
    library_code_notify(b.text(), report_note, report_from_config_directory);
    open_held_log_in_config_directory();
    return 1;
  }
  library_code_notify("zarn_client_set_up_config_directory() - Giving up.  Cannot create config directory.",
                      report_no_place, report_from_config_directory);
  return 0;
}

const char *zarn_client_get_config_directory_path() { return zarn_client_config_directory_path; }

int zarn_client_cd_to_config_directory() {
  if (!zarn_client_config_directory_path) return 0;
  if (chdir(zarn_client_config_directory_path) == 0) return 1;
  switch (errno) {
    case EACCES:
      library_code_notify("Error in zarn_client_cd_to_config_directory(), failed due to access permissions.",
                          report_error, report_from_config_directory);
      break;
    case ENOTDIR:
      library_code_notify("Error in zarn_client_cd_to_config_directory(), target path is not a directory.",
                          report_error, report_from_config_directory);
      break;
    case ENOENT:
      library_code_notify("Error in zarn_client_cd_to_config_directory(), target path does not exist.", report_error,
                          report_from_config_directory);
      break;
    default:
      break;
  }
  return 0;
}

void zarn_client_set_autoopen_debug_logfile_name(const char *name) {
  set_log_name(name, &zarn_client_debug_logfile_autoopen_name,
               "Error in zarn_client_set_autoopen_debug_logfile_name(), logfile already open.");
}

void zarn_client_set_debug_logfile_name(const char *path) {
  set_log_name(path, &zarn_client_debug_logfile_name,
               "Error in zarn_client_set_debug_logfile_name(), logfile already open.");
}

const char *zarn_client_get_debug_logfile_autoopen_name() { return zarn_client_debug_logfile_autoopen_name; }

const char *zarn_client_get_debug_logfile_name() {
  // The open attempt comes first because it is what turns an auto-open name into a full path. The
  // result is null when the log fell back to standard output.
  zarn_client_check_debug_logfile_open();
  return zarn_client_debug_logfile_name;
}

int zarn_client_is_debug_logfile_open() { return log_is_open() ? 1 : 0; }

zarn_signal_safe_logfile *zarn_client_get_debug_logfile_pointer() {
  zarn_client_check_debug_logfile_open();
  return &zarn_client_debug_logfile;
}

int zarn_client_get_debug_logfile_open_failed() {
  zarn_client_check_debug_logfile_open();
  return zarn_client_debug_logfile_open_failed ? 1 : 0;
}

// Returns the failure flag, so 0 means the log is open and 1 that it could not be opened.
int zarn_client_try_debug_logfile_open() { return zarn_client_get_debug_logfile_open_failed(); }

void zarn_client_check_debug_logfile_open() {
  if (log_is_open() || zarn_client_debug_logfile_open_failed || holding) return;
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (log_is_open() || zarn_client_debug_logfile_open_failed || holding) return;
  if (!zarn_client_debug_logfile_name && zarn_client_debug_logfile_autoopen_name) {
    Buffer b;
    b.append("/tmp/");
    b.append(zarn_client_debug_logfile_autoopen_name);
    zarn_client_debug_logfile_name = zarn_string_dup(b.text());
    name_is_automatic = true;
  }
  zarn_client_try_open_debug_logfile();
}

void zarn_client_try_open_debug_logfile() {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (log_is_open()) {
    library_code_notify("Error in zarn_client_try_open_debug_logfile(), logfile already open.", report_error,
                        report_from_debug_log);
    return;
  }
  if (zarn_client_debug_logfile_name) {
    const bool opened = open_log_file(zarn_client_debug_logfile_name);
    if (!opened && name_is_automatic && fallback_name) {
      // Report the refusal into the held lines, then move on as soon as the
      // configuration directory allows.
      holding = true;
      report_open(false);
      open_held_log_in_config_directory();
      return;
    }
    zarn_client_debug_logfile_open_failed = !opened;
    report_open(opened);
    return;
  }
  if (zarn_client_debug_logfile.use_stdout_fd()) {
    zarn_client_debug_logfile_open_failed = false;
    library_code_notify("zarn_client_try_open_debug_logfile() - using STDOUT.", report_note, report_from_debug_log);
  } else {
    zarn_client_debug_logfile_open_failed = true;
    library_code_notify("zarn_client_try_open_debug_logfile() - unable to use STDOUT for log data.", report_note,
                        report_from_debug_log);
  }
}

void zarn_client_set_debug_logfile_fallback_name(const char *name) {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  zarn_string_free(&fallback_name);
  fallback_name = zarn_string_dup(name);
}

int zarn_client_debug_log_is_holding() { return holding ? 1 : 0; }

void zarn_client_release_held_debug_log() {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (!holding) return;
  zarn_client_debug_logfile_open_failed = true;
  write_held_lines(2);
  forget_held_lines();
}

void zarn_client_debug_logfile_close() {
  std::lock_guard<std::recursive_mutex> hold(log_mutex);
  if (!log_is_open()) {
    library_code_notify("Error in zarn_client_debug_logfile_close(), no logfile open.", report_error,
                        report_from_debug_log);
    return;
  }
  zarn_client_debug_logfile.close();
  zarn_string_free(&zarn_client_debug_logfile_autoopen_name);
  zarn_string_free(&zarn_client_debug_logfile_name);
  zarn_client_debug_logfile_open_failed = false;
  name_is_automatic = false;
}

void zarn_client_debug_log_function(const char *format, ...) {
  if (!log_is_open()) {
    if (zarn_client_debug_logfile_open_failed) return;
    zarn_client_check_debug_logfile_open();
    if (zarn_client_debug_logfile_open_failed || (!log_is_open() && !holding)) return;
  }
  char text[10240];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!log_is_open() && hold_line(text)) return;
  zarn_client_debug_logfile.write(text);
}

void zarn_client_debug_log_report(const char *message, int category, int source) {
  (void)source;
  if (notify_suppressed) return;
  // A message is dropped only when no category bit survives the mask. With mask 4, category 4
  // becomes 0 and is dropped, while 260 becomes 256 and needs level 3; with mask 256, 260 becomes
  // 4 and passes at level 1.
  const int effective = category & ~notify_warning_exclude_mask;
  if (effective == 0) return;
  const int gate = (effective & 256) ? 2 : 0;
  // The message is passed as an argument, not as the format, so percent signs in it are printed
  // literally.
  if (zarn_client_debug_log_level > gate) zarn_client_debug_log_function("%s\n", message);
}

void enable_library_code_notify() { notify_suppressed = false; }
void disable_library_code_notify() { notify_suppressed = true; }
void set_library_code_notify_exclude_mask(int mask) { notify_warning_exclude_mask = mask; }

void hexdump_data(const void *data, int length) {
  const signed char *bytes = static_cast<const signed char *>(data);
  for (int i = 0; i < length; i++) {
    int c = bytes[i];
    if (c != '\n' && (c < 32 || c == 127)) c = '.';
    if (zarn_client_debug_log_level > log_level_more) zarn_client_debug_log_function("%c", c);
  }
  fflush(nullptr);
}
