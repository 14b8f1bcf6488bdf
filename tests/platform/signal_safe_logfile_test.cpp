#include "platform/signal_safe_logfile.h"

#include <climits>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/debug_log.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"

TEST(SignalSafeLogfile, DecimalText) {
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

TEST(SignalSafeLogfile, AppendsAndWritesIntegers) {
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

TEST(SignalSafeLogfile, OpenInMissingDirectoryFails) {
  zarn_signal_safe_logfile log;
  EXPECT_EQ(log.open("/no/such/dir/log"), 0);
  EXPECT_EQ(log.get_descriptor(), -1);
}

TEST(SignalSafeLogfile, WriteFailureReportedOnceUntilAWriteSucceeds) {
  report_capture reports;
  temp_dir dir;
  const std::string line = "Error in zarn_signal_safe_logfile::write(), write failed.";
  zarn_signal_safe_logfile log;
  ASSERT_EQ(log.open("/dev/full"), 1);
  EXPECT_EQ(log.write("a"), 0);
  EXPECT_EQ(log.write("b"), 0);
  std::string text = reports.text();
  EXPECT_EQ(text, line + "\n");
  // A successful write clears the flag, so the next failure is reported again.
  std::string good = dir / "good";
  ASSERT_EQ(log.open(good.c_str()), 1);
  EXPECT_EQ(log.write("ok"), 1);
  ASSERT_EQ(log.open("/dev/full"), 1);
  EXPECT_EQ(log.write("c"), 0);
  EXPECT_EQ(reports.text(), line + "\n" + line + "\n");
}

TEST(SignalSafeLogfile, FailingDebugLogDoesNotRecurseForever) {
  // The debug log itself on a full device: each failed write reports through
  // the same object; the depth limit ends the recursion.
  report_capture restore(1);
  zarn_client_debug_logfile_close();
  zarn_client_set_debug_logfile_name("/dev/full");
  zarn_client_debug_log_function("message\n");
  EXPECT_EQ(zarn_client_is_debug_logfile_open(), 1);
  zarn_client_debug_log_function("message again\n");
  zarn_client_debug_logfile_close();
}

TEST(SignalSafeLogfile, StdoutDuplicate) {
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
