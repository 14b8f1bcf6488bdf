// The real ostrand-launcher on a terminal without a display: -h, --version
// and unknown options end before the toolkit starts, with their exit
// statuses, standard output and error, debug log lines and launcher.cfg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/launcher/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string launcher_program =
    getenv("OSTRAND_TEST_LAUNCHER") ? getenv("OSTRAND_TEST_LAUNCHER") : OSTRAND_BINARY_DIR "/launcher/ostrand-launcher";
const std::string launcher_log = "/tmp/ostrand_tamsel_launcher.txt";

long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

struct terminal_run {
  child_outcome outcome;
  std::string out, err, log;
};

// Runs the launcher with HOME set, no display variables at all, and standard
// output and error in files of their own.
terminal_run run_without_display(const std::string &home, const std::vector<std::string> &arguments) {
  terminal_run r;
  long offset = file_size(launcher_log);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open((home + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((home + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(120);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char *> argv = {const_cast<char *>(launcher_program.c_str())};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(launcher_program.c_str(), argv.data());
    _exit(122);
  }
  r.outcome = pid > 0 ? wait_for_child(pid, 30000) : child_outcome();
  r.out = read_file(home + "/out.txt");
  r.err = read_file(home + "/err.txt");
  std::string log = read_file(launcher_log);
  if (static_cast<long>(log.size()) < offset || offset < 0) offset = 0;  // moved to .old meanwhile
  r.log = log.substr(static_cast<size_t>(offset));
  return r;
}

std::string cfg_beta(const std::string &home) {
  std::string text = read_file(home + "/.local/share/Ostrand/launcher.cfg");
  size_t at = text.find("<beta_test_enable>");
  return at == std::string::npos ? "(none)" : text.substr(at + 18, 1);
}

}  // namespace

TEST(launcher_without_display, help_version_and_unknown_options) {
  const std::string help = "Syntax:\n" + launcher_program +
                           " [-h] [-b] [-u] [-v]\n\nOptions are:\n"
                           "  -h   - this help screen\n"
                           "  -b   - switch to beta test mode\n"
                           "  -u   - switch out of beta test mode\n"
                           "  -v   - more verbose debug printing\n\n";
  const std::string unknown = "Sorry, unknown command line option '--bogus'.  Use '-h' for a list.\n";
  struct scenario {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
    bool help_logged;
    std::string beta;  // in launcher.cfg afterwards
  };
  const std::vector<scenario> scenarios = {
      {{"-h"}, 0, help, "", true, "0"},
      {{"--version"}, 0, "1.096-mst-alpha1\n", "", false, "0"},
      {{"--Version"}, 0, "1.096-mst-alpha1\n", "", false, "0"},
      {{"--bogus"}, 1, "", unknown, false, "0"},
      // An unknown option before -h ends with 1 and no help text.
      {{"--bogus", "-h"}, 1, "", unknown, false, "0"},
      // -b is applied and saved before -h prints the help.
      {{"-b", "-h"}, 0, help, "", true, "1"},
      {{"-b", "--version"}, 0, "1.096-mst-alpha1\n", "", false, "1"},
  };
  for (const scenario &s : scenarios) {
    std::string name;
    for (const std::string &a : s.arguments) name += a + " ";
    SCOPED_TRACE(name);
    temp_dir home;
    terminal_run r = run_without_display(home.path(), s.arguments);
    ASSERT_TRUE(r.outcome.finished);
    EXPECT_EQ(s.status, r.outcome.exit_status) << r.err;
    EXPECT_EQ(s.out, r.out);
    EXPECT_EQ(s.err, r.err);
    EXPECT_EQ(s.help_logged, r.log.find(help) != std::string::npos) << r.log;
    EXPECT_NE(std::string::npos, ("\n" + r.log).find("\nExecutable name '" + launcher_program + "'.\n")) << r.log;
    if (s.status == 1) {
      EXPECT_NE(std::string::npos, r.log.find("\n" + unknown)) << r.log;
    }
    EXPECT_EQ(s.beta, cfg_beta(home.path()));
    // Nothing of the window's start-up ran.
    EXPECT_FALSE(file_size(home.path() + "/.local/share/Ostrand/executables") >= 0);
  }
}
