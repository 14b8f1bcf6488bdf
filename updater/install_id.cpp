#include "updater/install_id.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/atomic_file.h"
#include "util/buffer.h"
#include "util/report_sink.h"
#include "util/text_codec.h"

namespace {

const size_t id_bytes = zarn_install_id_digits / 2;
const size_t file_size = zarn_install_id_digits + 1;  // the digits and the line feed

void report(const char *text, const char *path, int category) {
  Buffer message;
  message.append(text);
  message.append(" '");
  message.append(path);
  message.append("'.");
  library_code_notify(message.text(), category, report_from_update);
}

// 1 when the file at path is a regular file of this user holding exactly one
// id line; its digits are then in id. The open never follows a link and
// never waits (a FIFO answers at once, and is then refused as not regular).
int read_id(const char *path, char *id) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info;
  char bytes[file_size + 1];
  ssize_t count = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
    count = read(fd, bytes, sizeof bytes);
  close(fd);
  if (count != static_cast<ssize_t>(file_size) || bytes[zarn_install_id_digits] != '\n' ||
      !zarn_is_install_id(bytes, zarn_install_id_digits))
    return 0;
  memcpy(id, bytes, zarn_install_id_digits);
  id[zarn_install_id_digits] = 0;
  return 1;
}

// Replaces whatever is at path by a file holding the id; 1 on success.
int save_id(const char *path, const char *id) {
  zarn_atomic_file out;
  FILE *file = out.open(path);
  if (!file) return 0;
  fputs(id, file);
  fputc('\n', file);
  return out.commit();
}

}  // namespace

int zarn_is_install_id(const char *text, size_t length) {
  if (!text || length != static_cast<size_t>(zarn_install_id_digits)) return 0;
  for (size_t i = 0; i < length; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return 0;
  return 1;
}

int zarn_load_install_id(const char *configuration_directory, char *id) {
  id[0] = 0;
  Buffer path;
  path.append(configuration_directory);
  path.append("/");
  path.append(zarn_install_id_file_name);
  // A path the Buffer had to cut names another file: neither read nor write it.
  bool usable = configuration_directory && path.length() < Buffer::capacity - 1;
  if (usable && read_id(path.text(), id)) return zarn_install_id_loaded;

  unsigned char random[id_bytes];
  if (RAND_bytes(random, static_cast<int>(sizeof random)) != 1) {
    library_code_notify("Error in zarn_load_install_id(), no random bytes for a new id.", report_error,
                        report_from_update);
    return zarn_install_id_none;
  }
  zarn_hex_text(random, sizeof random, id);
  struct stat info;
  if (usable && lstat(path.text(), &info) == 0)
    report("Warning in zarn_load_install_id(), no valid id in", path.text(), report_warning);
  if (usable && save_id(path.text(), id)) return zarn_install_id_created;
  report("Error in zarn_load_install_id(), the new id holds for this run only: cannot write", path.text(),
         report_error);
  return zarn_install_id_unsaved;
}
