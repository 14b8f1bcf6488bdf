#include "platform/process_launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/debug_log.h"
#include "util/buffer.h"

extern char **environ;

namespace {
// Reports "<formatted text> Filename: <path>" with category 2.
void report_with_filename(const char *format, int code, int error_number, const char *path) {
  Buffer b;
  buffer_append_format(&b, format, code, error_number);
  b.append(" Filename: ");
  b.append(path);
  library_code_notify(b.text(), report_warning, report_from_general);
}

void report_quoted(const char *before, const char *path, const char *after, int category) {
  Buffer b;
  b.append(before);
  b.append(path);
  b.append(after);
  library_code_notify(b.text(), category, report_from_general);
}
}  // namespace

void zarn_boot_exec(const char *path, char *const argv[]) {
  int r = chmod(path, 0700);
  if (r < 0) {
    report_with_filename("Error in zarn_boot_exec(), chmod failed.  Return code %d, error code %d.", r, errno, path);
    return;
  }
  report_quoted("zarn_boot_exec() - trying to boot image '", path, "'", report_note);
  fflush(nullptr);
  r = execv(path, argv);
  report_with_filename("Error in zarn_boot_exec(), exec failed.  Return code %d, error code %d.", r, errno, path);
  fflush(nullptr);
}

int zarn_fork_exec(const char *path, char *const argv[]) {
  int r = chmod(path, 0700);
  if (r < 0) {
    report_with_filename("Error in zarn_fork_exec(), chmod failed.  Return code %d, error code %d.", r, errno, path);
    return 0;
  }
  report_quoted("zarn_fork_exec() - trying to run image '", path, "'", report_note);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    execv(path, argv);
    report_with_filename("Error in zarn_fork_exec(), exec failed.  Return code %d, error code %d.", 0, errno, path);
    fflush(nullptr);
    _exit(1);
  }
  if (child < 0) {
    report_with_filename("Error in zarn_fork_exec(), fork failed.  Return code %d, error code %d.",
                         static_cast<int>(child), errno, path);
    fflush(nullptr);
    return 0;
  }
  return 1;
}

const char *zarn_url_open_command() {
#ifdef __APPLE__
  return "/usr/bin/open";
#else
  return "xdg-open";
#endif
}

int zarn_http_fork(const char *url) {
  const char *command = zarn_url_open_command();
  char *const argv[] = {const_cast<char *>(command), const_cast<char *>(url ? url : ""), nullptr};
  pid_t child;
  fflush(nullptr);
  int r = posix_spawnp(&child, command, nullptr, nullptr, argv, environ);
  if (r == 0) {
    int status = 0;
    pid_t w;
    do {
      w = waitpid(child, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
      if (errno == ECHILD) return 1;
      r = errno;
    } else if (!WIFSIGNALED(status)) {
      return 1;  // it ran; its exit code is not examined
    } else {
      r = EINTR;  // killed by a signal before it could finish
    }
  }
  Buffer b;
  buffer_append_format(&b, "zarn_http_fork() failed with errno %d.", r);
  library_code_notify(b.text(), report_warning, report_from_general);
  return 0;
}

int zarn_is_boot_file_bad(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    report_quoted("zarn_is_boot_file_bad() - cannot open image file '", path, "'.", report_note);
    return 1;
  }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  if (size >= 100) return 0;
  report_quoted("zarn_is_boot_file_bad() - image '", path, "' is too small to be valid.", report_warning);
  return 1;
}
