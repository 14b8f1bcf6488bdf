/*
 * Pins down, byte for byte, how the launcher's settings file is read, rewritten and saved, and
 * what is reported on the way. The fixture points HOME at a temporary directory; a test then puts
 * a launcher.cfg there or leaves it missing, calls the loader or the beta setter, and compares the
 * getters, the file and the captured report text. The settings are process-wide globals, so the
 * fixture resets them before and after each test. The last test stands outside the fixture because
 * it needs a process without a configuration directory.
 */
#include "launcher/launcher_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/debug_log.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "util/buffer.h"

namespace fs = std::filesystem;

namespace {

// Serves both as input and as the exact expected result of a save, so the indentation and the
// empty last line matter. beta is an int so that a file can hold values other than 0 and 1.
std::string saved_file(const char *version, int beta) {
  return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n") + "<launcher_config>\n" +
         "  <launcher_version>" + version + "</launcher_version>\n" + "  <beta_test_enable>" +
         std::to_string(beta) + "</beta_test_enable>\n" + "</launcher_config>\n" + "\n";
}

const char xml_header[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// Each test gets a fresh home directory holding the configuration directory
// and starts from the launcher's initial settings.
class launcher_config : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so this has to be a writable array.
    char name[] = "/tmp/cfgXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    home = name;
    const char *previous = getenv("HOME");
    had_home = previous != nullptr;
    // Copied before setenv below, which may invalidate the pointer getenv returned.
    if (had_home) saved_home = previous;
    // The directory set up below is derived from HOME, so HOME has to change first.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    {
      report_capture quiet(0);
      ASSERT_EQ(zarn_client_set_up_config_directory("Ostrand"), 1);
    }
    config = std::string(zarn_client_get_config_directory_path()) + "/launcher.cfg";
    // A fatal failure here skips the test body, so no test writes to a settings file outside its
    // own home.
    ASSERT_EQ(config, home + "/.local/share/Ostrand/launcher.cfg");
    // Both globals outlive a test within one process; tests that expect a null previous version
    // rely on this reset.
    beta_test_enable = 0;
    zarn_string_free(&old_launcher_version);
  }
  void TearDown() override {
    if (had_home)
      setenv("HOME", saved_home.c_str(), 1);
    else
      unsetenv("HOME");
    // With an error code remove_all does not report a file system error by throwing, so a failed
    // cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(home, ignored);
    zarn_string_free(&old_launcher_version);
    beta_test_enable = 0;
  }
  // Regular files beside the settings file, itself included.
  int files_in_config_directory() const {
    int count = 0;
    for (const auto &e : fs::directory_iterator(fs::path(config).parent_path())) count += e.is_regular_file();
    return count;
  }
  std::string home;
  std::string saved_home;
  // Tells an unset HOME from an empty one, so that TearDown can restore either.
  bool had_home = false;
  std::string config;
};

}  // namespace

TEST_F(launcher_config, MissingFileIsWrittenWithDefaults) {
  report_capture cap(1);
  load_system_config();
  EXPECT_EQ(config_get_beta_test_enable(), 0);
  EXPECT_EQ(config_get_previous_launcher_version(), nullptr);
  EXPECT_STREQ(config_get_launcher_version(), "1.096-mst-alpha1");
  // The failed load itself creates the file. The save adds no line to the level 1 capture; its
  // "Saving system config" line is looked for at level 3 in the next test.
  EXPECT_EQ(read_file(config), saved_file("1.096-mst-alpha1", 0));
  EXPECT_EQ(cap.text(), "Unable to load system config - cannot open config file '" + config + "'.\n");
  // Only the settings file is left in the directory: no temporary files.
  EXPECT_EQ(files_in_config_directory(), 1);
}

TEST_F(launcher_config, FileOfAnotherVersionIsReadAndRewritten) {
  write_file(config, saved_file("1.095", 1));
  report_capture cap(3);
  load_system_config();
  EXPECT_EQ(config_get_beta_test_enable(), 1);
  // Still the version that was read, although the file now holds the running one.
  EXPECT_STREQ(config_get_previous_launcher_version(), "1.095");
  EXPECT_EQ(read_file(config), saved_file("1.096-mst-alpha1", 1));
  EXPECT_TRUE(cap.has_line("load_system_config_file() - using core config file name '" + config + "'."));
  EXPECT_TRUE(cap.has_line("Saving system config to file '" + config + "'."));
}

