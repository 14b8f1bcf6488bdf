#include "net/net_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tests/support/report_capture.h"

namespace {

TEST(network_error_codes, MessagesForEveryCodeAndOutsideTheRange) {
  struct {
    int code;
    const char *message;
  } cases[] = {
      {-2, "no error"},
      {-1, "unknown error"},
      {-10, "network socket subsystem uninitialized"},
      {-11, "bad function argument"},
      {-12, "address/segmentation fault"},
      {-13, "out of file descriptors"},
      {-14, "oom or buffer space"},
      {-15, "data too big for operation"},
      {-16, "address in use"},
      {-20, "broken network pipe"},
      {-21, "connection aborted/reset"},
      {-22, "remote host down"},
      {-23, "remote host unreachable"},
      {-24, "network down"},
      {-25, "network unreachable"},
      {-26, "network was reset"},
      {-30, "would block"},
      {-31, "in progress"},
      {-32, "interrupted"},
      {-40, "connection refused"},
      {-41, "timeout"},
      {-42, "already done"},
      {-43, "already is connected"},
      {-44, "is not connected"},
      // Unassigned codes and values outside -44..-2.
      {-3, "unknown error"},
      {-5, "unknown error"},
      {-9, "unknown error"},
      {-17, "unknown error"},
      {-19, "unknown error"},
      {-27, "unknown error"},
      {-29, "unknown error"},
      {-33, "unknown error"},
      {-39, "unknown error"},
      {-45, "unknown error"},
      {0, "unknown error"},
      {1, "unknown error"},
      {INT_MIN, "unknown error"},
      {INT_MAX, "unknown error"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(c.message, zarn_network_socket::get_error_code_string(c.code)) << "code " << c.code;
}

TEST(network_error_codes, TranslatesOsErrorsByName) {
  struct {
    int os_error;
    int code;
  } cases[] = {
      {0, -2},           {EBADF, -11},        {EINVAL, -11},      {ENOTSOCK, -11},      {EFAULT, -12},
      {ENFILE, -13},     {EMFILE, -13},       {ENOMEM, -14},      {ENOBUFS, -14},       {EMSGSIZE, -15},
      {EADDRINUSE, -16}, {EPIPE, -20},        {ESHUTDOWN, -20},   {ECONNABORTED, -21},  {ECONNRESET, -21},
      {EHOSTDOWN, -22},  {EHOSTUNREACH, -23}, {ENETDOWN, -24},    {ENETUNREACH, -25},   {ENETRESET, -26},
      {EAGAIN, -30},     {EWOULDBLOCK, -30},  {EINPROGRESS, -31}, {EINTR, -32},         {ECONNREFUSED, -40},
      {ETIMEDOUT, -41},  {EALREADY, -42},     {EISCONN, -43},     {ENOTCONN, -44},
      // Not in the table.
      {ENOENT, -1},      {EACCES, -1},        {EPERM, -1},        {EPROTONOSUPPORT, -1},
  };
  for (const auto &c : cases) {
    errno = c.os_error;
    EXPECT_EQ(c.code, zarn_network_socket::get_error_value()) << strerror(c.os_error);
  }
}

TEST(network_error_codes, OnlyFourCodesMeanTryAgain) {
  for (int code = -50; code <= 5; code++) {
    int expected = (code == -32 || code == -31 || code == -30 || code == -2) ? 1 : 0;
    EXPECT_EQ(expected, zarn_network_socket::is_generic_retry_error_code(code)) << "code " << code;
  }
}

struct sockaddr_in loopback(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A listening socket on 127.0.0.1 at a port the OS picked.
struct listener {
  zarn_network_socket socket;
  int port = 0;
  explicit listener(int backlog_argument = 3) {
    // Any early return leaves port at 0, which is why tests assert that it is positive before they
    // rely on the listener.
    if (!socket.open(AF_INET, SOCK_STREAM, 0)) return;
    // Port 0 asks the OS for a free port, so tests do not collide on a fixed number. The real port
    // is known only after the bind and is read back with getsockname.
    struct sockaddr_in a = loopback(0);
    // Address reuse has to be set before the bind, because the OS looks at it while binding.
    socket.set_reuse_port_mode();
    if (!socket.bind_port(reinterpret_cast<sockaddr *>(&a), sizeof a)) return;
    if (!socket.listen(backlog_argument)) return;
    socklen_t length = sizeof a;
    getsockname(socket.descriptor, reinterpret_cast<sockaddr *>(&a), &length);
    port = ntohs(a.sin_port);
  }
  // Closing here frees the port and restores the open count as soon as the listener leaves its
  // scope.
  ~listener() { socket.close(); }
};

// Connects a blocking client and accepts it; both ends are open on success.
bool connected_pair(listener &l, zarn_network_socket *client, zarn_network_socket *server) {
  if (!client->open(AF_INET, SOCK_STREAM, 0)) return false;
  struct sockaddr_in a = loopback(l.port);
  // The kernel completes the handshake and queues the connection before accept is called, so a
  // blocking connect returns here and one thread can do both steps in this order.
  if (client->connect(reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
  struct sockaddr_in peer;
  socklen_t length = sizeof peer;
  return l.socket.accept(server, reinterpret_cast<sockaddr *>(&peer), &length) == 1;
}

TEST(network_socket, OpenAndCloseKeepTheOpenSocketCount) {
  int before = zarn_network_socket::total_open_socket_count;
  zarn_network_socket s;
  EXPECT_EQ(-1, s.descriptor);
  ASSERT_EQ(1, s.open(AF_INET, SOCK_STREAM, 0));
  EXPECT_GE(s.descriptor, 0);
  EXPECT_EQ(before + 1, zarn_network_socket::total_open_socket_count);
  s.close();
  EXPECT_EQ(-1, s.descriptor);
  EXPECT_EQ(before, zarn_network_socket::total_open_socket_count);
  s.close();  // closing a closed socket changes nothing
  EXPECT_EQ(before, zarn_network_socket::total_open_socket_count);

  zarn_network_socket bad;
  EXPECT_EQ(0, bad.open(-5, SOCK_STREAM, 0));
  EXPECT_EQ(-1, bad.descriptor);
  EXPECT_EQ(before, zarn_network_socket::total_open_socket_count);
}

TEST(network_socket, ConnectAcceptReadWriteAndPeerClose) {
  listener l;
  ASSERT_GT(l.port, 0);
  int before = zarn_network_socket::total_open_socket_count;
  zarn_network_socket client, server;
  ASSERT_TRUE(connected_pair(l, &client, &server));
  EXPECT_EQ(before + 2, zarn_network_socket::total_open_socket_count);

  EXPECT_EQ(5, client.write("hello", 5));
  char buffer[16] = {};
  EXPECT_EQ(5, server.read(buffer, sizeof buffer));
  EXPECT_STREQ("hello", buffer);

  // Nothing to read on a non-blocking socket: "would block", a retry code.
  ASSERT_EQ(1, server.set_nonblocking());
  EXPECT_EQ(-30, server.read(buffer, sizeof buffer));

  client.shutdown();
  ASSERT_EQ(1, server.set_blocking());
  EXPECT_EQ(0, server.read(buffer, sizeof buffer));  // clean close is 0, not an error code
  client.close();
  server.close();
  EXPECT_EQ(before, zarn_network_socket::total_open_socket_count);
}

TEST(network_socket, WritingToAClosedPeerGivesBrokenPipeWithoutEndingTheProcess) {
  signal(SIGPIPE, SIG_IGN);  // as the launcher does from start-up on
  listener l;
  zarn_network_socket client, server;
  ASSERT_TRUE(connected_pair(l, &client, &server));
  server.close();
  int result = 0;
  for (int i = 0; i < 50 && result >= 0; i++) {
    result = client.write("x", 1);
    if (result >= 0) usleep(10000);
  }
  // The first failure may still report the peer's reset; after that the pipe is broken.
  EXPECT_TRUE(result == -21 || result == -20) << result;
  EXPECT_EQ(-20, client.write("x", 1));
  client.close();
}

TEST(network_socket, ConnectToAClosedPortIsRefused) {
  int port;
  {
    listener l;
    port = l.port;
  }
  zarn_network_socket s;
  ASSERT_EQ(1, s.open(AF_INET, SOCK_STREAM, 0));
  struct sockaddr_in a = loopback(port);
  EXPECT_EQ(-40, s.connect(reinterpret_cast<sockaddr *>(&a), sizeof a));
  s.close();
}

TEST(network_socket, ListenQueuesThreeWhateverTheArgument) {
  listener l(50);
  ASSERT_GT(l.port, 0);
  zarn_network_socket clients[8];
  fd_set writable;
  FD_ZERO(&writable);
  int highest = 0;
  for (auto &c : clients) {
    ASSERT_EQ(1, c.open(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(1, c.set_nonblocking());
    struct sockaddr_in a = loopback(l.port);
    int r = c.connect(reinterpret_cast<sockaddr *>(&a), sizeof a);
    EXPECT_TRUE(r == 0 || r == -31) << r;
  }
  usleep(200000);
  for (auto &c : clients) {
    FD_SET(c.descriptor, &writable);
    if (c.descriptor > highest) highest = c.descriptor;
  }
  struct timeval poll = {0, 0};
  // Linux holds backlog + 1 completed connections; the rest wait for a SYN retry.
  EXPECT_EQ(4, zarn_network_socket::select(highest + 1, nullptr, &writable, nullptr, &poll));
  for (auto &c : clients) c.close();
}

TEST(network_socket, SelectTimesOutAndReportsBadDescriptors) {
  listener l;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(l.socket.descriptor, &readable);
  struct timeval poll = {0, 1000};
  EXPECT_EQ(0, zarn_network_socket::select(l.socket.descriptor + 1, &readable, nullptr, nullptr, &poll));

  zarn_network_socket s;
  ASSERT_EQ(1, s.open(AF_INET, SOCK_STREAM, 0));
  int stale = s.descriptor;
  s.close();
  FD_ZERO(&readable);
  FD_SET(stale, &readable);
  poll = {0, 0};
  EXPECT_EQ(-11, zarn_network_socket::select(stale + 1, &readable, nullptr, nullptr, &poll));
}

TEST(network_socket, BindingAPortInUseFails) {
  listener l;
  zarn_network_socket s;
  ASSERT_EQ(1, s.open(AF_INET, SOCK_STREAM, 0));
  struct sockaddr_in a = loopback(l.port);
  EXPECT_EQ(0, s.bind_port(reinterpret_cast<sockaddr *>(&a), sizeof a));
  s.close();
}

TEST(network_socket, ModeChangesSetTheFlagsAndReportFailures) {
  zarn_network_socket s;
  ASSERT_EQ(1, s.open(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(1, s.set_nonblocking());
  EXPECT_TRUE(fcntl(s.descriptor, F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(1, s.set_blocking());
  EXPECT_FALSE(fcntl(s.descriptor, F_GETFL) & O_NONBLOCK);
  ASSERT_EQ(1, s.set_reuse_port_mode());
  int value = 0;
  socklen_t length = sizeof value;
  getsockopt(s.descriptor, SOL_SOCKET, SO_REUSEADDR, &value, &length);
  EXPECT_EQ(1, value);
  s.close();

  report_capture cap(1);
  EXPECT_EQ(0, s.set_blocking());
  EXPECT_EQ(0, s.set_nonblocking());
  EXPECT_EQ(0, s.set_reuse_port_mode());
  EXPECT_TRUE(cap.has_line("Error in zarn_network_socket::set_blocking(), setting blocking mode failed."));
  EXPECT_TRUE(cap.has_line("Error in zarn_network_socket::set_nonblocking(), setting nonblocking mode failed."));
}

TEST(network_socket, AcceptWithoutAListenerGivesTheCodeAndLeavesTheTargetAlone) {
  zarn_network_socket s, target;
  ASSERT_EQ(1, s.open(AF_INET, SOCK_STREAM, 0));
  int before = zarn_network_socket::total_open_socket_count;
  struct sockaddr_in a;
  socklen_t length = sizeof a;
  EXPECT_EQ(-11, s.accept(&target, reinterpret_cast<sockaddr *>(&a), &length));  // EINVAL: not listening
  EXPECT_EQ(-1, target.descriptor);
  EXPECT_EQ(before, zarn_network_socket::total_open_socket_count);
  s.close();
}

}  // namespace
