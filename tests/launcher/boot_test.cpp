// The boot choice and the boot itself, run in a forked child so that the real
// exec replaces the child with the sample client, which writes down the
// arguments it got.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <string>
#include <vector>

#include "launcher/boot.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_update.h"
#include "launcher/verified_boot.h"
#include "platform/debug_log.h"
#include "tests/launcher/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"

namespace {

// Each build in these tests is a copy of this one program under another name, so a run can tell
// which build started only by the name the client records.
const std::string sample_client = OSTRAND_BINARY_DIR "/tools/ostrand-sample-client";

// The parent gathers these after the child has ended. A successful exec wipes the launcher's
// memory, so the outcome and the files left behind are the only evidence.
struct boot_run {
  child_outcome outcome;
  std::string record;    // arguments the client received, one per line; "" if none started
  std::string bootname;  // bootname.txt afterwards
  std::string log;
};

class boot : public ::testing::Test {
 protected:
  // Tests with a single scenario use this first directory. Tables call new_case() again for every
  // row, so that no bootname.txt, log or record from the row before is read.
  void SetUp() override { new_case(); }

  // Starts a new configuration directory (one per scenario of a table).
  void new_case() {
    // at() builds on dir, so dir must be set before the folders are made. The counter gives every
    // row a fresh name, case1, case2 and so on, as mkdir fails on one that exists.
    dir = top / ("case" + std::to_string(++cases));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, mkdir(at("executables").c_str(), 0700));
  }
  std::string at(const std::string &name) const { return dir + "/" + name; }

  // Writes the local manifest listing the names (in this order).
  void manifest(const std::vector<std::string> &names) {
    std::string text = "# local manifest\n\n";
    // Every name gets the same digest and size, whatever its file holds. That is enough for runs
    // without check_first; tests of the check need digest_record() instead.
    for (const auto &name : names) text += "0123456789abcdef 1000 " + name + "\n";
    ASSERT_TRUE(write_file(at("executables/update_manifest.lst"), text));
  }
  // Puts a copy of the sample client in the executables folder.
  void executable(const std::string &name) {
    std::string path = at("executables/" + name);
    std::string parent = path.substr(0, path.rfind('/'));
    // For "sub dir/app 1.099" the parent is "executables/sub dir", which is created here. Only one
    // level is made, and a second file in the same subfolder would fail the mkdir assertion.
    if (parent != at("executables")) {
      ASSERT_EQ(0, mkdir(parent.c_str(), 0700));
    }
    ASSERT_TRUE(write_file(path, read_file(sample_client)));
  }

  // A client slow to start, written as a script: it records how it was
  // started (as the sample client does) and, when OSTRAND_TEST_WAIT_FOR names
  // a file, runs until that file appears (at most 10 s). It never empties
  // bootname.txt: ending without doing so is what a crash at start-up does.
  void slow_executable(const std::string &name) {
    ASSERT_TRUE(write_file(at("executables/" + name),
                           "#!/bin/sh\n"
                           "{ basename \"$0\"; printf '%s\\n' \"$@\"; } > \"$OSTRAND_CLIENT_RECORD.part\"\n"
                           "mv \"$OSTRAND_CLIENT_RECORD.part\" \"$OSTRAND_CLIENT_RECORD\"\n"
                           "i=0\n"
                           "while [ -n \"$OSTRAND_TEST_WAIT_FOR\" ] && [ ! -e \"$OSTRAND_TEST_WAIT_FOR\" ] && [ $i -lt 200 ]; do\n"
                           "  sleep 0.05; i=$((i+1))\n"
                           "done\n"));
  }

  // The boot as the launcher runs it, in this (child) process. The client
  // records its arguments in record_path.
  // check_first: the updater thread's check runs before the boot.
  // file_size_limit: files written by the child may not grow beyond it.
  void boot_here(int beta, const std::string &record_path, const std::string &log_path, bool check_first,
                 rlim_t file_size_limit) {
    if (file_size_limit) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    zarn_client_set_debug_logfile_name(log_path.c_str());
    zarn_client_debug_log_level = 3;
    manifest_file_name.append(at("executables/update_manifest.lst").c_str());
    executable_dest_dir.append(at("executables").c_str());
    crash_detect_filename.append(at("bootname.txt").c_str());
    beta_test_enable = beta;
    setenv("OSTRAND_CLIENT_RECORD", record_path.c_str(), 1);
    // These tests read what the launcher wrote: the client leaves it.
    setenv("OSTRAND_CLIENT_KEEP_BOOTNAME", "1", 1);
    if (check_first) {
      // As the updater thread does after a run that could not reach the server.
      launcher_events.check.begin(0, &launcher_events);
      launcher_events.check.finish();
    }
    launcher_boot(nullptr);
  }

