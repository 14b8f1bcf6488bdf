// Removal of old builds: the decision as a table, then the removal on a real
// folder: what stays, what is never touched (unlisted files, links), a
// removal that fails, a kill half-way and the pending-removals file it
// leaves, and hostile versions of that file.
#include "updater/build_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/debug_log.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "util/buffer.h"

namespace {

typedef std::set<std::string> names;

TEST(build_cleanup, decision_keeps_the_two_newest_of_each_kind_and_the_crash_detect_build) {
  struct record {
    const char *name;
    int installed;
  };
  struct scenario {
    const char *what;
    std::vector<record> records;
    const char *keep;
    names going;
  };
  const std::vector<scenario> scenarios = {
      {"two or fewer of a kind: nothing goes", {{"a_1.098", 1}, {"a_1.099", 1}, {"a_1.099_beta", 1}}, nullptr, {}},
      {"five ordinary builds",
       {{"a_1.097", 1}, {"a_1.099", 1}, {"a_1.095", 1}, {"a_1.098", 1}, {"a_1.096", 1}},
       "",
       {"a_1.095", "a_1.096", "a_1.097"}},
      {"the crash-detect build stays besides the two newest",
       {{"a_1.097", 1}, {"a_1.099", 1}, {"a_1.095", 1}, {"a_1.098", 1}, {"a_1.096", 1}},
       "a_1.095",
       {"a_1.096", "a_1.097"}},
      {"a crash-detect build among the newest keeps nothing more",
       {{"a_1.097", 1}, {"a_1.099", 1}, {"a_1.098", 1}},
       "a_1.099",
       {"a_1.097"}},
      {"each kind on its own",
       {{"a_1.100_beta", 1}, {"a_1.101_beta", 1}, {"a_1.099_beta", 1}, {"a_1.090", 1}, {"a_1.091", 1}},
       nullptr,
       {"a_1.099_beta"}},
      {"byte order, as the boot takes it: _9 is newer than _10",
       {{"a_10", 1}, {"a_9", 1}, {"a_8", 1}},
       nullptr,
       {"a_10"}},
      {"a missing file neither counts nor goes",
       {{"a_1.099", 0}, {"a_1.098", 1}, {"a_1.097", 1}, {"a_1.096", 1}, {"a_1.095", 0}},
       nullptr,
       {"a_1.096"}},
      {"an unsafe name neither counts nor goes",
       {{"../a_1.099", 1}, {"a_1.098", 1}, {"a_1.097", 1}, {"../a_1.001", 1}, {"lock.tmp", 1}},
       nullptr,
       {}},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    std::vector<const char *> record_names;
    std::vector<int> installed;
    for (const record &r : s.records) {
      record_names.push_back(r.name);
      installed.push_back(r.installed);
    }
    std::vector<int> goes(s.records.size(), 7);
    int count = kvu_choose_builds_to_remove(record_names.data(), installed.data(), static_cast<int>(s.records.size()),
                                            s.keep, goes.data());
    names going;
    for (size_t i = 0; i < goes.size(); ++i) {
      EXPECT_TRUE(goes[i] == 0 || goes[i] == 1);
      if (goes[i]) going.insert(record_names[i]);
    }
    EXPECT_EQ(s.going, going);
    EXPECT_EQ(static_cast<int>(s.going.size()), count);
  }
}

// The decision over many records, against its definition read literally (a
// record goes when it is pulled, or when at least two counting, unpulled
// records of its kind have greater names and it is not the crash-detect
// build): random lists with repeated names, both kinds, missing files, pulled
// builds and unsafe names.
TEST(build_cleanup, decision_matches_its_definition_on_random_lists) {
  std::mt19937 random(27);
  const char *const pool[] = {"a_1", "a_2", "a_3", "a_4", "a_5", "a_6", "a_1_beta", "a_2_beta", "a_3_beta",
                              "a_4_beta", "../a_9", "lock.tmp"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int count = static_cast<int>(random() % 14);
    std::vector<const char *> record_names(count);
    std::vector<int> installed(count), pulled(count), goes(count), expected(count);
    for (int i = 0; i < count; ++i) {
      record_names[i] = pool[random() % (sizeof pool / sizeof pool[0])];
      installed[i] = random() % 5 != 0;
      pulled[i] = random() % 7 == 0;
    }
    const char *keep = count && random() % 2 ? record_names[random() % count] : nullptr;
    auto counts = [&](int i) { return installed[i] && kvu_is_safe_manifest_name(record_names[i]); };
    int expected_count = 0;
    for (int i = 0; i < count; ++i) {
      int newer = 0;
      for (int j = 0; j < count; ++j)
        newer += counts(j) && !pulled[j] &&
                 kvu_is_beta_manifest_name(record_names[j]) == kvu_is_beta_manifest_name(record_names[i]) &&
                 strcmp(record_names[j], record_names[i]) > 0;
      expected[i] = counts(i) && (pulled[i] || (newer >= kvu_builds_kept_per_kind &&
                                               !(keep && strcmp(keep, record_names[i]) == 0)));
      expected_count += expected[i];
    }
    EXPECT_EQ(expected_count, kvu_choose_builds_to_remove(record_names.data(), installed.data(), count, keep,
                                                          goes.data(), pulled.data()));
    EXPECT_EQ(expected, goes);
  }
}

const std::string hash(64, 'a');

bool is_regular(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An executables folder with its local manifest, built file by file.
class installed_builds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, mkdir(folder.c_str(), 0700)); }

  // A build on disk and in the manifest (listed in the order of the calls).
  void install(const std::string &name, const std::string &content) {
    std::string path = folder + "/" + name;
    if (name.find('/') != std::string::npos) {
      ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    }
    ASSERT_TRUE(write_file(path, content));
    listed.push_back({name, {hex_digest("SHA256", content), static_cast<int>(content.size())}});
  }
  void list_only(const std::string &name, int size) { listed.push_back({name, {hash, size}}); }

  void save_manifest() {
    kvu_file_manifest manifest;
    for (auto r = listed.rbegin(); r != listed.rend(); ++r) {
      kvu_file_manifest_entry entry;
      entry.name = zarn_string_dup(r->first.c_str());
      entry.hash = zarn_string_dup(r->second.first.c_str());
      entry.size = r->second.second;
      manifest.update_entry(&entry);
    }
    ASSERT_EQ(1, manifest.save_file(manifest_path.c_str()));
  }

  // Loads the manifest from disk and runs the clean-up on it; the status
  // lines are kept in lines, the manifest's names afterwards in kept.
  int clean(const char *crash_detect_name = nullptr) {
    kvu_file_manifest manifest;
    EXPECT_GE(manifest.load_file(manifest_path.c_str()), 0);
    lines.clear();
    int removed = kvu_remove_old_builds(&manifest, manifest_path.c_str(), folder.c_str(), crash_detect_name, collect,
                                        &lines);
    kept.clear();
    for (const kvu_file_manifest_entry *e = manifest.first(); e; e = e->next) kept.push_back(e->name);
    return removed;
  }
  static void collect(void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->push_back(line);
  }

  // The names the manifest on disk lists, in its order.
  std::vector<std::string> on_disk() const {
    kvu_file_manifest manifest;
    manifest.load_file(manifest_path.c_str());
    std::vector<std::string> all;
    for (const kvu_file_manifest_entry *e = manifest.first(); e; e = e->next) all.push_back(e->name);
    return all;
  }
  // Every record on disk has its file.
  void expect_no_record_without_file() const {
    for (const std::string &name : on_disk()) EXPECT_TRUE(is_regular(folder + "/" + name)) << name;
  }

  std::string pending() const { return folder + "/pending_removals.lst"; }
  // The records of the pending-removals file, "name size" each.
  names pending_records() const {
    kvu_file_manifest list;
    list.load_file(pending().c_str());
    names all;
    for (const kvu_file_manifest_entry *e = list.first(); e; e = e->next)
      all.insert(std::string(e->name) + " " + std::to_string(e->size));
    return all;
  }

  temp_dir dir;
  std::string folder = dir / "executables";
  std::string manifest_path = folder + "/update_manifest.lst";
  // Name, then hash text and size, as the manifest records them.
  std::vector<std::pair<std::string, std::pair<std::string, int>>> listed;
  std::vector<std::string> lines, kept;
};

