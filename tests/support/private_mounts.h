// Runs a piece of a test in a child process with a mount namespace of its
// own (the tests run as root), so that it can mount a tiny tmpfs (a full
// disk) or bind a file over a system one (a resolver's resolv.conf) without
// touching the machine. The child reports through files; the test reads them
// once the child is done.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// What run_with_private_mounts found.
enum private_mounts_result { private_mounts_done = 0, private_mounts_unavailable = 1, private_mounts_failed = 2 };

// In a forked child: a private mount namespace, then mounts() (false: it
// could not mount what it needs), then body(); the child then ends. Done
// when body returned, unavailable when the namespace or the mounts could
// not be made here (the test then skips; always under ThreadSanitizer),
// failed when the child died or a check in it failed.
inline private_mounts_result run_with_private_mounts(const std::function<bool()> &mounts,
                                                     const std::function<void()> &body) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer cannot follow a child of a process that has threads when
  // the child starts threads of its own (the runs in these children do); the
  // other builds run these tests.
  (void)mounts;
  (void)body;
  return private_mounts_unavailable;
#endif
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(120);  // a child that hangs ends, and the test fails, rather than waiting for ever
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !mounts())
      _exit(77);
    body();
    fflush(nullptr);
    // A check that failed in here fails the test.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return private_mounts_failed;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return private_mounts_unavailable;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? private_mounts_done : private_mounts_failed;
}

// A tmpfs of the given size ("64k") mounted over the folder.
inline bool mount_small_tmpfs(const std::string &folder, const char *size) {
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

// Fills the (small, mounted) folder with a file of that name so that exactly
// free_bytes stay free, in whole blocks of the file system (a tmpfs counts
// each file's data in pages). false when it cannot.
inline bool leave_free_bytes(const std::string &folder, const std::string &filler_name, long long free_bytes) {
  struct statvfs info;
  if (statvfs(folder.c_str(), &info) != 0) return false;
  const long long block = static_cast<long long>(info.f_frsize);
  long long fill = static_cast<long long>(info.f_bavail) * block - (free_bytes + block - 1) / block * block;
  FILE *filler = fopen((folder + "/" + filler_name).c_str(), "wb");
  if (!filler || fill < 0) {
    if (filler) fclose(filler);
    return false;
  }
  const std::string chunk(block, 'f');
  bool ok = true;
  for (; fill > 0 && ok; fill -= block) ok = fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size();
  return fclose(filler) == 0 && ok;
}