  boot_run run(int beta, bool check_first = false, rlim_t file_size_limit = 0) {
    std::string log_path = at("log.txt");
    std::string record_path = at("record.txt");
    boot_run result;
    result.outcome = run_in_child([&] { boot_here(beta, record_path, log_path, check_first, file_size_limit); },
                                  at("output.txt"), 20000);
    result.record = read_file(record_path);
    result.bootname = read_file(at("bootname.txt"));
    result.log = read_file(log_path);
    return result;
  }

  // Starts a boot in a child process without waiting for it; its client's
  // record is at(tag + "-record.txt"), its log at(tag + "-log.txt"). A slow
  // client it starts runs until the file "go" appears.
  pid_t start(const std::string &tag) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      redirect_output(at(tag + "-output.txt"));
      setenv("OSTRAND_TEST_WAIT_FOR", at("go").c_str(), 1);
      boot_here(0, at(tag + "-record.txt"), at(tag + "-log.txt"), false, 0);
      _exit(121);
    }
    return pid;
  }

  // Waits up to 10 s for the file to exist.
  bool wait_for_file(const std::string &path) {
    struct stat st;
    for (int waited = 0; waited < 10000; waited += 10) {
      if (stat(path.c_str(), &st) == 0) return true;
      usleep(10 * 1000);
    }
    return false;
  }

  // Matches whole lines only. The newline put in front lets the first line match as well: in
  // "a\nb\n", "a" is found as "\na\n", while a mere part of a line is not.
  static bool has_line(const std::string &log, const std::string &line) {
    return ("\n" + log).find("\n" + line + "\n") != std::string::npos;
  }
  // The client gets the name as the manifest has it, not the full path. A name with spaces must
  // still arrive as one argument, and so as one line.
  static std::string booted_with(const std::string &name) { return name + "\n-l\n1.096-mst-alpha1\n"; }

  temp_dir top;
  // GoogleTest builds a new fixture object for each test, so the count and the top directory start
  // afresh every time.
  int cases = 0;
  std::string dir;
};

