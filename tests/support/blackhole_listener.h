// Test helper: a loopback port that drops connection attempts, as a
// blackholed server does, without any traffic leaving the machine. It is a
// listener with a backlog of 0 whose accept queue is already full: the
// helper fills it with connections of its own that nobody accepts, so the
// kernel drops every further SYN and a client's connect stays pending until
// its own limit. 127.0.0.1 or ::1, at a free port or a chosen one (a port
// another server uses on the other family). Owns its descriptors; closes them
// on destruction.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

class blackhole_listener {
 public:
  explicit blackhole_listener(int family = AF_INET, int port = 0) : family(family) {
    listen_fd = socket(family, SOCK_STREAM, 0);
    if (family == AF_INET6) {
      int only = 1;  // [::1] only, leaving the IPv4 port to its owner
      setsockopt(listen_fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    sockaddr_storage address = loopback(port);
    socklen_t length = address_length();
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || listen(listen_fd, 0) != 0)
      return;
    listen_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                           : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    // Connect until one attempt stays pending for 200 ms: the queue is full.
    for (int i = 0; i < 8; ++i) {
      int fd = socket(family, SOCK_STREAM, 0);
      fcntl(fd, F_SETFL, O_NONBLOCK);
      sockaddr_storage target = loopback(listen_port);
      connect(fd, reinterpret_cast<sockaddr *>(&target), address_length());
      fillers.push_back(fd);
      pollfd entry{fd, POLLOUT, 0};
      if (poll(&entry, 1, 200) == 0) {
        full = true;
        break;
      }
    }
  }
  ~blackhole_listener() {
    close_fillers();
    if (listen_fd >= 0) close(listen_fd);
  }
  blackhole_listener(const blackhole_listener &) = delete;
  blackhole_listener &operator=(const blackhole_listener &) = delete;

  // True when a new connect to the port would hang.
  bool ready() const { return full; }
  int port() const { return listen_port; }

  // Stops listening: a connect pending on the port fails with its next SYN
  // (the kernel retries after about 1 s), refused.
  void stop_listening() {
    close_fillers();
    if (listen_fd >= 0) close(listen_fd);
    listen_fd = -1;
  }
  // Makes room in the accept queue: a connect pending on the port completes
  // with its next SYN (after about 1 s). The connection is then taken with
  // accept_one.
  void let_in() {
    close_fillers();
    fcntl(listen_fd, F_SETFL, O_NONBLOCK);
    for (int fd; (fd = accept(listen_fd, nullptr, nullptr)) >= 0;) close(fd);
  }
  // The next connection in the queue, waiting up to wait_ms; -1 when none
  // came. The caller owns it.
  int accept_one(int wait_ms) {
    pollfd entry{listen_fd, POLLIN, 0};
    return poll(&entry, 1, wait_ms) == 1 ? accept(listen_fd, nullptr, nullptr) : -1;
  }

 private:
  void close_fillers() {
    for (int fd : fillers) close(fd);
    fillers.clear();
  }
  sockaddr_storage loopback(int port) const {
    sockaddr_storage address;
    memset(&address, 0, sizeof address);
    if (family == AF_INET6) {
      sockaddr_in6 *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
      sockaddr_in *v4 = reinterpret_cast<sockaddr_in *>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4->sin_port = htons(static_cast<uint16_t>(port));
    }
    return address;
  }
  socklen_t address_length() const {
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  }

  int family;
  int listen_fd = -1;
  int listen_port = 0;
  bool full = false;
  std::vector<int> fillers;
};