TEST_F(installed_builds, five_builds_keep_two_per_kind_and_the_crash_detect_one) {
  report_capture log(1);
  const std::string victim = dir / "victim";
  ASSERT_TRUE(write_file(victim, "precious\n"));
  for (const char *name : {"tamsel_1.099", "tamsel_1.098", "tamsel_1.097", "tamsel_1.096", "tamsel_1.095",
                           "tamsel_1.100_beta", "tamsel_1.099_beta", "tamsel_1.098_beta"})
    install(name, std::string("build ") + name);
  // A record whose file is a link: not a build this folder holds.
  ASSERT_EQ(0, symlink(victim.c_str(), (folder + "/tamsel_1.090").c_str()));
  list_only("tamsel_1.090", 9);
  save_manifest();
  // Unlisted: a file and a link.
  ASSERT_TRUE(write_file(folder + "/notes.txt", "mine\n"));
  ASSERT_EQ(0, symlink(victim.c_str(), (folder + "/tamsel_1.001").c_str()));

  EXPECT_EQ(3, clean("tamsel_1.095"));
  const std::vector<std::string> remaining = {"tamsel_1.099", "tamsel_1.098", "tamsel_1.095", "tamsel_1.100_beta",
                                              "tamsel_1.099_beta", "tamsel_1.090"};
  EXPECT_EQ(remaining, on_disk());
  EXPECT_EQ(remaining, kept);
  EXPECT_EQ(std::vector<std::string>({"Removed old build 'tamsel_1.097'.", "Removed old build 'tamsel_1.096'.",
                                      "Removed old build 'tamsel_1.098_beta'."}),
            lines);
  for (const char *gone : {"tamsel_1.097", "tamsel_1.096", "tamsel_1.098_beta"})
    EXPECT_FALSE(is_regular(folder + "/" + gone)) << gone;
  EXPECT_EQ("build tamsel_1.095", read_file(folder + "/tamsel_1.095"));
  EXPECT_EQ("mine\n", read_file(folder + "/notes.txt"));
  EXPECT_TRUE(is_link(folder + "/tamsel_1.090"));
  EXPECT_TRUE(is_link(folder + "/tamsel_1.001"));
  EXPECT_EQ("precious\n", read_file(victim));
  EXPECT_FALSE(is_regular(pending()));
  EXPECT_EQ("", log.text());  // nothing failed

  // A second run has nothing left to do.
  EXPECT_EQ(0, clean("tamsel_1.095"));
  EXPECT_EQ(remaining, on_disk());
  EXPECT_TRUE(lines.empty());
}

