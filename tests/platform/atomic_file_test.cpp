/*
 * Drives zarn_atomic_file on real files in a temp_dir and checks what is left on disk. open()
 * hands out a stream on a temporary file beside the target, the test writes to that stream, and
 * commit() either puts the temporary in the target's place or returns 0 and leaves the target as
 * it was. Directory listings are compared as well as contents, so a forgotten temporary fails a
 * test even when the target is right.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
// gives 0, so a missing file fails the comparison with 0640 or 0644.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(atomic_file, CommitReplacesTheTargetFromATemporaryFileBesideIt) {
  temp_dir dir;
  const std::string target = dir / "settings.cfg";
  write_file(target, "old content that is longer than the new one\n");
  // chmod ignores the umask, so the mode is exactly 0640. A new file under umask 022 would get
  // 0644, which lets the later check show that the old mode was carried over.
  chmod(target.c_str(), 0640);

  zarn_atomic_file f;
  FILE *stream = f.open(target.c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(f.stream(), stream);
  ASSERT_NE(f.temporary_path(), nullptr);
  const std::string temp = f.temporary_path();
  // rename() cannot cross file systems, so the temporary has to share the target's directory.
  EXPECT_EQ(fs::path(temp).parent_path(), fs::path(dir.path()));
  fputs("new\n", stream);
  // Until the commit the target keeps its old content.
  fflush(stream);
  EXPECT_EQ(read_file(target), "old content that is longer than the new one\n");
  EXPECT_EQ(dir.listing().size(), 2u);

  EXPECT_EQ(f.commit(), 1);
  EXPECT_EQ(f.stream(), nullptr);
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"settings.cfg"}));
  EXPECT_EQ(f.commit(), 0);  // nothing open any more
}

TEST(atomic_file, NewFileGetsTheUsualCreationMode) {
  temp_dir dir;
  // The umask decides the mode of a new file, so it is fixed here: 0666 & ~022 = 0644.
  const mode_t saved = umask(022);
  zarn_atomic_file f;
  ASSERT_NE(f.open((dir / "fresh").c_str()), nullptr);
  EXPECT_EQ(f.commit(), 1);
  umask(saved);
  EXPECT_EQ(mode_of(dir / "fresh"), 0644u);
  EXPECT_EQ(read_file(dir / "fresh"), "");
}

TEST(atomic_file, AbandonedOrDestroyedBeforeCommitLeavesTheTarget) {
  temp_dir dir;
  const std::string target = dir / "t";
  write_file(target, "keep");
  {
    zarn_atomic_file f;
    ASSERT_NE(f.open(target.c_str()), nullptr);
    fputs("lost", f.stream());
    f.abandon();
    EXPECT_EQ(f.stream(), nullptr);
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"t"}));
    // A second open after abandon works; the object is then destroyed.
    ASSERT_NE(f.open(target.c_str()), nullptr);
    fputs("lost too", f.stream());
    // Opening again drops the first temporary file.
    ASSERT_NE(f.open(target.c_str()), nullptr);
    // The two entries are the target and the newest temporary; a third would be the one from the
    // open before.
    EXPECT_EQ(dir.listing().size(), 2u);
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"t"}));
}

TEST(atomic_file, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  temp_dir dir;
  const std::string target = dir / "big";
  write_file(target, "previous");
  const int result = run_with_file_size_limit(1024, [&] {
    zarn_atomic_file f;
    if (!f.open(target.c_str())) return 2;
    const std::string block(8192, 'x');
    // The result is ignored because stdio may report the error only on a later flush. 8192 bytes
    // cannot fit under the 1024 limit, so commit() has to notice; 7 means it did, 1 that it
    // claimed success, 2 that open() failed.
    fwrite(block.data(), 1, block.size(), f.stream());
    return f.commit() == 0 ? 7 : 1;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(read_file(target), "previous");
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"big"}));
}

TEST(atomic_file, UnusableTargetsFail) {
  temp_dir dir;
  zarn_atomic_file f;
  EXPECT_EQ(f.open(nullptr), nullptr);
  EXPECT_EQ(f.open(""), nullptr);
  EXPECT_EQ(f.open((dir / "missing/dir/file").c_str()), nullptr);
  EXPECT_EQ(dir.listing(), std::set<std::string>{});

  // A non-empty directory in the target's place makes the rename fail.
  fs::create_directory(dir / "blocked");
  write_file(dir / "blocked/inside", "x");
  // This open succeeds because the temporary goes beside the directory, not into it; the failure
  // shows only at commit().
  ASSERT_NE(f.open((dir / "blocked").c_str()), nullptr);
  fputs("data", f.stream());
  EXPECT_EQ(f.commit(), 0);
  EXPECT_EQ(dir.listing(), (std::set<std::string>{"blocked"}));
  EXPECT_EQ(read_file(dir / "blocked/inside"), "x");
}

TEST(atomic_file, RelativeTargetInTheCurrentDirectory) {
  temp_dir dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  zarn_atomic_file f;
  FILE *stream = f.open("plain");
  // Results are kept in variables until the old working directory is back, since a failing ASSERT
  // returns at once and would leave the process inside dir.
  int committed = 0;
  if (stream) {
    fputs("relative", stream);
    committed = f.commit();
  }
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(read_file(dir / "plain"), "relative");
}

// A process killed during a save leaves "<target>.tmp-<pid>-<n>" behind. The
// next save of the same target removes those of processes that no longer
// run, and nothing else: not the files of a live process (this one), not
// those of other targets, not names of another shape.
TEST(atomic_file, SaveRemovesLeftoversOfDeadProcessesForTheSameTarget) {
  temp_dir dir;
  fflush(nullptr);
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  // Reaping matters: an unreaped child still holds its pid and could pass for a live process.
  ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
  const std::string target = dir / "update_manifest.lst";
  const std::string d = std::to_string(dead), self = std::to_string(getpid());
  const std::set<std::string> removed = {"update_manifest.lst.tmp-" + d + "-0", "update_manifest.lst.tmp-" + d + "-17",
                                         "update_manifest.lst.tmp-" + d + "-3"};
  const std::set<std::string> kept = {"update_manifest.lst.tmp-" + self + "-99", "other.lst.tmp-" + d + "-0",
                                      "update_manifest.lst.tmp-" + d + "-x", "update_manifest.lst.tmp-" + d,
                                      "victim"};
  for (const std::string &name : removed) {
    // Only the "-3" name ends in 3, so it alone becomes a link, dangling until the loop over kept
    // writes victim.
    if (name.back() == '3') {
      ASSERT_EQ(0, symlink((dir / "victim").c_str(), (dir / name).c_str()));  // a link goes, its target stays
    } else {
      ASSERT_TRUE(write_file(dir / name, "half a manifest"));
    }
  }
  for (const std::string &name : kept) ASSERT_TRUE(write_file(dir / name, "keep"));

  zarn_atomic_file f;
  ASSERT_NE(nullptr, f.open(target.c_str()));
  fputs("new\n", f.stream());
  ASSERT_EQ(1, f.commit());

  std::set<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  std::set<std::string> expected = kept;
  expected.insert("update_manifest.lst");
  EXPECT_EQ(expected, left);
  EXPECT_EQ("keep", read_file(dir / "victim"));
}
