/*
 * Runs server programs as child processes and tells when one is ready by connecting to its
 * loopback port. A start forks and execs, then alternates a connect attempt with a non-blocking
 * waitpid until the child listens, ends or runs out of time. A stop signals the child and polls
 * for its end. The caller's pid is the shared state: positive while it owns a child, -1 otherwise.
 */
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

int connect_loopback_family(int port, int family) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET6) {
    sockaddr_in6 *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  } else {
    sockaddr_in *v4 = reinterpret_cast<sockaddr_in *>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool loopback_port_accepts(int port, int family) {
  int fd = connect_loopback_family(port, family);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A failed exec is not reported here: the child ends with status 127, which the caller notices on
// reaping it.
int spawn_quietly(const std::vector<std::string> &command) {
  int child = fork();
  if (child != 0) return child;
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
  }
  std::vector<char *> arguments;
  for (const std::string &word : command) arguments.push_back(const_cast<char *>(word.c_str()));
  arguments.push_back(nullptr);
  execv(arguments[0], arguments.data());
  _exit(127);
}

// ECHILD counts as ended, as no such child is left to wait for. A limit of 2000 gives 101 checks
// (0, 20, ... 2000); a limit of 0 still gives one.
bool reap_child_within(int pid, int limit_ms) {
  for (int waited = 0; waited <= limit_ms; waited += 20) {
    int status = 0;
    int r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    usleep(20 * 1000);
  }
  return false;
}

int pick_free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // getsockname tells which port the kernel chose. The socket is closed before returning, so
  // another process can take the port first and a caller should be ready to retry.
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

server_start start_listening_server(const std::vector<std::string> &command, int port, int family, int limit_ms,
                                    int *pid) {
  *pid = -1;
  const int child = spawn_quietly(command);
  if (child < 0) return server_spawn_failed;
  for (int waited = 0; waited < limit_ms; waited += 20) {
    if (loopback_port_accepts(port, family)) {
      *pid = child;
      return server_listening;
    }
    int status = 0;
    // The child is reaped here, so its pid must not be signalled afterwards; *pid is still -1.
    if (waitpid(child, &status, WNOHANG) == child) return server_exited;
    usleep(20 * 1000);
  }
  kill(child, SIGKILL);
  reap_child_within(child, 2000);
  return server_silent;
}

void stop_server_process(int *pid) {
  // kill() with 0 or a negative pid would signal whole process groups.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  if (!reap_child_within(*pid, 5000)) {
    kill(*pid, SIGKILL);
    reap_child_within(*pid, 2000);
  }
  *pid = -1;
}
