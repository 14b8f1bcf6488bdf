/*
 * Tests replacing the current process, starting a detached child, handing a URL to an opener
 * program and checking an image file's size. A process that has been replaced cannot report back,
 * so the started programs write files that the test reads afterwards. Copies of /bin/sh act as the
 * images, because a short script can then show which arguments arrived. Failures are checked
 * through captured report lines, which include the error number.
 */
#include "platform/process_launch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"

namespace {
// Runs fn in a child process; returns its exit status (or -1 on a signal).
template <class F>
int in_child(F fn) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // A pending alarm survives exec, so the time limit also covers the program that replaces the
    // child.
    alarm(20);
    fn();
    _exit(42);  // zarn_boot_exec returned: the process was not replaced
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A source that reads as empty counts as a failure. The mode is set with chmod, which the umask
// does not affect, so callers can rely on starting without an execute bit.
bool copy_file(const std::string &from, const std::string &to, mode_t mode) {
  std::string content = read_file(from);
  return !content.empty() && write_file(to, content) && chmod(to.c_str(), mode) == 0;
}
}  // namespace

TEST(boot_exec, MakesTheImageExecutableAndReplacesTheProcess) {
  temp_dir dir;
  std::string image = dir / "client";
  ASSERT_TRUE(copy_file("/bin/sh", image, 0600));
  std::string out = dir / "args.txt";
  // With -c, the shell takes the first argument after the script as $0 and the rest as $@. "zero"
  // is therefore printed first, and "client-name", the process's own argv[0], does not appear.
  std::string script = "printf '%s|' \"$0\" \"$@\" > '" + out + "'";
  const char *argv[] = {"client-name", "-c", script.c_str(), "zero", "-l", "1.096-mst-alpha1", nullptr};
  int status = in_child([&] { zarn_boot_exec(image.c_str(), const_cast<char *const *>(argv)); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(out), "zero|-l|1.096-mst-alpha1|");
  struct stat st;
  ASSERT_EQ(stat(image.c_str(), &st), 0);
  // The copy started as 0600, so exactly the owner's execute bit has been added.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(boot_exec, FailuresAreReportedAndReturn) {
  temp_dir dir;
  std::string garbage = dir / "not-an-executable";
  ASSERT_TRUE(write_file(garbage, std::string(200, '\x01')));
  struct Case {
    std::string path;
    std::string report;
  };
  // The missing file already fails at chmod with 2 (ENOENT). The garbage file passes chmod, but
  // its 200 bytes of 0x01 match no executable format, so exec fails with 8 (ENOEXEC).
  const Case cases[] = {
      {dir / "missing",
       "Error in zarn_boot_exec(), chmod failed.  Return code -1, error code 2. Filename: " + (dir / "missing")},
      {garbage, "Error in zarn_boot_exec(), exec failed.  Return code -1, error code 8. Filename: " + garbage},
  };
  for (const Case &c : cases) {
    report_capture reports;
    const char *argv[] = {"x", nullptr};
    // Runs in the test process itself, without in_child, because both failures must return to the
    // caller.
    zarn_boot_exec(c.path.c_str(), const_cast<char *const *>(argv));
    EXPECT_TRUE(reports.has_line(c.report)) << reports.text();
  }
}

TEST(fork_exec, StartsADetachedChild) {
  temp_dir dir;
  std::string image = dir / "tool";
  ASSERT_TRUE(copy_file("/bin/sh", image, 0644));
  std::string out = dir / "ran.txt";
  std::string script = "echo ran > '" + out + "'";
  const char *argv[] = {"tool", "-c", script.c_str(), nullptr};
  ASSERT_EQ(zarn_fork_exec(image.c_str(), const_cast<char *const *>(argv)), 1);
  // The call does not wait for the child, so its output is polled for at most 200 times 10 ms,
  // about 2 seconds.
  for (int i = 0; i < 200 && read_file(out).empty(); i++) usleep(10000);
  EXPECT_EQ(read_file(out), "ran\n");
  // Collects children that have ended without blocking; the loop stops at 0 (none ended yet) or -1
  // (none left).
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  report_capture reports;
  std::string missing = dir / "missing";
  EXPECT_EQ(zarn_fork_exec(missing.c_str(), const_cast<char *const *>(argv)), 0);
  EXPECT_TRUE(reports.has_line("Error in zarn_fork_exec(), chmod failed.  Return code -1, error code 2. Filename: " +
                               missing));
}

TEST(http_fork, UrlReachesTheOpenerAsOneArgumentUnchanged) {
  temp_dir dir;
  std::string out = dir / "opened.txt";
  std::string opener = dir / zarn_url_open_command();
  ASSERT_TRUE(write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + out + "'\nexit 3\n"));
  ASSERT_EQ(chmod(opener.c_str(), 0700), 0);
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // PATH holds only the temporary directory, so the script is found in place of a real opener. It
  // still works, since it names /bin/sh in full and printf is built into the shell.
  setenv("PATH", dir.path().c_str(), 1);
  // Blanks, quotes, a semicolon and $HOME would be split or expanded if a shell parsed the URL.
  // The expected output is an argument count of 1 followed by the same text.
  const std::string url = "http://example.invalid/a b?q=\"x\";rm -rf $HOME 'y'";
  int result = zarn_http_fork(url.c_str());
  // Restored before the checks, so that a failing one cannot leave later tests with the changed
  // PATH.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(result, 1) << "the opener's exit code is not examined";
  EXPECT_EQ(read_file(out), "1\n" + url + "\n");
}

TEST(http_fork, MissingOpenerIsReported) {
  temp_dir dir;
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // The directory is empty, so the search for the opener ends in error 2 (ENOENT).
  setenv("PATH", dir.path().c_str(), 1);
  report_capture reports;
  int result = zarn_http_fork("http://example.invalid/");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(reports.has_line("zarn_http_fork() failed with errno 2.")) << reports.text();
}

TEST(boot_file_bad, SizeLimitAndMissingFile) {
  temp_dir dir;
  // 99 and 100 bytes sit on either side of the limit: 100 is accepted and 99 is too small.
  ASSERT_TRUE(write_file(dir / "small", std::string(99, 'x')));
  ASSERT_TRUE(write_file(dir / "ok", std::string(100, 'x')));
  report_capture reports;
  EXPECT_EQ(zarn_is_boot_file_bad((dir / "ok").c_str()), 0);
  EXPECT_EQ(zarn_is_boot_file_bad((dir / "small").c_str()), 1);
  EXPECT_TRUE(reports.has_line("zarn_is_boot_file_bad() - image '" + (dir / "small") + "' is too small to be valid."));
  EXPECT_EQ(zarn_is_boot_file_bad((dir / "none").c_str()), 1);
  EXPECT_TRUE(reports.has_line("zarn_is_boot_file_bad() - cannot open image file '" + (dir / "none") + "'."));
}