TEST_F(launcher_config, CapitalTagsAreReadAndTheSameVersionIsNotRewritten) {
  // Differs from saved_file() in case, encoding and indentation, so any rewrite would show in the
  // comparison below.
  const std::string content = std::string("<?XML version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                              "<LAUNCHER_CONFIG>\n"
                              "<Launcher_Version>1.096-mst-alpha1</Launcher_Version>\n"
                              "<BETA_TEST_ENABLE>1</BETA_TEST_ENABLE>\n"
                              "</LAUNCHER_CONFIG>\n";
  write_file(config, content);
  report_capture cap(1);
  load_system_config();
  EXPECT_EQ(config_get_beta_test_enable(), 1);
  EXPECT_STREQ(config_get_previous_launcher_version(), "1.096-mst-alpha1");
  EXPECT_EQ(read_file(config), content);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(launcher_config, BetaContentTwoIsOnAndTheToggleTurnsItOff) {
  write_file(config, saved_file("1.096-mst-alpha1", 2));
  load_system_config();
  // The number is kept as read, not reduced to 1; the toggle then works on non-zero, so 2 gives 0.
  EXPECT_EQ(config_get_beta_test_enable(), 2);
  config_set_beta_test_enable(config_get_beta_test_enable() ? 0 : 1);
  EXPECT_EQ(config_get_beta_test_enable(), 0);
  EXPECT_EQ(read_file(config), saved_file("1.096-mst-alpha1", 0));
}

TEST_F(launcher_config, NonNumericBetaContentKeepsTheDefault) {
  // The version comes after the bad value, the reverse of saved_file(), and equals the running
  // one, so the file keeps its "yes".
  const std::string content = std::string(xml_header) +
                              "<launcher_config>\n"
                              "  <beta_test_enable>yes</beta_test_enable>\n"
                              "  <launcher_version>1.096-mst-alpha1</launcher_version>\n"
                              "</launcher_config>\n";
  write_file(config, content);
  beta_test_enable = 0;
  report_capture cap(1);
  load_system_config();
  EXPECT_EQ(config_get_beta_test_enable(), 0);
  // Reading went on after the bad value.
  EXPECT_STREQ(config_get_previous_launcher_version(), "1.096-mst-alpha1");
  EXPECT_EQ(cap.text(), "Warning in zarn_xml_reader::read_data(int) - got non-number'yes'.\n");
  EXPECT_EQ(read_file(config), content);
}

TEST_F(launcher_config, UnknownElementsAreSkipped) {
  // Unknown elements, each with nested ones, appear at the top level and inside launcher_config;
  // only the top-level one is reported at level 1.
  write_file(config, std::string(xml_header) +
                         "<comment>top <b>level</b> extra</comment>\n"
                         "<launcher_config>\n"
                         "  <window><x>10</x><y>20</y></window>\n"
                         "  <beta_test_enable>1</beta_test_enable>\n"
                         "  <launcher_version>1.096-mst-alpha1</launcher_version>\n"
                         "</launcher_config>\n");
  report_capture cap(1);
  load_system_config();
  EXPECT_EQ(config_get_beta_test_enable(), 1);
  EXPECT_STREQ(config_get_previous_launcher_version(), "1.096-mst-alpha1");
  EXPECT_EQ(cap.text(), "load_system_config_file() got unknown tag 'comment'\n");
}

TEST_F(launcher_config, BadHeaderKeepsDefaultsAndRewritesTheFile) {
  // The header lacks the encoding, so the 1 in the body is never taken over and the rewrite
  // replaces it with 0.
  write_file(config, std::string("<?xml version=\"1.0\"?>\n") +
                         "<launcher_config><beta_test_enable>1</beta_test_enable></launcher_config>\n");
  beta_test_enable = 0;
  report_capture cap(1);
  load_system_config();
  EXPECT_EQ(config_get_beta_test_enable(), 0);
  EXPECT_EQ(config_get_previous_launcher_version(), nullptr);
  EXPECT_EQ(cap.text(),
            "Warning in zarn_xml_reader::check_xml_header_string(), didn't get encoding.\n"
            "Warning in load_system_config_file() - bad XML header, bailing.\n");
  EXPECT_EQ(read_file(config), saved_file("1.096-mst-alpha1", 0));
}

TEST_F(launcher_config, SettingTheSameValueDoesNotWrite) {
  config_set_beta_test_enable(0);
  EXPECT_FALSE(fs::exists(config));
  config_set_beta_test_enable(1);
  EXPECT_EQ(read_file(config), saved_file("1.096-mst-alpha1", 1));
  // With the file gone, a second write of the same value would bring it back.
  fs::remove(config);
  config_set_beta_test_enable(1);
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(launcher_config, FailedSaveLeavesThePreviousFileIntact) {
  const std::string previous = saved_file("1.095", 0);
  write_file(config, previous);
  report_capture cap(1);
  // The new file (over 150 bytes) cannot be written under a 128-byte limit;
  // the one report line still fits into the fresh log.
  const int status = run_with_file_size_limit(128, [] {
    config_set_beta_test_enable(1);
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The old file says 1.095 and 0, so even a complete new save would be noticed here.
  EXPECT_EQ(read_file(config), previous);
  EXPECT_EQ(cap.text(), "Unable to save system config - cannot open config file '" + config + "'.\n");
  EXPECT_EQ(files_in_config_directory(), 1);
}

TEST_F(launcher_config, BlockedTargetReportsAndKeepsTheSettingInMemory) {
  // A directory in the file's place cannot be replaced by a file, whatever the user's permissions,
  // and its content keeps a plain remove from clearing it.
  fs::create_directory(config);
  write_file(config + "/keep", "k");
  report_capture cap(1);
  config_set_beta_test_enable(1);
  EXPECT_EQ(config_get_beta_test_enable(), 1);
  EXPECT_EQ(read_file(config + "/keep"), "k");
  EXPECT_EQ(cap.text(), "Unable to save system config - cannot open config file '" + config + "'.\n");
}

// Runs only where no configuration directory has been set up yet in this
// process (ctest starts every test in a process of its own).
TEST(launcher_config_without_directory, NothingIsReadOrWritten) {
  if (zarn_client_get_config_directory_path()) GTEST_SKIP() << "a configuration directory is already set";
  report_capture cap(1);
  load_system_config();
  // The setter does not save an unchanged value, so the opposite of the current one is needed to
  // get the second report.
  config_set_beta_test_enable(beta_test_enable ? 0 : 1);
  EXPECT_EQ(cap.text(),
            "Unable to load system config - no config file directory.\n"
            "Unable to save system config - no config file directory.\n");
}