TEST_F(boot, candidate_choice_and_crash_detection) {
  struct scenario {
    const char *what;
    std::vector<std::string> listed;   // manifest order
    std::vector<std::string> present;  // files in the folder
    const char *bootname_before;       // null: no file
    int beta;
    const char *expect_booted;
    // Counts the names that are listed, present and allowed by the beta setting. An image skipped
    // for a failed boot still counts: that row expects 2, while the row with beta off lists two
    // names and expects 1.
    int candidates;
    std::vector<std::string> expect_log;
  };
  // Names compare byte by byte and the greatest goes first, whatever the manifest order: "app_9"
  // beats "app_10" because '9' is greater than '1', and "app_1.099_beta" beats "app_1.098" at the
  // last digit.
  const std::vector<scenario> scenarios = {
      {"newest name first", {"app_1.098", "app_1.099"}, {"app_1.098", "app_1.099"}, nullptr, 0, "app_1.099", 2,
       {"Got executable filename 'app_1.099'.", "Got executable filename 'app_1.098'."}},
      {"failed image skipped", {"app_1.098", "app_1.099"}, {"app_1.098", "app_1.099"}, "app_1.099\n", 0,
       "app_1.098", 2, {"Previous boot of image 'app_1.099' failed.", "Skipping, will try older images."}},
      {"carriage return in bootname.txt still matches", {"app_1.098", "app_1.099"}, {"app_1.098", "app_1.099"},
       "app_1.099\r\n", 0, "app_1.098", 2, {"Skipping, will try older images."}},
      {"the only image is retried", {"app_1.099"}, {"app_1.099"}, "app_1.099\n", 0, "app_1.099", 1,
       {"Previous boot of image 'app_1.099' failed.", "No other images, retrying."}},
      {"byte order, not version order", {"app_10", "app_9"}, {"app_10", "app_9"}, nullptr, 0, "app_9", 2, {}},
      {"beta off: beta names are no candidates", {"app_1.099_beta", "app_1.098"}, {"app_1.099_beta", "app_1.098"},
       nullptr, 0, "app_1.098", 1, {}},
      {"beta on: beta competes by name", {"app_1.098", "app_1.099_beta"}, {"app_1.099_beta", "app_1.098"}, nullptr,
       1, "app_1.099_beta", 2, {}},
      {"a deleted file is no candidate", {"app_1.099", "app_1.098"}, {"app_1.098"}, nullptr, 0, "app_1.098", 1, {}},
      {"a name in a subfolder", {"sub dir/app 1.099"}, {"sub dir/app 1.099"}, nullptr, 0, "sub dir/app 1.099", 1,
       {}},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    new_case();
    manifest(s.listed);
    for (const auto &name : s.present) executable(name);
    if (s.bootname_before) {
      ASSERT_TRUE(write_file(at("bootname.txt"), s.bootname_before));
    }

    boot_run r = run(s.beta);
    ASSERT_TRUE(r.outcome.finished);
    EXPECT_EQ(0, r.outcome.exit_status);
    EXPECT_EQ(booted_with(s.expect_booted), r.record);
    // The launcher has to write this name before the exec, as it gets no chance afterwards. A name
    // still there at the next start is what marks that image as failed.
    EXPECT_EQ(std::string(s.expect_booted) + "\n", r.bootname);
    EXPECT_TRUE(has_line(r.log, "Trying executable '" + at(std::string("executables/") + s.expect_booted) + "'."))
        << r.log;
    for (const auto &line : s.expect_log) EXPECT_TRUE(has_line(r.log, line)) << line << "\n" << r.log;
    EXPECT_TRUE(has_line(r.log, "Loaded " + std::to_string(s.candidates) + " entries from current manifest file '" +
                                    at("executables/update_manifest.lst") + "'."))
        << r.log;
  }
}

TEST_F(boot, nothing_to_boot_exits_with_status_0) {
  const char *sorry[] = {"", "Sorry, no executables found - cannot start game.",
                         "This launcher will attempt to download one if you restart it.",
                         "If this message continues to occur, please notify the game admin.", ""};
  struct scenario {
    const char *what;
    // Kept apart from the list, so that a manifest file that does not exist is a different case
    // from one whose names yield no candidate.
    bool write_manifest;
    std::vector<std::string> listed;
    std::vector<std::string> present;
  };
  const std::vector<scenario> scenarios = {
      {"no manifest", false, {}, {}},
      {"listed file missing", true, {"app_1"}, {}},
      {"only a beta image, beta off", true, {"app_2_beta"}, {"app_2_beta"}},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    new_case();
    if (s.write_manifest) manifest(s.listed);
    for (const auto &name : s.present) executable(name);
    boot_run r = run(0);
    ASSERT_TRUE(r.outcome.finished);
    EXPECT_EQ(0, r.outcome.exit_status);
    EXPECT_EQ("", r.record);
    // With nothing to try, no name is written, so the next start finds no image marked as failed.
    EXPECT_EQ("", r.bootname);
    std::string expected;
    // The lines are joined into one block, so they must follow each other in the log without a
    // gap, blank lines at both ends included.
    for (const char *line : sorry) expected += std::string(line) + "\n";
    EXPECT_NE(std::string::npos, r.log.find(expected)) << r.log;
  }
}

TEST_F(boot, unstartable_image_falls_through_to_the_next) {
  manifest({"app_1.098", "app_1.099"});
  executable("app_1.098");
  // Plain text without a program header or a "#!" line, so the exec fails and control returns to
  // the launcher.
  ASSERT_TRUE(write_file(at("executables/app_1.099"), "this is not a program\n"));
  boot_run r = run(0);
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(0, r.outcome.exit_status);
  EXPECT_EQ(booted_with("app_1.098"), r.record);
  // The file names the image that was started last; the failed attempt at app_1.099 leaves no
  // trace in it.
  EXPECT_EQ("app_1.098\n", r.bootname);
  std::string bad = at("executables/app_1.099");
  EXPECT_TRUE(has_line(r.log, "Boot exec for filename '" + bad + "' failed.")) << r.log;
  EXPECT_TRUE(has_line(r.log, "Trying next in line.")) << r.log;
}

