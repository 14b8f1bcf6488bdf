#include "platform/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/report_capture.h"
#include "util/buffer.h"
#include "tests/support/temp_dir.h"

namespace {
// Sets or unsets an environment variable for the life of the object.
class scoped_env {
 public:
  // A null value removes the variable. The old value is copied into a string because the pointer
  // from getenv may become invalid once setenv changes the variable.
  scoped_env(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that did not exist before is removed again rather than set to an empty string,
  // which getenv would report as present.
  ~scoped_env() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  // Tells a variable that was unset from one that was empty. old_ has a meaning only when this is
  // true.
  bool had_;
};

// The process id keeps test runs at the same time apart, since one of the files with this name
// goes into the shared /tmp.
std::string unique_base() { return "ostrand-cfg-test-" + std::to_string(getpid()); }
}  // namespace

// The player's own data folder comes first: $XDG_DATA_HOME/Ostrand, or
// ~/.local/share/Ostrand without it (or with a relative one, which the base
// directory rules ignore). A fresh HOME gets it; ~/Library is never made.
TEST(config_directory, XdgDataFolderComesFirst) {
  temp_dir home, data;
  struct {
    const char *xdg_data_home;  // null: unset
    std::string expected;
  } cases[] = {
      {nullptr, home.path() + "/.local/share/Ostrand"},
      {"", home.path() + "/.local/share/Ostrand"},
      {"relative/data", home.path() + "/.local/share/Ostrand"},
      {data.path().c_str(), data.path() + "/Ostrand"},
  };
  scoped_env env("HOME", home.path().c_str());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.xdg_data_home ? c.xdg_data_home : "(unset)");
    scoped_env xdg("XDG_DATA_HOME", c.xdg_data_home);
    Buffer first;
    zarn_first_config_directory_candidate(home.path().c_str(), "Ostrand", &first);
    EXPECT_EQ(c.expected, first.text());
  }
  // Also when ~/Library exists but holds no Ostrand folder.
  ASSERT_EQ(mkdir((home.path() + "/Library").c_str(), 0700), 0);
  scoped_env xdg("XDG_DATA_HOME", nullptr);
  report_capture reports;
  ASSERT_EQ(zarn_client_set_up_config_directory("Ostrand"), 1);
  std::string expected = home.path() + "/.local/share/Ostrand";
  EXPECT_EQ(std::string(zarn_client_get_config_directory_path()), expected);
  struct stat st;
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(reports.has_line("Checking config directory: " + expected));
  EXPECT_TRUE(reports.has_line("zarn_client_set_up_config_directory() - got final config directory '" + expected + "'"));
  ASSERT_EQ(zarn_client_cd_to_config_directory(), 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), expected);
  struct stat library;
  EXPECT_NE(0, stat((home.path() + "/Library/Ostrand").c_str(), &library));
}

// A ~/Library/Ostrand that a launcher made before keeps being used, with the
// builds in it, whatever XDG_DATA_HOME says; no XDG folder is made.
TEST(config_directory, AnExistingLibraryFolderKeepsBeingUsed) {
  temp_dir home, data;
  const std::string old = home.path() + "/Library/Ostrand";
  for (const std::string &folder : {home.path() + "/Library", old, old + "/executables"})
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700)) << folder;
  ASSERT_TRUE(write_file(old + "/executables/tamsel_1.099", "installed build"));
  scoped_env env("HOME", home.path().c_str());
  for (const char *xdg : {static_cast<const char *>(nullptr), data.path().c_str()}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    scoped_env xdg_env("XDG_DATA_HOME", xdg);
    ASSERT_EQ(zarn_client_set_up_config_directory("Ostrand"), 1);
    EXPECT_EQ(old, zarn_client_get_config_directory_path());
  }
  EXPECT_EQ("installed build", read_file(old + "/executables/tamsel_1.099"));
  struct stat entry;
  EXPECT_NE(0, stat((home.path() + "/.local").c_str(), &entry));
  EXPECT_NE(0, stat((data.path() + "/Ostrand").c_str(), &entry));
}