// A folder on the way that is a link is not followed: the record neither
// counts nor goes, and what the link leads to is untouched.
TEST_F(installed_builds, a_linked_folder_is_not_followed) {
  temp_dir elsewhere;
  ASSERT_TRUE(write_file(elsewhere / "tamsel_1.001", "theirs\n"));
  ASSERT_EQ(0, symlink(elsewhere.path().c_str(), (folder + "/sub").c_str()));
  for (const char *name : {"tamsel_1.099", "tamsel_1.098", "tamsel_1.097"}) install(name, name);
  list_only("sub/tamsel_1.001", 7);
  save_manifest();
  EXPECT_EQ(1, clean());
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.099", "tamsel_1.098", "sub/tamsel_1.001"}), on_disk());
  EXPECT_EQ("theirs\n", read_file(elsewhere / "tamsel_1.001"));
}

// A file that cannot be removed (its folder is closed to writing) is reported
// and kept in the pending-removals file; the other old builds still go, and
// the next run, once the folder is open again, finishes the job. Run as an
// ordinary user in a child, since root removes anything.
TEST_F(installed_builds, a_failed_removal_is_reported_and_retried_at_the_next_run) {
  install("old/tamsel_1.080", "oldest");
  for (const char *name : {"tamsel_1.099", "tamsel_1.098", "tamsel_1.097"}) install(name, name);
  save_manifest();
  ASSERT_EQ(0, chmod((folder + "/old").c_str(), 0555));
  const std::string out = dir / "lines.txt";
  if (geteuid() == 0) {
    ASSERT_EQ(0, system(("chown -R 65534:65534 '" + dir.path() + "'").c_str()));
  }
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    report_capture log(1);
    int removed = clean();
    std::ofstream file(out);
    for (const std::string &line : lines) file << line << "\n";
    file << "log: " << log.text();
    file.close();
    unlink(log.path().c_str());  // _exit runs no destructor
    _exit(removed == 1 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(
      "Unable to remove old build 'old/tamsel_1.080': Permission denied.\n"
      "Removed old build 'tamsel_1.097'.\n"
      "log: Warning in kvu_remove_old_builds(), Unable to remove old build 'old/tamsel_1.080': Permission denied.\n",
      read_file(out));
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.099", "tamsel_1.098"}), on_disk());
  EXPECT_TRUE(is_regular(folder + "/old/tamsel_1.080"));
  EXPECT_FALSE(is_regular(folder + "/tamsel_1.097"));
  EXPECT_EQ(names{"old/tamsel_1.080 6"}, pending_records());
  EXPECT_NE(std::string::npos, read_file(pending()).find("\n# end\n"));

  ASSERT_EQ(0, chmod((folder + "/old").c_str(), 0755));
  EXPECT_EQ(1, clean());
  EXPECT_EQ(std::vector<std::string>({"Removed old build 'old/tamsel_1.080'."}), lines);
  EXPECT_FALSE(is_regular(folder + "/old/tamsel_1.080"));
  EXPECT_FALSE(is_regular(pending()));
}

// A run killed right after its first removal (so after the manifest save):
// the manifest lists no removed build, the pending-removals file names the
// builds still to go, and the next run removes them.
TEST_F(installed_builds, a_kill_after_the_manifest_save_is_finished_by_the_next_run) {
  for (const char *name : {"tamsel_1.099", "tamsel_1.098", "tamsel_1.097", "tamsel_1.096", "tamsel_1.095"})
    install(name, name);
  save_manifest();
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    kvu_file_manifest manifest;
    manifest.load_file(manifest_path.c_str());
    kvu_remove_old_builds(&manifest, manifest_path.c_str(), folder.c_str(), nullptr,
                          [](void *, const char *) { raise(SIGKILL); }, nullptr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  EXPECT_EQ(std::vector<std::string>({"tamsel_1.099", "tamsel_1.098"}), on_disk());
  expect_no_record_without_file();
  int still_there = is_regular(folder + "/tamsel_1.097") + is_regular(folder + "/tamsel_1.096") +
                    is_regular(folder + "/tamsel_1.095");
  EXPECT_EQ(2, still_there);
  EXPECT_EQ(3u, pending_records().size());  // written before the manifest save

  EXPECT_EQ(2, clean());
  EXPECT_EQ(2u, lines.size());
  for (const char *gone : {"tamsel_1.097", "tamsel_1.096", "tamsel_1.095"})
    EXPECT_FALSE(is_regular(folder + "/" + gone)) << gone;
  EXPECT_EQ(std::vector<std::string>({"tamsel_1.099", "tamsel_1.098"}), on_disk());
  EXPECT_FALSE(is_regular(pending()));
}

// The pending-removals file is written before the manifest loses the records:
// when it cannot be written (a folder stands at its name) while the manifest
// still could be saved, nothing goes, neither record nor file.
TEST_F(installed_builds, an_unwritable_pending_file_removes_nothing) {
  for (const char *name : {"tamsel_1.099", "tamsel_1.098", "tamsel_1.097", "tamsel_1.096"}) install(name, name);
  save_manifest();
  const std::vector<std::string> all = on_disk();
  const std::string manifest_before = read_file(manifest_path);
  ASSERT_EQ(0, mkdir(pending().c_str(), 0700));
  report_capture log(0);
  EXPECT_EQ(0, clean());
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "Unable to write '" + pending() + "', no old build removed."));
  EXPECT_EQ(manifest_before, read_file(manifest_path));
  EXPECT_EQ(all, on_disk());
  EXPECT_EQ(all, kept);
  for (const std::string &name : all) EXPECT_EQ(name, read_file(folder + "/" + name)) << name;
}

