// Test helper: runs a piece of code in a child process whose files may not
// grow beyond a given size, to provoke write failures on an ordinary disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// Runs the body in a child process whose files may not grow beyond `limit`
// bytes (writes past it fail with EFBIG instead of raising SIGXFSZ); returns
// the body's result as the child's exit status, or -1 when the child could not
// be started or did not exit normally.
inline int run_with_file_size_limit(rlim_t limit, const std::function<int()> &body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
