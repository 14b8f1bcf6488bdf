// Log file object whose write path uses only async-signal-safe calls (open,
// dup, close, strlen, write on a raw descriptor). The object owns its
// descriptor and closes it on destruction.
#pragma once

#include <atomic>

class zarn_signal_safe_logfile {
 public:
  zarn_signal_safe_logfile() : descriptor(-1), failure_reported(0) {}
  ~zarn_signal_safe_logfile() { close(); }
  zarn_signal_safe_logfile(const zarn_signal_safe_logfile &) = delete;
  zarn_signal_safe_logfile &operator=(const zarn_signal_safe_logfile &) = delete;

  // Closes any open descriptor, then opens the path for appending (created
  // 0644 when missing, never truncated). Only a regular file owned by this
  // user and not writable by group or others is accepted: a symbolic link, a
  // FIFO or another user's file planted in a shared directory is refused.
  int open(const char *path);
  // Closes any open descriptor, then writes to a duplicate of descriptor 1.
  int use_stdout_fd();
  void close();
  // One write() call of the whole text; null writes "(null)". The nesting
  // depth is counted per thread: a write nested more than 25 deep is refused.
  int write(const char *text);
  int write_integer(int value);
  int get_descriptor() const { return descriptor; }

  // Decimal text without stdio; out needs 12 bytes. Returns the characters written.
  static int signal_safe_print_decimal_integer(char *out, int value);
  static int recursive_print_decimal_integer(char *out, int position, int value);

 private:
  std::atomic<int> descriptor;
  std::atomic<int> failure_reported;
};
