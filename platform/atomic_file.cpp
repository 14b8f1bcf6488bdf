#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/buffer.h"
#include "util/text_codec.h"

namespace {
std::atomic<unsigned> temp_serial{0};

// 1 when name is "<base>.tmp-<pid>-<serial>" of a process that no longer
// runs; *pid receives the number.
int is_stale_temporary(const char *name, const char *base, size_t base_length) {
  if (strncmp(name, base, base_length) != 0 || strncmp(name + base_length, ".tmp-", 5) != 0) return 0;
  const char *p = name + base_length + 5;
  const char *end = strchr(p, '-');
  long long pid = 0;
  if (!end || !zarn_parse_decimal(p, static_cast<size_t>(end - p), INT_MAX, &pid) || pid <= 0) return 0;
  const char *serial = end + 1;
  if (!*serial || strspn(serial, "0123456789") != strlen(serial)) return 0;
  // Only a process that is gone: a live one (ours included, or another
  // user's: EPERM) may still be writing its file.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}
}  // namespace

// Without this, temporary files of saves killed half-way pile up for ever.
void zarn_atomic_file_remove_stale(const char *target_path) {
  if (!target_path || !*target_path) return;
  Buffer dir;
  const char *slash = strrchr(target_path, '/');
  const char *base = slash ? slash + 1 : target_path;
  if (!slash)
    dir.append(".");
  else if (slash == target_path)
    dir.append("/");
  else
    for (const char *c = target_path; c < slash; ++c) dir.append_char(*c);
  DIR *listing = opendir(dir.text());
  if (!listing) return;
  const size_t base_length = strlen(base);
  Buffer path;
  while (struct dirent *entry = readdir(listing)) {
    if (!is_stale_temporary(entry->d_name, base, base_length)) continue;
    path.reset();
    path.append(dir.text());
    path.append("/");
    path.append(entry->d_name);
    unlink(path.text());  // never follows a link
  }
  closedir(listing);
}

void zarn_sync_parent_directory(const char *path) {
  if (!path) return;
  Buffer dir;
  const char *slash = strrchr(path, '/');
  if (!slash) {
    dir.append(".");
  } else if (slash == path) {
    dir.append("/");
  } else {
    for (const char *c = path; c < slash; ++c) dir.append_char(*c);
  }
  int fd = ::open(dir.text(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

zarn_atomic_file::zarn_atomic_file() : file(nullptr), target(nullptr), temp_path(nullptr) {}

zarn_atomic_file::~zarn_atomic_file() { abandon(); }

FILE *zarn_atomic_file::open(const char *target_path) {
  abandon();
  if (!target_path || !*target_path) return nullptr;
  zarn_atomic_file_remove_stale(target_path);
  // The temporary name sits next to the target so that rename never crosses
  // a file system. O_EXCL keeps a stale or foreign file of that name from
  // being written through; the attempt count bounds the search.
  int fd = -1;
  Buffer name;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(getpid()), temp_serial.fetch_add(1));
    name.reset();
    name.append(target_path);
    name.append(suffix);
    if (name.length() >= Buffer::capacity - 1) return nullptr;
    fd = ::open(name.text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return nullptr;
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (stat(target_path, &st) == 0 && S_ISREG(st.st_mode)) fchmod(fd, st.st_mode & 07777);
  file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(name.text());
    return nullptr;
  }
  target = zarn_string_dup(target_path);
  temp_path = zarn_string_dup(name.text());
  return file;
}

int zarn_atomic_file::commit() {
  if (!file) return 0;
  bool ok = !ferror(file);
  if (ok && fflush(file) != 0) ok = false;
  if (ok && fsync(fileno(file)) != 0) ok = false;
  if (fclose(file) != 0) ok = false;
  file = nullptr;
  if (ok && rename(temp_path, target) != 0) ok = false;
  if (ok) {
    // Makes the rename itself durable; the new file is already in place, so
    // a failure here is not a failed save.
    zarn_sync_parent_directory(target);
  } else {
    unlink(temp_path);
  }
  zarn_string_free(&temp_path);
  zarn_string_free(&target);
  return ok ? 1 : 0;
}

void zarn_atomic_file::abandon() {
  if (file) {
    fclose(file);
    file = nullptr;
  }
  if (temp_path) unlink(temp_path);
  zarn_string_free(&temp_path);
  zarn_string_free(&target);
}