TEST_F(boot, every_image_failing_ends_with_status_0) {
  manifest({"app_1.098", "app_1.099"});
  ASSERT_TRUE(write_file(at("executables/app_1.098"), "not a program either\n"));
  ASSERT_TRUE(write_file(at("executables/app_1.099"), "not a program\n"));
  ASSERT_TRUE(write_file(at("bootname.txt"), "app_1.099\n"));
  boot_run r = run(0);
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(0, r.outcome.exit_status);
  EXPECT_EQ("", r.record);
  // The failed image is still skipped: the whole list counts, not the untried rest.
  EXPECT_EQ(std::string::npos, r.log.find("Trying executable '" + at("executables/app_1.099") + "'"));
  // By the skipping rule, the next start would pass over app_1.098 and try app_1.099 again.
  EXPECT_EQ("app_1.098\n", r.bootname);
  // The wording "no valid executables" tells this end, where candidates existed but failed, from
  // the one where none were found.
  EXPECT_NE(std::string::npos, r.log.find("Sorry, no valid executables found - cannot start game.\n"
                                          "If this message continues to occur, please notify the game admin.\n"))
      << r.log;
}

TEST_F(boot, unwritable_bootname_does_not_stop_the_boot) {
  manifest({"app_1"});
  executable("app_1");
  // Opening a folder for writing fails even for root, whom a read-only file would not stop.
  ASSERT_EQ(0, mkdir(at("bootname.txt").c_str(), 0700));  // a folder in its place
  boot_run r = run(0);
  ASSERT_TRUE(r.outcome.finished);
  EXPECT_EQ(booted_with("app_1"), r.record);
  EXPECT_TRUE(has_line(r.log, "write_crash_detect_file(), unable to open file '" + at("bootname.txt") +
                                  "' for writing."))
      << r.log;
}

// A second launcher that boots while the first one's client is still starting
// finds the newest build's name in bootname.txt: a start under way, not a
// failed boot. Once that client is gone without emptying the file, as after a
// crash at start-up, the name counts as failed again.
TEST_F(boot, a_build_another_launcher_is_starting_is_not_a_failed_boot) {
  manifest({"app_1.098", "app_1.099"});
  executable("app_1.098");
  slow_executable("app_1.099");
  pid_t first = start("first");
  ASSERT_GT(first, 0);
  bool first_started = wait_for_file(at("first-record.txt"));
  boot_run second = run(0);
  ASSERT_TRUE(write_file(at("go"), ""));
  child_outcome first_outcome = wait_for_child(first, 20000);
  ASSERT_TRUE(first_started);
  ASSERT_TRUE(first_outcome.finished);
  EXPECT_EQ(booted_with("app_1.099"), read_file(at("first-record.txt")));

  ASSERT_TRUE(second.outcome.finished);
  EXPECT_EQ(booted_with("app_1.099"), second.record);
  EXPECT_TRUE(has_line(second.log, "Image 'app_1.099' is being started by another launcher, not a failed boot."))
      << second.log;
  EXPECT_EQ(std::string::npos, second.log.find("Previous boot of image")) << second.log;

  // Both clients have ended and left the name behind: the next start rotates.
  boot_run third = run(0);
  ASSERT_TRUE(third.outcome.finished);
  EXPECT_EQ(booted_with("app_1.098"), third.record);
  EXPECT_TRUE(has_line(third.log, "Previous boot of image 'app_1.099' failed.")) << third.log;
  EXPECT_TRUE(has_line(third.log, "Skipping, will try older images.")) << third.log;
}

// Two launchers started at the same moment (a double click): whichever reads
// bootname.txt second must not take the other's fresh name for a crash.
TEST_F(boot, launchers_started_together_both_boot_the_newest_build) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    new_case();
    manifest({"app_1.098", "app_1.099"});
    executable("app_1.098");
    slow_executable("app_1.099");
    pid_t pids[] = {start("a"), start("b")};
    bool started = wait_for_file(at("a-record.txt")) && wait_for_file(at("b-record.txt"));
    ASSERT_TRUE(write_file(at("go"), ""));
    for (pid_t pid : pids) {
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(wait_for_child(pid, 20000).finished);
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(booted_with("app_1.099"), read_file(at("a-record.txt"))) << read_file(at("a-log.txt"));
    EXPECT_EQ(booted_with("app_1.099"), read_file(at("b-record.txt"))) << read_file(at("b-log.txt"));
  }
}