TEST(config_directory, UnusableHomeFallsBackToHiddenDirectoryInWorkingDirectory) {
  temp_dir work;
  ASSERT_TRUE(work.enter());
  // HOME names a plain file: nothing can be created below it, even by root.
  ASSERT_TRUE(write_file("home-file", "x"));
  std::string home = work / "home-file";
  scoped_env env("HOME", home.c_str());
  scoped_env xdg("XDG_DATA_HOME", nullptr);
  report_capture reports;
  ASSERT_EQ(zarn_client_set_up_config_directory("Ostrand"), 1);
  EXPECT_STREQ(zarn_client_get_config_directory_path(), ".Ostrand");
  EXPECT_TRUE(reports.has_line("Checking config directory: " + home + "/.local/share/Ostrand [FAIL]"));
  struct stat st;
  EXPECT_EQ(stat(".Ostrand", &st), 0);
  // A second set-up reports the attempt, then searches again.
  EXPECT_EQ(zarn_client_set_up_config_directory("Other"), 1);
  EXPECT_TRUE(reports.has_line(
      "Error in zarn_client_set_up_config_directory(), attempt to change config directory path after initial "
      "configuration."));
  EXPECT_TRUE(reports.has_line("Old path '.Ostrand', new base name 'Other'"));
  EXPECT_STREQ(zarn_client_get_config_directory_path(), ".Other");
}

