// Start-up pieces that need no display: matching of the command-line options
// with their log lines and effects, the centring of the window and the
// network start-up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "launcher/launcher_app.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_state.h"
#include "launcher/launcher_update.h"
#include "net/tls_settings.h"
#include "platform/debug_log.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "updater/update_run.h"

namespace {

// A fresh configuration directory in a temporary HOME, so that the options
// that change the beta setting save launcher.cfg where the test can read it.
class command_line : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *previous = getenv("HOME");
    had_home = previous != nullptr;
    if (had_home) saved_home = previous;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    {
      report_capture quiet(0);
      ASSERT_EQ(1, zarn_client_set_up_config_directory("Ostrand"));
    }
    config = home.path() + "/.local/share/Ostrand/launcher.cfg";
    beta_test_enable = 0;
    global_verbose_level = 0;
  }
  void TearDown() override {
    if (had_home)
      setenv("HOME", saved_home.c_str(), 1);
    else
      unsetenv("HOME");
    beta_test_enable = 0;
    global_verbose_level = 0;
  }
  std::string beta_in_file() const {
    std::string text = read_file(config);
    size_t at = text.find("<beta_test_enable>");
    return at == std::string::npos ? "(none)" : text.substr(at + 18, text.find('<', at + 18) - at - 18);
  }

  temp_dir home;
  // Tells an unset HOME from an empty one, so that TearDown removes the variable instead of
  // setting it to empty text.
  bool had_home = false;
  std::string saved_home;
  std::string config;
};

TEST_F(command_line, options_match_whole_words_without_regard_to_case) {
  struct scenario {
    const char *argument;
    int beta_before;
    int status;         // -1: go on
    const char *line;   // the option's own log line
    int beta_after;
    int verbose_after;
  };
  // A null line selects the error message, which the loop builds from the argument.
  const char *const unknown = nullptr;
  // The rows probe both ends of a match: a tab ends the word in "--Beta\tlater words", while "-bx"
  // is too long, "--bet" too short and " -b" starts with a space. "--UnBeta" goes from 2 to 0, and
  // "--verbose" with beta at 1 shows that it leaves that setting alone.
  const scenario scenarios[] = {
      {"-b", 0, -1, "Forcing beta test mode.", 1, 0},
      {"-B", 0, -1, "Forcing beta test mode.", 1, 0},
      {"--BETA", 0, -1, "Forcing beta test mode.", 1, 0},
      {"--Beta\tlater words", 0, -1, "Forcing beta test mode.", 1, 0},
      {"-u", 1, -1, "Forcing non-beta test mode.", 0, 0},
      {"--UnBeta", 2, -1, "Forcing non-beta test mode.", 0, 0},
      {"-V", 0, -1, "Setting verbose printing mode.", 0, 1},
      {"--verbose", 1, -1, "Setting verbose printing mode.", 1, 1},
      {"-bx", 0, 1, unknown, 0, 0},
      {"--bet", 0, 1, unknown, 0, 0},
      {"b", 0, 1, unknown, 0, 0},
      {"-", 0, 1, unknown, 0, 0},
      {"", 0, 1, unknown, 0, 0},
      {" -b", 0, 1, unknown, 0, 0},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(std::string("argument '") + s.argument + "'");
    // Set anew for each row, since the previous row's option may have changed either variable.
    beta_test_enable = s.beta_before;
    global_verbose_level = 0;
    report_capture cap(1);
    EXPECT_EQ(s.status, launcher_apply_command_line_option(s.argument, "ostrand-launcher"));
    std::string expected = s.line ? std::string(s.line) + "\n"
                                  : std::string("Sorry, unknown command line option '") + s.argument +
                                        "'.  Use '-h' for a list.\n";
    EXPECT_EQ(expected, cap.text());
    EXPECT_EQ(s.beta_after, config_get_beta_test_enable());
    EXPECT_EQ(s.verbose_after, global_verbose_level);
  }
}

// SetUp leaves the setting at 0, so "-b" is a real change and has to write the file; "-u" then
// changes it back.
TEST_F(command_line, beta_options_save_the_setting_each_time_it_changes) {
  report_capture cap(1);
  ASSERT_EQ(-1, launcher_apply_command_line_option("-b", "x"));
  EXPECT_EQ("1", beta_in_file());
  ASSERT_EQ(-1, launcher_apply_command_line_option("-u", "x"));
  EXPECT_EQ("0", beta_in_file());
  // The same value again leaves the file alone.
  ASSERT_EQ(0, unlink(config.c_str()));
  // The setting is already 0 from "-u". With the file deleted, a needless save would create it
  // again and beta_in_file() would return "0".
  ASSERT_EQ(-1, launcher_apply_command_line_option("--unbeta", "x"));
  EXPECT_EQ("(none)", beta_in_file());
}

