/*
 * Checks directory creation, the writeable probe, symbolic link removal, file locks and thin path
 * wrappers against real files in a temporary directory per test. Results are confirmed by looking
 * at the disk as well as at return codes. Where a second party is needed, a forked child talks to
 * the parent over pipes, so a received byte proves the child has reached a step before the parent
 * asserts on it. Each child here sets an alarm and leaves through _exit, so it neither hangs the
 * run nor goes through the parent's test teardown.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/private_mounts.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "util/buffer.h"

namespace {
// Follows symbolic links, so a link to a directory counts as one; a missing path gives false.
bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Uses lstat, so a dangling link still counts as present. The link tests depend on this, because
// stat would report such a link as missing.
bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}
// The name the writeable check of this process probes with first.
std::string probe_name() { return "xx-rw-test.qqq." + std::to_string(getpid()); }
// A directory that cannot be opened gives false, so a missing directory does not pass for an empty
// one.
bool is_empty_dir(const std::string &p) {
  DIR *d = opendir(p.c_str());
  if (!d) return false;
  int entries = 0;
  while (const dirent *e = readdir(d)) entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(d);
  return entries == 0;
}
}  // namespace

TEST(recursive_mkdir, CreatesDirectoriesUpToTheLastSeparator) {
  struct Case {
    const char *path;
    std::vector<const char *> created;
    std::vector<const char *> absent;
  };
  // A component is created only when a separator follows it: "d/e/f" makes d and d/e but leaves f
  // alone. Doubled slashes count as one, and a backslash separates too, so the last case must give
  // dir/sub and not one entry with a backslash in its name.
  const Case cases[] = {
      {"a/b/c/", {"a", "a/b", "a/b/c"}, {}},
      {"d/e/f", {"d", "d/e"}, {"d/e/f"}},
      {"g//h/", {"g", "g/h"}, {}},
      {"dir\\sub\\", {"dir", "dir/sub"}, {"dir\\sub"}},
  };
  for (const Case &c : cases) {
    temp_dir dir;
    // The paths are relative, so each case works inside its own fresh directory; a directory left
    // by an earlier case could otherwise satisfy a later check.
    ASSERT_TRUE(dir.enter());
    EXPECT_EQ(zarn_recursive_mkdir(c.path, 0700, nullptr), 1) << c.path;
    for (const char *d : c.created) EXPECT_TRUE(is_dir(d)) << c.path << " should create " << d;
    for (const char *d : c.absent) EXPECT_FALSE(exists(d)) << c.path << " should not create " << d;
  }
}

TEST(recursive_mkdir, AbsolutePathStartsFromTheRootAndAcceptsExistingDirectories) {
  temp_dir dir;
  std::string path = dir / "x/y/";
  EXPECT_EQ(zarn_recursive_mkdir(path.c_str(), 0700, nullptr), 1);
  EXPECT_TRUE(is_dir(dir / "x/y"));
  // Repeats the call with every component already there; existing directories must count as
  // success.
  EXPECT_EQ(zarn_recursive_mkdir(path.c_str(), 0700, nullptr), 1);
}

TEST(recursive_mkdir, PlainFileInThePathFailsOnTheNextComponent) {
  temp_dir dir;
  ASSERT_TRUE(dir.enter());
  ASSERT_TRUE(write_file("plain", "x"));
  Buffer error;
  error.append("failed: ");
  // The existing file "plain" is not itself reported. The failure shows one step later, at
  // "plain/sub", and that path is appended to the text the buffer already holds.
  EXPECT_EQ(zarn_recursive_mkdir("plain/sub/", 0700, &error), 0);
  EXPECT_STREQ(error.text(), "failed: plain/sub");
}

TEST(recursive_mkdir, NullPathIsReported) {
  report_capture reports;
  EXPECT_EQ(zarn_recursive_mkdir(nullptr, 0700, nullptr), 0);
  EXPECT_TRUE(reports.has_line("Error in zarn_recursive_mkdir(), NULL path."));
  EXPECT_EQ(zarn_create_and_check_writeable_directory(nullptr, 0700, nullptr), 0);
  EXPECT_TRUE(reports.has_line("Error in zarn_create_and_check_writeable_directory(), NULL path."));
}

TEST(writeable_directory, CreatesAndLeavesNoProbe) {
  temp_dir dir;
  std::string target = dir / "p/q";
  // The target has no trailing slash, yet q itself must be created, unlike with
  // zarn_recursive_mkdir, which leaves out a last component without a separator.
  EXPECT_EQ(zarn_create_and_check_writeable_directory(target.c_str(), 0700, nullptr), 1);
  EXPECT_TRUE(is_dir(target));
  EXPECT_TRUE(is_empty_dir(target));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // No group or other permission bit may be set. A umask can only clear bits, so the check holds
  // under any umask.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(writeable_directory, PlantedLinkAtTheProbeIsRemovedNotFollowed) {
  temp_dir dir;
  std::string target = dir / "shared";
  std::string victim = dir / "victim";
  ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
  ASSERT_TRUE(write_file(victim, "precious"));
  // Puts a link exactly where the probe file would be created. Opening through it would touch the
  // victim, so the intact content and the empty directory afterwards show that the link itself was
  // removed.
  ASSERT_EQ(symlink(victim.c_str(), (target + "/" + probe_name()).c_str()), 0);
  EXPECT_EQ(zarn_create_and_check_writeable_directory(target.c_str(), 0700, nullptr), 1);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(is_empty_dir(target));
}

// Launchers started together probe one folder at the same moment; none may
// take the folder for unwriteable because of another's probe. Real processes,
// started at one signal, each probing many times (bounded by an alarm).
TEST(writeable_directory, ProcessesProbingTogetherNeverFailEachOther) {
  temp_dir dir;
  const std::string target = dir / "shared";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  const int processes = 6, probes = 400;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  // Empties the stdio buffers before forking, so that no child inherits pending output it could
  // print a second time.
  fflush(nullptr);
  for (int i = 0; i < processes; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      // The read below sees end of file only when every copy of the write end is closed. A child
      // that kept its own copy would block until the alarm.
      close(start[1]);
      char c;
      if (read(start[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
      int failures = 0;
      for (int n = 0; n < probes; ++n)
        failures += zarn_create_and_check_writeable_directory(target.c_str(), 0700, nullptr) != 1;
      // An exit status keeps only its low 8 bits, so 256 failures out of 400 probes would read as
      // 0. The cap at 100 keeps any failure visible.
      _exit(failures > 100 ? 100 : failures);
    }
    children.push_back(child);
  }
  close(start[0]);
  // This is the start signal: the children's reads can return only after the parent gives up its
  // write end, by which time all of them have been forked.
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by its alarm died from a signal, so it fails here and not in the count of
    // failures.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "probes that failed in one process (at most 100 counted)";
  }
  EXPECT_TRUE(is_empty_dir(target));
}

// A link where a file is about to be written goes, whatever it points to,
// with a warning naming it; a file or nothing there is left alone.
TEST(remove_symbolic_link, RemovesALinkNeverItsTargetAndLeavesFilesAlone) {
  temp_dir dir;
  ASSERT_TRUE(write_file(dir / "victim", "precious"));
  ASSERT_EQ(mkdir((dir / "victim_dir").c_str(), 0700), 0);
  struct {
    const char *name;
    const char *link_to;  // null: a regular file with content "mine", or nothing when absent
    bool absent;
  } cases[] = {{"to_file", "victim", false},   {"to_dir", "victim_dir", false}, {"dangling", "gone", false},
               {"regular", nullptr, false},    {"absent", nullptr, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    if (c.link_to) {
      ASSERT_EQ(symlink((dir / c.link_to).c_str(), path.c_str()), 0);
    } else if (!c.absent) {
      ASSERT_TRUE(write_file(path, "mine"));
    }
    report_capture reports(1);
    EXPECT_EQ(zarn_remove_symbolic_link(path.c_str()), 1);
    // Only "regular" leaves something at the path: the three links must be gone, and "absent" must
    // not have been created.
    EXPECT_EQ(exists(path), !c.link_to && !c.absent);
    EXPECT_EQ(reports.has_line(path), c.link_to != nullptr) << reports.text();
    EXPECT_EQ(reports.contains("Warning in zarn_remove_symbolic_link()"), c.link_to != nullptr);
  }
  // Checked after the loop, once the links to both the file and the directory have been removed,
  // to show that neither target was touched.
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_TRUE(is_dir(dir / "victim_dir"));
  EXPECT_EQ(read_file(dir / "regular"), "mine");
}

TEST(writeable_directory, UnwritableDirectoryAppendsTheProbePath) {
  temp_dir dir;
  // A read-only file system refuses the probe file, even to root.
  std::string target = dir / "ro";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  // The first function prepares the mount and the second runs the checks under it. The probe name
  // is built inside the second one too, so it carries the process id of the process that does the
  // probing.
  const private_mounts_result result = run_with_private_mounts(
      [&] { return mount("tmpfs", target.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0; },
      [&] {
        Buffer error;
        EXPECT_EQ(zarn_create_and_check_writeable_directory(target.c_str(), 0700, &error), 0);
        EXPECT_EQ(std::string(error.text()), target + "/" + probe_name());
      });
  // Some systems do not let the test make private mounts; that is a skip and not a failure.
  if (result == private_mounts_unavailable) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(result, private_mounts_done);
}

// Whatever stands at the probe's own name (a folder left there) does not make
// a writeable directory look unwriteable: the next name is taken.
TEST(writeable_directory, ATakenProbeNameMovesToTheNext) {
  temp_dir dir;
  std::string target = dir / "taken";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  // A directory cannot be removed by unlink, so unlike the planted link above it stays in the way
  // and forces another name.
  ASSERT_EQ(mkdir((target + "/" + probe_name()).c_str(), 0700), 0);
  EXPECT_EQ(zarn_create_and_check_writeable_directory(target.c_str(), 0700, nullptr), 1);
  EXPECT_TRUE(is_dir(target + "/" + probe_name()));
  // The name ending in .1 must not remain, while the directory that stood in the way must.
  EXPECT_FALSE(exists(target + "/" + probe_name() + ".1"));
}

TEST(file_lock, TwoProcessesContend) {
  temp_dir dir;
  std::string lock = dir / "lock.tmp";
  // One pipe for each direction, so that neither process can read back its own byte.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // never outlive a stuck test
    int fd = zarn_try_get_file_lock(lock.c_str());
    char c = fd >= 0 ? 'y' : 'n';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(2);  // wait for "release"
    zarn_release_file_lock(fd);
    c = 'r';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    if (read(to_child[0], &c, 1) != 1) _exit(2);  // wait for "exit"
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(zarn_try_get_file_lock(lock.c_str()), -1);
  c = 'g';
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  // The child is still alive here, waiting for its second byte, so the lock comes free through the
  // explicit release and not through the end of the process.
  int fd = zarn_try_get_file_lock(lock.c_str());
  EXPECT_GE(fd, 0);
  // The child checks only that a byte arrives, so the leftover 'r' in c serves as the signal to
  // exit.
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(zarn_release_file_lock(fd), 1);
  EXPECT_EQ(zarn_release_file_lock(-1), 0);
  struct stat st;
  EXPECT_EQ(stat(lock.c_str(), &st), 0) << "the lock file is never deleted";
}

TEST(file_lock, ReleasedWhenTheHolderDies) {
  temp_dir dir;
  std::string lock = dir / "lock.tmp";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    int fd = zarn_try_get_file_lock(lock.c_str());
    char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // Keeps the lock without ever releasing it; the parent ends this wait with SIGKILL.
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(zarn_try_get_file_lock(lock.c_str()), -1);
  kill(child, SIGKILL);
  // kill only sends the signal. Waiting for the child makes sure that its descriptors are closed
  // before the lock is tried again.
  waitpid(child, nullptr, 0);
  int fd = zarn_try_get_file_lock(lock.c_str());
  EXPECT_GE(fd, 0);
  zarn_release_file_lock(fd);
}

TEST(program_run_lock, HeldAndReleased) {
  temp_dir dir;
  std::string lock = dir / "run.lock";
  EXPECT_EQ(zarn_get_program_run_lock(lock.c_str()), 1);
  zarn_release_program_run_lock();
  zarn_release_program_run_lock();  // a second release does nothing
  // The parent directories do not exist and are not created for the lock, so taking it must fail.
  std::string missing = dir / "no/such/dir/run.lock";
  EXPECT_EQ(zarn_get_program_run_lock(missing.c_str()), 0);
}

TEST(wrappers, ChdirGetcwdUnlink) {
  temp_dir dir;
  char old[4096];
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end for the tests that follow.
  ASSERT_NE(zarn_getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(zarn_chdir(dir.path().c_str()), 0);
  char now[4096];
  ASSERT_NE(zarn_getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), dir.path());
  // Two bytes hold only "/" and the terminator, too little for the temporary directory's path.
  EXPECT_EQ(zarn_getcwd(now, 2), nullptr);
  ASSERT_TRUE(write_file("f", "x"));
  EXPECT_EQ(zarn_file_unlink("f"), 0);
  EXPECT_EQ(zarn_file_unlink("f"), -1);
  EXPECT_EQ(zarn_chdir("/no/such/dir"), -1);
  ASSERT_EQ(zarn_chdir(old), 0);
}

// A lock that cannot be created is not a lock held by someone else.
TEST(file_lock, UnavailableIsToldApartFromHeldElsewhere) {
  temp_dir dir;
  const std::string free_lock = dir / "free.tmp", held = dir / "held.tmp", directory = dir / "dir.tmp";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // A link planted at the lock's name is never followed: its target (which
  // could be any file the runner may create) stays missing.
  const std::string linked = dir / "linked.tmp", target = dir / "target";
  ASSERT_EQ(symlink(target.c_str(), linked.c_str()), 0);
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);
    char c = zarn_try_get_file_lock(held.c_str()) >= 0 ? 'y' : 'n';
    if (write(to_parent[1], &c, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  struct lock_case {
    std::string path;
    zarn_file_lock_result result;
    int error_number;
  };
  // A lock held elsewhere is an ordinary answer with error number 0; only the unavailable cases
  // carry an errno. They are a directory at the lock's name, a missing parent directory and a
  // symbolic link.
  const lock_case cases[] = {
      {free_lock, zarn_lock_taken, 0},
      {held, zarn_lock_held_elsewhere, 0},
      {directory, zarn_lock_unavailable, EISDIR},
      {dir / "missing/lock.tmp", zarn_lock_unavailable, ENOENT},
      {linked, zarn_lock_unavailable, ELOOP},
  };
  for (const lock_case &k : cases) {
    SCOPED_TRACE(k.path);
    // Both outputs start at 99, which no case expects as an error and which would pass for a valid
    // descriptor, so an output left unset shows up in the checks below.
    int fd = 99, error = 99;
    EXPECT_EQ(k.result, zarn_try_get_file_lock_result(k.path.c_str(), &fd, &error));
    EXPECT_EQ(k.error_number, error);
    EXPECT_EQ(k.result == zarn_lock_taken, fd >= 0);
    if (fd >= 0) zarn_release_file_lock(fd);
  }
  struct stat entry;
  EXPECT_NE(0, lstat(target.c_str(), &entry)) << "the link's target was created";
  // The holder has to live until the loop is over, or the "held" case would find its lock free.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(to_parent[0]);
  close(to_parent[1]);
}