TEST(config_directory, DirectoryWritableByOthersIsRefused) {
  temp_dir home;
  temp_dir work;
  ASSERT_TRUE(work.enter());
  std::string shared = home.path() + "/Library/Ostrand";
  ASSERT_EQ(mkdir((home.path() + "/Library").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  scoped_env env("HOME", home.path().c_str());
  report_capture reports;
  ASSERT_EQ(zarn_client_set_up_config_directory("Ostrand"), 1);
  EXPECT_STREQ(zarn_client_get_config_directory_path(), ".Ostrand");
  EXPECT_TRUE(reports.has_line("Checking config directory: " + shared + " [FAIL]"));
}

TEST(config_directory, SymbolicLinkOfAnotherUserIsRefused) {
  // The link points at a directory of the current user, closed to others; who
  // owns the link decides, since its owner can re-point it later.
  struct Case {
    bool foreign_link;
    bool accepted;
  };
  const Case cases[] = {{false, true}, {true, false}};
  for (const Case &c : cases) {
    temp_dir home;
    temp_dir work;
    ASSERT_TRUE(work.enter());
    std::string target = home / "real";
    std::string link = home.path() + "/Library/Ostrand";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((home.path() + "/Library").c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    if (c.foreign_link && lchown(link.c_str(), 65534, 65534) != 0)
      GTEST_SKIP() << "giving a link to another user needs root";
    scoped_env env("HOME", home.path().c_str());
    report_capture reports;
    ASSERT_EQ(zarn_client_set_up_config_directory("Ostrand"), 1);
    EXPECT_STREQ(zarn_client_get_config_directory_path(), c.accepted ? link.c_str() : ".Ostrand");
    EXPECT_EQ(reports.has_line("Checking config directory: " + link + " [FAIL]"), !c.accepted) << reports.text();
  }
}

// A prepared candidate such as /tmp/Ostrand, open to all and owned by someone
// else, is refused before anything is created in it: a link planted at the
// probe path would otherwise empty its target.
TEST(config_directory, ForeignOpenCandidateIsRefusedBeforeTheProbe) {
  temp_dir dir;
  std::string candidate = dir / "Ostrand";
  std::string victim = dir / "victim";
  ASSERT_EQ(mkdir(candidate.c_str(), 0777), 0);
  ASSERT_EQ(chmod(candidate.c_str(), 0777), 0);
  ASSERT_TRUE(write_file(victim, "precious"));
  const std::string probe = candidate + "/xx-rw-test.qqq." + std::to_string(getpid());
  ASSERT_EQ(symlink(victim.c_str(), probe.c_str()), 0);
  if (chown(candidate.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  report_capture reports;
  EXPECT_EQ(zarn_client_verify_config_directory_path(candidate.c_str()), 0);
  EXPECT_TRUE(reports.has_line("Checking config directory: " + candidate + " [FAIL]"));
  EXPECT_EQ(read_file(victim), "precious");
  struct stat st;
  EXPECT_EQ(lstat(probe.c_str(), &st), 0);  // not touched at all
}

// Launchers started together (an update pending, so both look at the folder
// at once) all find the one configuration folder, never the fallback in their
// working folder. Real processes, started at one signal; each sets the folder
// up many times (bounded by an alarm).
TEST(config_directory, LaunchersStartedTogetherFindTheSameFolder) {
  temp_dir home, work;
  scoped_env env("HOME", home.path().c_str());
  scoped_env xdg("XDG_DATA_HOME", nullptr);
  const std::string expected = home.path() + "/.local/share/Ostrand";
  ASSERT_TRUE(work.enter());
  const int processes = 6, starts = 150;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  fflush(nullptr);
  for (int i = 0; i < processes; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      close(start[1]);
      char c;
      if (read(start[0], &c, 1) != 0) _exit(3);
      zarn_client_debug_log_level = 0;
      int elsewhere = 0;
      for (int n = 0; n < starts; ++n) {
        const char *found = zarn_client_set_up_config_directory("Ostrand") ? zarn_client_get_config_directory_path() : "";
        elsewhere += expected != found;
      }
      _exit(elsewhere > 100 ? 100 : elsewhere);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "set-ups that found another folder in one process (at most 100 counted)";
  }
  struct stat st;
  EXPECT_NE(lstat(".Ostrand", &st), 0) << "no launcher fell back to the working folder";
}

TEST(config_directory, NoHomeAndNoCandidate) {
  {
    scoped_env env("HOME", nullptr);
    report_capture reports;
    EXPECT_EQ(zarn_client_set_up_config_directory("Ostrand"), 0);
    EXPECT_TRUE(reports.has_line(
        "Error in zarn_client_set_up_config_directory(), unable to fetch home directory - please set HOME "
        "environment variable and restart."));
    EXPECT_FALSE(reports.contains("Checking config directory"));
    EXPECT_EQ(zarn_client_set_up_config_directory(nullptr), 0);
  }
  // Every candidate runs through a plain file, so none can be created.
  temp_dir work;
  ASSERT_TRUE(work.enter());
  std::string base = unique_base();
  ASSERT_TRUE(write_file(base, "x"));
  ASSERT_TRUE(write_file("." + base, "x"));
  ASSERT_TRUE(write_file("/tmp/" + base, "x"));
  ASSERT_TRUE(write_file("home", "x"));
  scoped_env env("HOME", (work / "home").c_str());
  report_capture reports;
  EXPECT_EQ(zarn_client_set_up_config_directory((base + "/sub").c_str()), 0);
  unlink(("/tmp/" + base).c_str());
  EXPECT_TRUE(reports.has_line("zarn_client_set_up_config_directory() - Giving up.  Cannot create config directory."));
  EXPECT_TRUE(reports.has_line("Checking config directory: " + base + "/sub [FAIL]"));
}

TEST(report_gate, CategoryLevelAndMask) {
  struct Case {
    int category, mask, level;
    bool written;
  };
  const Case cases[] = {
      {256, 0, 1, false}, {256, 0, 3, true}, {2, 0, 1, true},  {2, 2, 3, false},
      {6, 2, 1, true},    {4, 0, 0, false},  {258, 0, 1, false}, {258, 256, 1, true},
  };
  for (const Case &c : cases) {
    report_capture reports(c.level);
    set_library_code_notify_exclude_mask(c.mask);
    library_code_notify("gate message", c.category, 1);
    set_library_code_notify_exclude_mask(0);
    EXPECT_EQ(reports.has_line("gate message"), c.written)
        << "category " << c.category << " mask " << c.mask << " level " << c.level;
  }
  report_capture reports;
  disable_library_code_notify();
  library_code_notify("suppressed", 4, 1);
  enable_library_code_notify();
  library_code_notify("enabled again", 4, 1);
  EXPECT_FALSE(reports.contains("suppressed"));
  EXPECT_TRUE(reports.has_line("enabled again"));
}

TEST(debug_log, LongMessageIsCutTo10239Characters) {
  report_capture reports;
  std::string big(20000, 'm');
  zarn_client_debug_log_function("%s", big.c_str());
  EXPECT_EQ(reports.text(), std::string(10239, 'm'));
}

TEST(debug_log, AutomaticNameOpensInTmpAndAppends) {
  report_capture restore(1);  // restores level and name afterwards
  if (zarn_client_is_debug_logfile_open()) zarn_client_debug_logfile_close();
  std::string name = "ostrand-autolog-" + std::to_string(getpid()) + ".txt";
  std::string path = "/tmp/" + name;
  ASSERT_TRUE(write_file(path, "earlier run\n"));
  zarn_client_set_autoopen_debug_logfile_name(name.c_str());
  EXPECT_STREQ(zarn_client_get_debug_logfile_autoopen_name(), name.c_str());
  zarn_client_debug_log_function("first %d\n", 1);
  EXPECT_EQ(std::string(zarn_client_get_debug_logfile_name()), path);
  EXPECT_EQ(zarn_client_is_debug_logfile_open(), 1);
  // Renaming while open is refused.
  zarn_client_set_debug_logfile_name("/tmp/elsewhere");
  EXPECT_EQ(std::string(zarn_client_get_debug_logfile_name()), path);
  zarn_client_debug_logfile_close();
  std::string text = read_file(path);
  unlink(path.c_str());
  EXPECT_EQ(text.rfind("earlier run\nfirst 1\n", 0), 0u) << text;
  EXPECT_NE(text.find("Error in zarn_client_set_debug_logfile_name(), logfile already open.\n"), std::string::npos);
}

TEST(debug_log, FailedOpenDropsEverythingUntilRenamed) {
  report_capture restore(1);
  zarn_client_debug_logfile_close();
  zarn_client_set_debug_logfile_name("/no/such/dir/log.txt");
  zarn_client_debug_log_function("lost\n");
  EXPECT_EQ(zarn_client_get_debug_logfile_open_failed(), 1);
  EXPECT_EQ(zarn_client_is_debug_logfile_open(), 0);
  // Setting a name again allows a new attempt.
  temp_dir dir;
  std::string good = dir / "log.txt";
  zarn_client_set_debug_logfile_name(good.c_str());
  EXPECT_EQ(zarn_client_try_debug_logfile_open(), 0);
  zarn_client_debug_log_function("kept\n");
  zarn_client_debug_logfile_close();
  EXPECT_EQ(read_file(good), "kept\n");
}

TEST(debug_log, PlantedSymbolicLinkIsRefused) {
  report_capture restore(1);
  zarn_client_debug_logfile_close();
  temp_dir dir;
  std::string victim = dir / "victim";
  std::string link = dir / "ostrand_tamsel_launcher.txt";
  ASSERT_TRUE(write_file(victim, ""));
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  zarn_client_set_debug_logfile_name(link.c_str());
  zarn_client_debug_log_function("secret\n");
  EXPECT_EQ(zarn_client_get_debug_logfile_open_failed(), 1);
  EXPECT_EQ(read_file(victim), "");
  zarn_client_set_debug_logfile_name(nullptr);
}

// Plants at the log path that O_NOFOLLOW alone lets through: a FIFO (the open
// would wait for a reader for ever) and a file of another user (appended to).
// Each must count as a failed open and leave the plant untouched. The open
// runs in a child process so that a hang fails the test instead of stalling it.
TEST(debug_log, PlantedFifoAndForeignFileAreRefused) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "foreign file");
    temp_dir dir;
    std::string path = dir / "ostrand_tamsel_launcher.txt";
    if (fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else {
      ASSERT_TRUE(write_file(path, "theirs\n"));
      if (chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a file to another user needs root";
    }
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      if (zarn_client_is_debug_logfile_open()) zarn_client_debug_logfile_close();
      zarn_client_set_debug_logfile_name(path.c_str());
      zarn_client_debug_log_function("secret\n");
      _exit(zarn_client_get_debug_logfile_open_failed() == 1 && !zarn_client_is_debug_logfile_open() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    if (!fifo) {
      EXPECT_EQ(read_file(path), "theirs\n");
    }
  }
}

TEST(debug_log, WithoutANameWritesToStandardOutput) {
  report_capture restore(1);
  zarn_client_debug_logfile_close();
  temp_dir dir;
  std::string out = dir / "stdout.txt";
  fflush(stdout);
  int saved = dup(1);
  FILE *f = fopen(out.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  zarn_client_debug_log_function("to stdout\n");
  EXPECT_EQ(zarn_client_get_debug_logfile_name(), nullptr);
  zarn_client_debug_logfile_close();
  dup2(saved, 1);
  close(saved);
  fclose(f);
  EXPECT_EQ(read_file(out), "to stdout\n");
}

TEST(debug_log, MisuseIsReported) {
  report_capture reports;
  zarn_client_set_autoopen_debug_logfile_name("x");
  EXPECT_TRUE(reports.has_line("Error in zarn_client_set_autoopen_debug_logfile_name(), logfile already open."));
  zarn_client_try_open_debug_logfile();
  EXPECT_TRUE(reports.has_line("Error in zarn_client_try_open_debug_logfile(), logfile already open."));
}

TEST(debug_log, HexdumpMasksControlBytes) {
  report_capture reports(2);
  const char data[] = {'a', '\n', 1, 127, static_cast<char>(0xE9), 'z'};
  hexdump_data(data, sizeof data);
  EXPECT_EQ(reports.text(), "a\n...z");
}

namespace {
// Runs body in a forked child (bounded by an alarm) with standard error in
// err_path; the child's exit status, or -1 when it did not exit by itself.
int run_child(const std::function<int()> &body, const std::string &err_path) {
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(5);
    int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(120);
    dup2(fd, 2);
    if (zarn_client_is_debug_logfile_open()) zarn_client_debug_logfile_close();
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The fallback tests need a process that has not set up a configuration
// directory yet (there is no way back); ctest runs each test in a process of
// its own.
bool config_directory_unknown() { return zarn_client_get_config_directory_path() == nullptr; }

// In a child: HOME, the automatic log under name with launcher.log as its
// fallback, and one line logged before any configuration directory is known.
void log_early_line(const std::string &home, const std::string &name, int level) {
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  zarn_client_debug_log_level = level;
  zarn_client_set_autoopen_debug_logfile_name(name.c_str());
  zarn_client_set_debug_logfile_fallback_name("launcher.log");
  zarn_client_debug_log_function("early line\n");
}

// The places of a fallback test: a HOME, a scratch folder with a victim file
// that must never change, and the automatic log's path in /tmp, cleared
// before and after.
struct fallback_scene {
  fallback_scene() {
    write_file(victim, "precious\n");
    unlink(fixed.c_str());
  }
  ~fallback_scene() { unlink(fixed.c_str()); }
  temp_dir home, scratch;
  std::string name = "ostrand-fallback-test-" + std::to_string(getpid()) + ".txt";
  std::string fixed = "/tmp/" + name;
  std::string victim = scratch / "victim";
};

bool is_fifo(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
}  // namespace

// The automatic log in /tmp refused in each way a shared directory allows: the
// log moves to launcher.log in the configuration directory, which starts with
// the lines logged before that directory was known, and says why. Whatever
// stood at the refused path is left exactly as it was.
TEST(debug_log, RefusedAutomaticLogFallsBackToTheConfigurationDirectory) {
  if (!config_directory_unknown()) GTEST_SKIP() << "a configuration directory is already set in this process";
  enum plant { foreign_file, fifo, link_to_victim, oversized_with_old_directory };
  for (plant p : {foreign_file, fifo, link_to_victim, oversized_with_old_directory}) {
    SCOPED_TRACE(p);
    fallback_scene scene;
    const temp_dir &home = scene.home, &scratch = scene.scratch;
    const std::string &name = scene.name, &fixed = scene.fixed, &victim = scene.victim;
    switch (p) {
      case foreign_file:
        ASSERT_TRUE(write_file(fixed, "theirs\n"));
        if (chown(fixed.c_str(), 65534, 65534) != 0) {
          unlink(fixed.c_str());
          GTEST_SKIP() << "giving a file to another user needs root";
        }
        break;
      case fifo:
        ASSERT_EQ(mkfifo(fixed.c_str(), 0600), 0);
        break;
      case link_to_victim:
        ASSERT_EQ(symlink(victim.c_str(), fixed.c_str()), 0);
        break;
      case oversized_with_old_directory:
        ASSERT_TRUE(write_file(fixed, std::string(zarn_debug_log_rotate_size, 'x')));
        ASSERT_EQ(mkdir((fixed + ".old").c_str(), 0700), 0);
        break;
    }
    const std::string fallback = home.path() + "/.local/share/Ostrand/launcher.log";
    int status = run_child(
        [&] {
          log_early_line(home.path(), name, 3);
          if (!zarn_client_debug_log_is_holding()) return 2;
          if (!zarn_client_set_up_config_directory("Ostrand")) return 3;
          zarn_client_debug_log_function("late line\n");
          return zarn_client_get_debug_logfile_name() == fallback && !zarn_client_debug_log_is_holding() ? 0 : 4;
        },
        scratch / "err.txt");
    EXPECT_EQ(status, 0);
    const std::string log = read_file(fallback);
    EXPECT_EQ(log.rfind("zarn_client_try_open_debug_logfile() failed to open logfile '" + fixed + "'\nearly line\n", 0),
              0u)
        << log;
    EXPECT_NE(log.find("\nzarn_client_try_open_debug_logfile() opened logfile '" + fallback + "'\nlate line\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(scratch / "err.txt"), "");
    EXPECT_EQ(read_file(victim), "precious\n");
    switch (p) {
      case foreign_file:
        EXPECT_EQ(read_file(fixed), "theirs\n");
        break;
      case fifo:
        EXPECT_TRUE(is_fifo(fixed));
        break;
      case link_to_victim: {
        char target[4096];
        ssize_t n = readlink(fixed.c_str(), target, sizeof target);
        EXPECT_EQ(std::string(target, n > 0 ? n : 0), victim);
        break;
      }
      case oversized_with_old_directory: {
        struct stat st;
        EXPECT_EQ(stat(fixed.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, zarn_debug_log_rotate_size);
        rmdir((fixed + ".old").c_str());
        break;
      }
    }
  }
}

// When the fallback is refused as well (a link there), or the program ends
// before it knows its configuration directory, the held lines go to standard
// error and nothing more is logged anywhere.
TEST(debug_log, HeldLinesGoToStandardErrorWhenNoLogCanBeHad) {
  if (!config_directory_unknown()) GTEST_SKIP() << "a configuration directory is already set in this process";
  for (bool directory_known : {true, false}) {
    SCOPED_TRACE(directory_known ? "fallback is a link" : "no configuration directory");
    fallback_scene scene;
    const temp_dir &home = scene.home, &scratch = scene.scratch;
    const std::string &name = scene.name, &fixed = scene.fixed, &victim = scene.victim;
    ASSERT_EQ(mkfifo(fixed.c_str(), 0600), 0);
    const std::string directory = home.path() + "/.local/share/Ostrand";
    ASSERT_EQ(system(("mkdir -p -m 700 '" + directory + "'").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (directory + "/launcher.log").c_str()), 0);
    int status = run_child(
        [&] {
          log_early_line(home.path(), name, 1);
          if (directory_known) {
            if (!zarn_client_set_up_config_directory("Ostrand")) return 3;
          } else {
            zarn_client_release_held_debug_log();
          }
          zarn_client_debug_log_function("late line\n");
          return zarn_client_get_debug_logfile_open_failed() == 1 && !zarn_client_is_debug_logfile_open() ? 0 : 4;
        },
        scratch / "err.txt");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(scratch / "err.txt"), "early line\n");
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_TRUE(is_fifo(fixed));
  }
}

// A log found at the size limit when it is opened moves to ".old", replacing
// an older one (a link there is replaced, its target untouched), and a new
// file begins; one byte below the limit it is appended to.
TEST(debug_log, LogAtTheSizeLimitMovesToOld) {
  struct Case {
    long size;
    bool old_is_link;
    bool rotated;
  };
  const Case cases[] = {{zarn_debug_log_rotate_size - 1, false, false},
                        {zarn_debug_log_rotate_size, false, true},
                        {zarn_debug_log_rotate_size + 5000, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    report_capture restore(1);
    zarn_client_debug_logfile_close();
    temp_dir dir;
    const std::string path = dir / "launcher.log";
    const std::string old_path = path + ".old";
    const std::string victim = dir / "victim";
    const std::string before(static_cast<size_t>(c.size), 'x');
    ASSERT_TRUE(write_file(path, before));
    ASSERT_TRUE(write_file(victim, "precious\n"));
    if (c.old_is_link)
      ASSERT_EQ(symlink(victim.c_str(), old_path.c_str()), 0);
    else
      ASSERT_TRUE(write_file(old_path, "older run\n"));
    zarn_client_set_debug_logfile_name(path.c_str());
    zarn_client_debug_log_function("this run\n");
    zarn_client_debug_logfile_close();
    if (c.rotated) {
      EXPECT_EQ(read_file(path), "this run\n");
      EXPECT_TRUE(read_file(old_path) == before);
      struct stat st;
      ASSERT_EQ(lstat(old_path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    } else {
      EXPECT_TRUE(read_file(path) == before + "this run\n");
      EXPECT_EQ(read_file(old_path), "older run\n");
    }
    EXPECT_EQ(read_file(victim), "precious\n");
  }
}
