#include "platform/signal_safe_logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "util/report_sink.h"

namespace {
// Nesting depth of write() on this thread; the two threads of the launcher
// must not count towards each other's limit.
thread_local int write_depth = 0;
const int depth_limit = 25;
}  // namespace

int zarn_signal_safe_logfile::open(const char *path) {
  close();
  if (!path) return 0;
  // The log may sit in a shared directory such as /tmp. O_NONBLOCK keeps a
  // planted FIFO from hanging the open; only a regular file of this user that
  // others cannot write is accepted, so nothing is appended to a file that
  // another user can read back or swap. Writes block again afterwards.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return 0;
  struct stat st;
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
      flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return 0;
  }
  descriptor = fd;
  return 1;
}

int zarn_signal_safe_logfile::use_stdout_fd() {
  close();
  descriptor = dup(1);
  return descriptor >= 0 ? 1 : 0;
}

void zarn_signal_safe_logfile::close() {
  int fd = descriptor.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int zarn_signal_safe_logfile::write(const char *text) {
  if (!text) text = "(null)";
  if (write_depth > depth_limit) return 0;
  if (write_depth == depth_limit) {
    write_depth++;
    library_code_notify("Error in zarn_signal_safe_logfile::write(), recursion limiter triggered.", report_warning,
                        report_from_signal_log);
    write_depth--;
    return 0;
  }
  write_depth++;
  ssize_t r = ::write(descriptor, text, strlen(text));
  if (r < 0) {
    // Both threads log: exchange reports the first failure only once.
    if (!failure_reported.exchange(1)) {
      library_code_notify("Error in zarn_signal_safe_logfile::write(), write failed.", report_warning,
                          report_from_signal_log);
    }
    write_depth--;
    return 0;
  }
  failure_reported = 0;
  write_depth--;
  return 1;
}

int zarn_signal_safe_logfile::write_integer(int value) {
  char text[12];
  signal_safe_print_decimal_integer(text, value);
  return write(text);
}

int zarn_signal_safe_logfile::signal_safe_print_decimal_integer(char *out, int value) {
  if (value == 0) {
    out[0] = '0';
    out[1] = 0;
    return 1;
  }
  int position = 0;
  if (value < 0) out[position++] = '-';
  return recursive_print_decimal_integer(out, position, value);
}

int zarn_signal_safe_logfile::recursive_print_decimal_integer(char *out, int position, int value) {
  if (value < -9 || value > 9) position = recursive_print_decimal_integer(out, position, value / 10);
  int digit = value % 10;
  if (digit < 0) digit = -digit;
  out[position] = static_cast<char>('0' + digit);
  out[position + 1] = 0;
  return position + 1;
}