// A record with the file's real SHA-256 digest and size.
std::string digest_record(const std::string &content, const std::string &name) {
  return hex_digest("SHA256", content) + " " + std::to_string(content.size()) + " " + name + "\n";
}

// The check stops at the first build that verifies; when that one then fails
// to start, the boot checks the next one itself before starting it.
TEST_F(boot, after_a_failed_start_the_next_build_is_checked_before_it_starts) {
  // Its digest in the manifest is computed from this very text, so the check accepts it and only
  // the exec fails.
  const std::string not_a_program = "verified, but not a program\n";
  const std::string client = read_file(sample_client);
  struct scenario {
    const char *what;
    std::string older_on_disk;
    const char *expect_record;
  };
  // The damaged build keeps its first half and is filled up with 'x' to the same length: of 1001
  // bytes, 500 stay and 501 are replaced. The size still matches, so only the digest can give it
  // away.
  const std::vector<scenario> scenarios = {
      {"older build intact: it starts", client, "app_1"},
      {"older build damaged: nothing starts", client.substr(0, client.size() / 2) + std::string(client.size() -
       client.size() / 2, 'x'), nullptr},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    new_case();
    ASSERT_TRUE(write_file(at("executables/app_2"), not_a_program));
    ASSERT_TRUE(write_file(at("executables/app_1"), s.older_on_disk));
    // Both rows record the intact client for app_1, whatever is on disk.
    ASSERT_TRUE(write_file(at("executables/update_manifest.lst"),
                           digest_record(not_a_program, "app_2") + digest_record(client, "app_1")));
    boot_run r = run(0, true);
    ASSERT_TRUE(r.outcome.finished);
    EXPECT_EQ(0, r.outcome.exit_status);
    EXPECT_TRUE(has_line(r.log, "Boot exec for filename '" + at("executables/app_2") + "' failed.")) << r.log;
    // The damage message is looked for in the child's captured output, not in the debug log.
    std::string output = read_file(at("output.txt"));
    if (s.expect_record) {
      EXPECT_EQ(booted_with(s.expect_record), r.record);
      EXPECT_EQ(std::string::npos, output.find("Installed file")) << output;
    } else {
      EXPECT_EQ("", r.record);
      EXPECT_NE(std::string::npos,
                output.find("Installed file 'app_1' is damaged (wrong hash), not starting it.\n")) << output;
      EXPECT_EQ(std::string::npos, r.log.find("Trying executable '" + at("executables/app_1") + "'")) << r.log;
    }
  }
}

// The manifest cannot be saved after the damaged build's record was dropped
// (no file may grow past 100 bytes): the file stays as it was, and the damaged
// build still does not start.
TEST_F(boot, unsaved_manifest_still_keeps_the_damaged_build_from_starting) {
  const std::string client = read_file(sample_client);
  std::string manifest = digest_record(client, "app_2") + digest_record(client, "app_1");
  // Must exceed the limit passed to run() below, so that the child could not write the full
  // manifest. Change the two numbers together.
  ASSERT_GT(manifest.size(), 100u);
  ASSERT_TRUE(write_file(at("executables/update_manifest.lst"), manifest));
  // Swapping just the last byte keeps the size right, so the damage shows only in the digest.
  ASSERT_TRUE(write_file(at("executables/app_2"), client.substr(0, client.size() - 1) + "x"));
  ASSERT_TRUE(write_file(at("executables/app_1"), client));
  boot_run r = run(0, true, 100);
  ASSERT_TRUE(r.outcome.finished);
  // The record takes 6 + 3 + 17 = 26 bytes, so the client can still write it under the limit it
  // inherits.
  EXPECT_EQ(booted_with("app_1"), r.record);
  // The file still lists app_2, so what keeps that build from starting is the check's result held
  // in the process, not the saved manifest.
  EXPECT_EQ(manifest, read_file(at("executables/update_manifest.lst")));
  EXPECT_EQ(std::string::npos, r.log.find("Trying executable '" + at("executables/app_2") + "'")) << r.log;
}

}  // namespace
