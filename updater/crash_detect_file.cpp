#include "updater/crash_detect_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "platform/debug_log.h"
#include "util/record_file.h"

void read_crash_detect_file(const char *path, char *name, int size) {
  name[0] = 0;
  if (!path || !*path) return;
  if (FILE *file = fopen(path, "rb")) {
    fget_line(file, name, size);
    fclose(file);
  }
}

void read_previous_boot_name(const char *path, char *name, int size) {
  int fd = open(path, O_RDONLY | O_CREAT, 0666);
  int in_use = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  read_crash_detect_file(path, name, size);
  if (fd < 0) return;
  // An exclusive holder is another launcher reading one line: a short wait.
  for (int tries = 0; tries < 300 && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++tries)
    usleep(10 * 1000);
  if (in_use && name[0]) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Image '%s' is being started by another launcher, not a failed boot.\n", name);
    name[0] = 0;
  }
}

void write_crash_detect_file(const char *path, const char *name) {
  FILE *file = fopen(path, "wb");
  if (!file) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("write_crash_detect_file(), unable to open file '%s' for writing.\n", path);
    return;
  }
  fprintf(file, "%s\n", name);
  fclose(file);
}