// Pending-removals files as a kill, an old copy, a planter or damage may leave
// them. A file is removed only when the manifest does not list it and it is
// still the regular file of the recorded size holding the recorded build (its
// digest); a damaged list removes nothing.
TEST_F(installed_builds, pending_removals_files_planted_or_damaged) {
  const std::string damaged = "Ignoring the damaged list of old builds to remove '" + pending() + "'.";
  struct scenario {
    const char *what;
    std::string content;
    names removed;     // of tamsel_1.090 (unlisted), tamsel_1.099 (listed), tamsel_1.09 (unlisted)
    std::string line;  // the first status line, "" for none
  };
  // The record a killed run leaves for tamsel_1.090 ("unlisted", 8 bytes).
  const std::string good_1090 = hex_digest("SHA256", "unlisted") + "          8 tamsel_1.090\n";
  const std::string left_1090 = "Old build 'tamsel_1.090' left in place: it is not the file that was to be removed.";
  const std::vector<scenario> scenarios = {
      {"killed after the manifest save", "# x\n" + good_1090 + "# end\n", {"tamsel_1.090"},
       "Removed old build 'tamsel_1.090'."},
      {"planted: a player's file, named with its size", "# x\n" + hash + "          5 notes.txt\n# end\n", {},
       "Old build 'notes.txt' left in place: it is not the file that was to be removed."},
      {"planted: the recorded size, another build's digest",
       "# x\n" + hex_digest("SHA256", "unlisteD") + "          8 tamsel_1.090\n# end\n", {}, left_1090},
      {"planted: a hash text that is no digest", "# x\n0123456789abcdef0123          8 tamsel_1.090\n# end\n", {},
       left_1090},
      {"killed before the save, or replayed: the manifest lists it", "# x\n" + hash + "         12 tamsel_1.099\n# end\n",
       {}, ""},
      {"the file has another size now", "# x\n" + hex_digest("SHA256", "unlisted") + "          9 tamsel_1.090\n# end\n",
       {}, left_1090},
      {"a name leaving the folder", "# x\n" + hash + "          8 ../victim\n# end\n", {}, ""},
      {"truncated: no end line", "# x\n" + good_1090 + hash + "          7 tamsel_1.09", {}, damaged},
      {"a line that does not parse", "# x\nnot a record\n" + good_1090 + "# end\n", {}, damaged},
      {"a line after the end", "# x\n# end\n" + good_1090, {}, damaged},
      {"oversized", "# x\n" + good_1090 + std::string(300 * 1024, '#') + "\n# end\n", {}, damaged},
      {"a line longer than a record can be", "# x\n" + hash + " 8 " + std::string(2000, 'n') + "\n# end\n", {},
       damaged},
  };
  install("tamsel_1.099", "listed build");
  save_manifest();
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(write_file(folder + "/tamsel_1.090", "unlisted"));
    ASSERT_TRUE(write_file(folder + "/tamsel_1.09", "7 bytes"));
    ASSERT_TRUE(write_file(folder + "/notes.txt", "mine\n"));
    ASSERT_TRUE(write_file(dir / "victim", "precious"));
    ASSERT_TRUE(write_file(pending(), s.content));
    report_capture quiet(0);
    EXPECT_EQ(static_cast<int>(s.removed.size()), clean());
    EXPECT_EQ(s.line, lines.empty() ? "" : lines[0]);
    EXPECT_EQ(s.removed.count("tamsel_1.090") == 0, is_regular(folder + "/tamsel_1.090"));
    EXPECT_TRUE(is_regular(folder + "/tamsel_1.09"));
    EXPECT_EQ("mine\n", read_file(folder + "/notes.txt"));
    EXPECT_EQ("listed build", read_file(folder + "/tamsel_1.099"));
    EXPECT_EQ("precious", read_file(dir / "victim"));
    EXPECT_FALSE(is_regular(pending()));
    EXPECT_EQ(std::vector<std::string>({"tamsel_1.099"}), on_disk());
  }
}