TEST_F(command_line, help_is_logged_with_argument_zero_and_ends_with_status_0) {
  const std::string help =
      "Syntax:\n"
      "/opt/game/ostrand-launcher [-h] [-b] [-u] [-v]\n"
      "\n"
      "Options are:\n"
      "  -h   - this help screen\n"
      "  -b   - switch to beta test mode\n"
      "  -u   - switch out of beta test mode\n"
      "  -v   - more verbose debug printing\n"
      "\n";
  for (const char *argument : {"-h", "--HELP", "-H extra"}) {
    SCOPED_TRACE(argument);
    report_capture cap(1);
    EXPECT_EQ(0, launcher_apply_command_line_option(argument, "/opt/game/ostrand-launcher"));
    EXPECT_EQ(help, cap.text());
  }
  // Log level 0 drops the help text, but the returned status stays 0, so the caller still ends.
  report_capture silent(0);
  EXPECT_EQ(0, launcher_apply_command_line_option("-h", "/opt/game/ostrand-launcher"));
  EXPECT_EQ("", silent.text());
}

TEST(window_position, centres_the_window_rounding_towards_zero) {
  struct scenario {
    int display_x, display_y, x, y;
  };
  // The expected values follow from a 480 x 300 window: (1920 - 480) / 2 = 720 and (1080 - 300) /
  // 2 = 390. A display narrower than the window gives a negative position, (400 - 480) / 2 = -40,
  // which is not clamped to 0.
  const scenario scenarios[] = {
      {1920, 1080, 720, 390}, {1279, 799, 399, 249}, {400, 1080, -40, 390},
      {401, 299, -39, 0},  // -79 / 2 and -1 / 2 round towards zero
      {480, 300, 0, 0},      {640, 480, 80, 90},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(std::to_string(s.display_x) + " x " + std::to_string(s.display_y));
    // The start value differs from every expected position, so an output that is never written
    // fails the test.
    int x = 12345, y = 12345;
    launcher_window_position(s.display_x, s.display_y, &x, &y);
    EXPECT_EQ(s.x, x);
    EXPECT_EQ(s.y, y);
  }
}

TEST(launcher_network_startup, network_startup_ignores_broken_pipes_and_starts_tls) {
  // Starts from the default action, which ends the process on a write to a closed connection;
  // SIG_IGN afterwards can then only come from the call.
  signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(launcher_network_startup(), 1);
  struct sigaction now;
  // A null new action makes sigaction read the current one without changing it.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(launcher_network_startup, network_startup_reports_a_failed_tls_start) {
  // A certificate file that cannot be read makes the TLS start-up fail.
  zarn_ssl_set_rsa_cert_file("/nonexistent/ostrand-test-cert.pem");
  signal(SIGPIPE, SIG_DFL);
  report_capture cap(1);
  EXPECT_EQ(launcher_network_startup(), 0);
  // The path is a process-wide setting, so it is reset before the checks; the ASSERT below could
  // otherwise leave the test early with it still in place.
  zarn_ssl_set_rsa_cert_file("");
  EXPECT_TRUE(cap.has_line("Boot failed, SSL startup is broken.")) << cap.text();
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  // Broken pipes are ignored even though the start-up returned 0, so that step does not depend on
  // TLS.
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(launcher_network_startup, failed_tls_start_is_silent_at_log_level_zero) {
  zarn_ssl_set_rsa_cert_file("/nonexistent/ostrand-test-cert.pem");
  report_capture cap(0);
  EXPECT_EQ(launcher_network_startup(), 0);
  zarn_ssl_set_rsa_cert_file("");
  EXPECT_EQ(cap.text(), "");
}

// A readable CA file that holds no certificate (a careless setting) is left
// out: TLS still starts, so the launcher goes on to boot what is installed.
TEST(launcher_network_startup, unusable_ca_file_is_left_out) {
  temp_dir dir;
  const std::string path = dir / "empty.pem";
  // Done before setenv, so that an early return here leaves the environment untouched.
  ASSERT_TRUE(write_file(path, ""));
  setenv("OSTRAND_UPDATE_CA_FILE", path.c_str(), 1);
  int started = launcher_network_startup();
  // The name is copied before the clean-up clears it; the last check thus sees what the start-up
  // itself left there.
  std::string chain = zarn_ssl_rsa_chain_filename;
  unsetenv("OSTRAND_UPDATE_CA_FILE");
  zarn_ssl_set_rsa_chain_file("");
  EXPECT_EQ(1, started);
  EXPECT_EQ("", chain);
}

}  // namespace

// A lock that cannot be created (a directory in its place) skips the update
// and is told to the player like every other reason an update did not happen.
TEST(updater_lock, a_lock_that_cannot_be_created_is_told_to_the_player) {
  temp_dir dir;
  const std::string lock = dir.path() + "/lock.tmp";
  ASSERT_EQ(0, mkdir(lock.c_str(), 0700));
  global_lock_filename.reset();
  global_lock_filename.append(lock.c_str());
  launcher_events.notice.problem = 0;
  EXPECT_EQ(-1, launcher_try_updater_lock());
  EXPECT_EQ(1, downloader_finished.load());
  EXPECT_EQ(zarn_problem_cannot_update, launcher_events.notice.problem);
  EXPECT_STREQ("the updater lock cannot be created", launcher_events.notice.detail);
}
