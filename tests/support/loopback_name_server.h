// Test helper: a UDP socket on a loopback address's port 53, where a test
// that binds /etc/resolv.conf over (in a mount namespace of its own) points
// the system's resolver. Left alone it takes every question and never
// answers, as a name server that is down does; a test may answer on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The bound socket on ip:53 (the caller closes it), or -1 when the address
// is taken or not ours to bind.
inline int bind_loopback_name_server(const char *ip) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, ip, &address.sin_addr);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}
