#include "platform/signal_safe_logfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/debug_log.h"

namespace {
// Nesting depth of write() on this thread; the two threads of the launcher
// must not count towards each other's limit.
thread_local int write_depth = 0;
const int depth_limit = 25;
}  // namespace

int zarn_signal_safe_logfile::open(const char *path) {
  close();
  if (!path) return 0;
  descriptor = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  return descriptor >= 0 ? 1 : 0;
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
    library_code_notify("Error in zarn_signal_safe_logfile::write(), recursion limiter triggered.", 2, 10);
    write_depth--;
    return 0;
  }
  write_depth++;
  ssize_t r = ::write(descriptor, text, strlen(text));
  if (r < 0) {
    if (!failure_reported) {
      library_code_notify("Error in zarn_signal_safe_logfile::write(), write failed.", 2, 10);
      failure_reported = 1;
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
