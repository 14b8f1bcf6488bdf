#include "platform/signal_safe_logfile.h"

#include <climits>
#include <cstring>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/debug_log.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

TEST(signal_safe_logfile, DecimalText) {
  struct Case {
    int value;
    const char *text;
    int length;
  };
  const Case cases[] = {{0, "0", 1}, {INT_MIN, "-2147483648", 11}, {12345, "12345", 5}, {-7, "-7", 2},
                        {INT_MAX, "2147483647", 10}};
  for (const Case &c : cases) {
    char out[12];
    EXPECT_EQ(zarn_signal_safe_logfile::signal_safe_print_decimal_integer(out, c.value), c.length);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(signal_safe_logfile, AppendsAndWritesIntegers) {
  temp_dir dir;
  std::string path = dir / "log";
  ASSERT_TRUE(write_file(path, "old\n"));
  zarn_signal_safe_logfile log;
  ASSERT_EQ(log.open(path.c_str()), 1);
  EXPECT_EQ(log.write("line "), 1);
  EXPECT_EQ(log.write_integer(-42), 1);
  EXPECT_EQ(log.write(nullptr), 1);
  log.close();
  EXPECT_EQ(log.get_descriptor(), -1);
  EXPECT_EQ(read_file(path), "old\nline -42(null)");
}

TEST(signal_safe_logfile, OpenInMissingDirectoryFails) {
  zarn_signal_safe_logfile log;
  EXPECT_EQ(log.open("/no/such/dir/log"), 0);
  EXPECT_EQ(log.get_descriptor(), -1);
}

namespace {
int write_failed_reports = 0;
void count_write_failed(const char *message, int, int) {
  if (strcmp(message, "Error in zarn_signal_safe_logfile::write(), write failed.") == 0) ++write_failed_reports;
}
}  // namespace

// Writes to a file that has reached the process's file size limit fail (the
// log accepts regular files only, so no device stands in for a full disk).
TEST(signal_safe_logfile, WriteFailureReportedOnceUntilAWriteSucceeds) {
  temp_dir dir;
  const std::string full = dir / "full", good = dir / "good";
  ASSERT_TRUE(write_file(full, "xx"));
  int step = run_with_file_size_limit(2, [&] {
    set_library_code_notify_function(count_write_failed);
    zarn_signal_safe_logfile log;
    if (log.open(full.c_str()) != 1 || log.write("a") != 0 || log.write("b") != 0 || write_failed_reports != 1)
      return 1;
    // A successful write clears the flag, so the next failure is reported again.
    if (log.open(good.c_str()) != 1 || log.write("ok") != 1) return 2;
    if (log.open(full.c_str()) != 1 || log.write("c") != 0 || write_failed_reports != 2) return 3;
    return 0;
  });
  EXPECT_EQ(0, step);
  EXPECT_EQ("xx", read_file(full));
  EXPECT_EQ("ok", read_file(good));
}

// Both threads of the launcher log. Failing writes from two threads at once
// touch the failure flag together: the ThreadSanitizer pass checks that this
// is no data race, and the failure is still reported once.
TEST(signal_safe_logfile, FailingWritesFromTwoThreads) {
  temp_dir dir;
  const std::string full = dir / "full";
  ASSERT_TRUE(write_file(full, "xx"));
  int step = run_with_file_size_limit(2, [&] {
    write_failed_reports = 0;
    set_library_code_notify_function(count_write_failed);
    zarn_signal_safe_logfile log;
    if (log.open(full.c_str()) != 1) return 1;
    auto writer = [&log] {
      for (int i = 0; i < 200; i++) log.write("line\n");
    };
    std::thread one(writer), two(writer);
    one.join();
    two.join();
    set_library_code_notify_function(nullptr);
    return write_failed_reports == 1 ? 0 : 2;
  });
  EXPECT_EQ(0, step);
}

TEST(signal_safe_logfile, FailingDebugLogDoesNotRecurseForever) {
  // The debug log itself on a full file: each failed write reports through
  // the same object; the depth limit ends the recursion.
  temp_dir dir;
  const std::string full = dir / "full";
  ASSERT_TRUE(write_file(full, "xx"));
  int step = run_with_file_size_limit(2, [&] {
    if (zarn_client_is_debug_logfile_open()) zarn_client_debug_logfile_close();
    zarn_client_set_debug_logfile_name(full.c_str());
    zarn_client_debug_log_function("message\n");
    if (zarn_client_is_debug_logfile_open() != 1) return 1;
    zarn_client_debug_log_function("message again\n");
    zarn_client_debug_logfile_close();
    return 0;
  });
  EXPECT_EQ(0, step);
}

TEST(signal_safe_logfile, StdoutDuplicate) {
  zarn_signal_safe_logfile log;
  EXPECT_EQ(log.use_stdout_fd(), 1);
  EXPECT_GE(log.get_descriptor(), 0);
  EXPECT_NE(log.get_descriptor(), 1);
  log.close();
  fflush(stdout);
  int saved = dup(1);
  close(1);
  EXPECT_EQ(log.use_stdout_fd(), 0);
  dup2(saved, 1);
  close(saved);
}
