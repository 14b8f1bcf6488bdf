// Test helpers for running the launcher's code in other processes: a forked
// child running a function, or a program started with extra environment.
// Output goes to a file; every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct child_outcome {
  bool finished = false;  // false: still running at the limit (then killed)
  int exit_status = -1;   // exit status, or -1 when ended by a signal
  int signal_number = 0;
};

// Waits up to limit_ms for pid; kills it (SIGKILL) when the limit passes.
inline child_outcome wait_for_child(pid_t pid, int limit_ms) {
  child_outcome outcome;
  for (int waited = 0; waited <= limit_ms; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      outcome.finished = true;
      if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) outcome.signal_number = WTERMSIG(status);
      return outcome;
    }
    if (r < 0) return outcome;
    usleep(10 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return outcome;
}

// Sends stdout and stderr of the calling (child) process to the file.
inline void redirect_output(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) _exit(120);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
}

// Runs body in a forked child with its output in output_path. The body is
// expected to exec or exit; returning from it ends the child with 121.
inline child_outcome run_in_child(const std::function<void()> &body, const std::string &output_path,
                                  int limit_ms) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    redirect_output(output_path);
    body();
    _exit(121);
  }
  if (pid < 0) return child_outcome();
  return wait_for_child(pid, limit_ms);
}

// Starts program with the arguments (argument 0 is the program path) and the
// environment changes (name, value) applied on top of this process's own; an
// empty value removes the variable.
inline pid_t start_program(const std::string &program, const std::vector<std::string> &arguments,
                           const std::vector<std::pair<std::string, std::string>> &environment,
                           const std::string &output_path) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    redirect_output(output_path);
    for (const auto &variable : environment) {
      if (variable.second.empty())
        unsetenv(variable.first.c_str());
      else
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(122);
  }
  return pid;
}

// Output of a shell command (trailing newline removed), for the X tools.
inline std::string command_output(const std::string &command) {
  std::string text;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