// What is not a regular file at the pending path is neither read nor
// removed: a link (its target untouched) and a FIFO (which must not hang the
// run; bounded by an alarm in a child).
TEST_F(installed_builds, a_link_or_fifo_at_the_pending_path_is_left_alone) {
  install("tamsel_1.099", "listed build");
  save_manifest();
  ASSERT_TRUE(write_file(folder + "/tamsel_1.090", "unlisted"));
  const std::string elsewhere = dir / "planted.lst";
  const std::string planted = "# x\n" + hash + "          8 tamsel_1.090\n# end\n";
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    unlink(pending().c_str());
    if (fifo) {
      ASSERT_EQ(0, mkfifo(pending().c_str(), 0600));
    } else {
      ASSERT_TRUE(write_file(elsewhere, planted));
      ASSERT_EQ(0, symlink(elsewhere.c_str(), pending().c_str()));
    }
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      zarn_client_debug_log_level = 0;
      int removed = clean();
      _exit(removed == 0 && lines.size() == 1 && lines[0].find("Ignoring the damaged list") == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(is_regular(folder + "/tamsel_1.090"));
    struct stat st;
    ASSERT_EQ(0, lstat(pending().c_str(), &st));
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    if (!fifo) {
      EXPECT_EQ(planted, read_file(elsewhere));
    }
  }
}

}  // namespace
