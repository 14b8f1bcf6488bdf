/*
 * Reads and writes whole files, reporting failure as a return value plus a text. Both writers fill
 * a zarn_atomic_file and commit only once all bytes were accepted, so a failure before that leaves
 * the target as it was. Since later calls may change errno, it is cleared or saved around the
 * steps whose reason is reported.
 */
#include "publish/publish_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "updater/file_digest.h"

int publish_read_file(const char *path, size_t limit, std::string *bytes, std::string *error) {
  bytes->clear();
  FILE *file = fopen(path, "rb");
  if (!file) {
    if (errno == ENOENT) return -1;
    *error = std::string("cannot read '") + path + "': " + strerror(errno);
    return 0;
  }
  char block[65536];
  size_t n;
  bool too_large = false;
  while (!too_large && (n = fread(block, 1, sizeof block, file)) > 0) {
    // Tested before appending, so *bytes never exceeds limit: a file of exactly limit bytes
    // passes, one byte more fails. After a failure *bytes may hold the part read so far.
    too_large = bytes->size() + n > limit;
    if (!too_large) bytes->append(block, n);
  }
  bool failed = ferror(file) != 0;
  int reason = errno;
  fclose(file);
  if (too_large) *error = std::string("'") + path + "' is larger than expected";
  if (failed) *error = std::string("cannot read '") + path + "': " + strerror(reason);
  return too_large || failed ? 0 : 1;
}

namespace {

// The failure of a write, with the system's reason when there is one.
int write_failed(const char *path, int reason, std::string *error) {
  *error = std::string("cannot write '") + path + "'";
  // A reason of 0 means the failing step left errno unset, and strerror would then add a
  // misleading text.
  if (reason) *error += std::string(": ") + strerror(reason);
  return 0;
}

}  // namespace

int publish_write_file(const char *path, const std::string &bytes, int mode, std::string *error) {
  zarn_atomic_file out;
  errno = 0;
  FILE *file = out.open(path);
  bool ok = file != nullptr;
  // fchmod ignores the umask, and coming before the content it keeps a 0600 key from ever lying in
  // a wider-open file.
  if (ok && mode) ok = fchmod(fileno(file), static_cast<mode_t>(mode)) == 0;
  if (ok) ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (!ok) return write_failed(path, errno, error);
  errno = 0;
  if (!out.commit()) return write_failed(path, errno, error);
  return 1;
}

int publish_copy_file(const char *source, const char *target, long long *size, std::string *sha256,
                      std::string *error) {
  FILE *in = fopen(source, "rb");
  if (!in) {
    *error = std::string("cannot read '") + source + "': " + strerror(errno);
    return 0;
  }
  zarn_atomic_file out;
  errno = 0;
  FILE *file = out.open(target);
  // An area file: readable by a web server running as another user,
  // whatever the umask.
  bool ok = file != nullptr && fchmod(fileno(file), 0644) == 0;
  int write_reason = errno;
  char block[65536];
  size_t n;
  while (ok && (n = fread(block, 1, sizeof block, in)) > 0) {
    ok = fwrite(block, 1, n, file) == n;
    if (!ok) write_reason = errno;
  }
  // fread returns 0 at the end and on an error alike; only ferror tells a complete copy from a cut
  // one, which must not be committed.
  int read_reason = ferror(in) ? errno : 0;
  fclose(in);
  if (read_reason) {
    *error = std::string("cannot read '") + source + "': " + strerror(read_reason);
    return 0;
  }
  if (ok) {
    errno = 0;
    ok = out.commit() == 1;
    write_reason = errno;
  }
  if (!ok) return write_failed(target, write_reason, error);
  char hex[129];
  // Runs after the commit, so a failure here returns 0 although the target is already replaced.
  if (zarn_file_digest_text(target, "SHA256", hex, size) != zarn_digest_ok) {
    *error = std::string("cannot read back '") + target + "'";
    return 0;
  }
  *sha256 = hex;
  return 1;
}

int publish_is_directory(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int publish_path_exists(const char *path) {
  struct stat info;
  // Unlike stat above, lstat does not follow a link, so the link itself counts.
  return lstat(path, &info) == 0 ? 1 : 0;
}
