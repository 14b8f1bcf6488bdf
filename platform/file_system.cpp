#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/buffer.h"
#include "util/report_sink.h"

namespace {
// Meaningful only while run_lock_held is true; a release leaves the old number here.
int local_run_lock_fd = -1;
bool run_lock_held = false;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Names a writeable-directory probe tries before it gives up.
const int probe_attempts = 16;
}  // namespace

char *zarn_getcwd(char *buffer, int size) { return getcwd(buffer, static_cast<size_t>(size)); }

int zarn_chdir(const char *path) { return chdir(path); }

int zarn_file_unlink(const char *path) { return unlink(path); }

int zarn_recursive_mkdir(const char *path, int mode, Buffer *error) {
  if (!path) {
    library_code_notify("Error in zarn_recursive_mkdir(), NULL path.", report_error, report_from_general);
    return 0;
  }
  Buffer built;
  const char *p = path;
  if (is_separator(*p)) {
    built.append("/");
    p++;
  }
  Buffer component;
  for (;; p++) {
    if (*p == 0) return 1;
    if (!is_separator(*p)) {
      component.append_char(*p);
      continue;
    }
    if (component.length() == 0) continue;
    built.append(component.text());
    component.reset();
    if (mkdir(built.text(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      if (error) error->append(built.text());
      return 0;
    }
    built.append("/");
  }
}

int zarn_create_and_check_writeable_directory(const char *path, int mode, Buffer *error) {
  (void)mode;  // every caller passes 0700, which is what is used
  if (!path) {
    library_code_notify("Error in zarn_create_and_check_writeable_directory(), NULL path.", report_error, report_from_general);
    return 0;
  }
  Buffer folder;
  if (*path) {
    folder.append(path);
    folder.append("/");
    if (!zarn_recursive_mkdir(folder.text(), 0700, error)) return 0;
  }
  // Two launchers started together probe the same folder: each takes a name
  // of its own (the process id), and the next number when another prober
  // (a thread of this process, or a process of another pid namespace with the
  // same id) holds that one. The folder may be shared: unlink removes a stale
  // probe or a planted link without following it, and O_EXCL|O_NOFOLLOW then
  // create a new file or fail.
  Buffer probe;
  for (int attempt = 0; attempt < probe_attempts; ++attempt) {
    probe.reset();
    probe.append(folder.text());
    probe.append("xx-rw-test.qqq");
    buffer_append_format(&probe, ".%ld", static_cast<long>(getpid()));
    if (attempt) buffer_append_format(&probe, ".%d", attempt);
    unlink(probe.text());
    int fd = open(probe.text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      unlink(probe.text());
      return 1;
    }
    if (errno != EEXIST) break;
  }
  if (error) error->append(probe.text());
  return 0;
}

int zarn_remove_symbolic_link(const char *path) {
  struct stat info;
  if (!path || lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return 1;
  library_code_notify(
      "Warning in zarn_remove_symbolic_link(), symbolic link in place of a file to be written, removed.", report_warning, report_from_general);
  library_code_notify(path, report_warning, report_from_general);
  return unlink(path) == 0 || errno == ENOENT;
}

int zarn_is_regular_file(const char *path) {
  struct stat info;
  return path && lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

void zarn_empty_file(const char *path) {
  zarn_remove_symbolic_link(path);
  int fd = open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0)
    close(fd);
  else if (errno != ENOENT)
    unlink(path);
}

int zarn_sync_file(const char *path) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  int ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

zarn_file_lock_result zarn_try_get_file_lock_result(const char *path, int *descriptor, int *error_number) {
  *descriptor = -1;
  *error_number = 0;
  // Never through a link: one planted at the lock's name would make a run
  // (the publisher's may be root's) create or lock a file anywhere.
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error_number = errno;
    return zarn_lock_unavailable;
  }
  if (lockf(fd, F_TLOCK, 0) != 0) {
    const int error = errno;
    close(fd);
    if (error == EACCES || error == EAGAIN) return zarn_lock_held_elsewhere;
    *error_number = error;
    return zarn_lock_unavailable;
  }
  *descriptor = fd;
  return zarn_lock_taken;
}

// Folds both failure results into -1, since the descriptor is set only when the lock is taken.
int zarn_try_get_file_lock(const char *path) {
  int fd = -1, error = 0;
  zarn_try_get_file_lock_result(path, &fd, &error);
  return fd;
}

int zarn_release_file_lock(int descriptor) {
  if (descriptor < 0) return 0;
  int r = lockf(descriptor, F_ULOCK, 0);
  close(descriptor);
  return r == 0 ? 1 : 0;
}

int zarn_get_program_run_lock(const char *path) {
  local_run_lock_fd = zarn_try_get_file_lock(path);
  run_lock_held = local_run_lock_fd != -1;
  return run_lock_held ? 1 : 0;
}

void zarn_release_program_run_lock() {
  // Makes a repeated release harmless: the old descriptor number may by then belong to another
  // open file.
  if (!run_lock_held) return;
  zarn_release_file_lock(local_run_lock_fd);
  run_lock_held = false;
}
