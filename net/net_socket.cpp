#include "net/net_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "platform/debug_log.h"

int zarn_network_socket::total_open_socket_count = 0;

long long zarn_monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int zarn_connect_outcome(int descriptor) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return zarn_network_socket::get_error_value();
  if (error == 0) return 0;
  errno = error;
  return zarn_network_socket::get_error_value();
}

// POSIX sockets need no startup, so the body is empty. zarn_dns_blocking_lookup calls it before it
// uses the resolver.
void zarn_network_socket::check_socket_stack_startup() {}

// Overwrites descriptor, so close a socket the object still holds first, or its descriptor is lost
// and stays counted.
int zarn_network_socket::open(int family, int type, int protocol) {
  descriptor = ::socket(family, type, protocol);
  if (descriptor < 0) {
    descriptor = -1;
    return 0;
  }
  total_open_socket_count++;
  return 1;
}

// Success is 0 here, not 1. On a nonblocking socket the usual first result is
// zarn_net_error_in_progress, which means the connection is still being made.
int zarn_network_socket::connect(const struct sockaddr *address, socklen_t length) {
  int result = ::connect(descriptor, address, length);
  if (result < 0) return get_error_value();
  return result;
}

int zarn_network_socket::bind_port(const struct sockaddr *address, socklen_t length) {
  return ::bind(descriptor, address, length) == 0 ? 1 : 0;
}

// The backlog is 3 whatever the caller passes.
int zarn_network_socket::listen(int) { return ::listen(descriptor, 3) == 0 ? 1 : 0; }

// On success incoming takes over the new descriptor and must close it later; it should hold no
// socket before the call. On failure incoming is left untouched.
int zarn_network_socket::accept(zarn_network_socket *incoming, struct sockaddr *address, socklen_t *length) {
  int fd = ::accept(descriptor, address, length);
  if (fd < 0) return get_error_value();
  incoming->descriptor = fd;
  total_open_socket_count++;
  return 1;
}

// Works on the caller's sets and does not use descriptor. The system call overwrites the sets, so
// they must be filled again before each call. 0 means the timeout passed.
int zarn_network_socket::select(int highest_plus_one, fd_set *read_set, fd_set *write_set, fd_set *exception_set,
                                struct timeval *timeout) {
  int result = ::select(highest_plus_one, read_set, write_set, exception_set, timeout);
  if (result < 0) return get_error_value();
  return result;
}

// On a stream socket, 0 for a nonzero maximum means the peer has ended its side. No data on a
// nonblocking socket is zarn_net_error_would_block instead.
int zarn_network_socket::read(void *buffer, int maximum) {
  ssize_t result = ::read(descriptor, buffer, maximum);
  if (result < 0) return get_error_value();
  return (int)result;
}

// May accept fewer bytes than count, so the caller has to send the rest itself.
int zarn_network_socket::write(const void *data, int count) {
  ssize_t result = ::write(descriptor, data, count);
  if (result < 0) return get_error_value();
  return (int)result;
}

// Ends traffic in both directions but keeps the descriptor open and counted; close is still
// needed.
void zarn_network_socket::shutdown() {
  if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

void zarn_network_socket::close() {
  // Makes a second close harmless: the count is not lowered twice, and a number the system may
  // have reused is not closed.
  if (descriptor < 0) return;
  ::close(descriptor);
  total_open_socket_count--;
  descriptor = -1;
}

// The option set is SO_REUSEADDR. Call it before bind_port, since it affects how the address is
// bound.
int zarn_network_socket::set_reuse_port_mode() {
  int on = 1;
  return setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 1 : 0;
}

namespace {
int change_flags(int descriptor, bool nonblocking) {
  // The current flags are read first so that only O_NONBLOCK changes and the others survive.
  int flags = fcntl(descriptor, F_GETFL, 0);
  if (flags < 0) return 0;
  flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(descriptor, F_SETFL, flags) == 0 ? 1 : 0;
}
}  // namespace

int zarn_network_socket::set_blocking() {
  if (change_flags(descriptor, false)) return 1;
  library_code_notify("Error in zarn_network_socket::set_blocking(), setting blocking mode failed.", report_warning,
                      report_from_socket);
  return 0;
}

int zarn_network_socket::set_nonblocking() {
  if (change_flags(descriptor, true)) return 1;
  library_code_notify("Error in zarn_network_socket::set_nonblocking(), setting nonblocking mode failed.",
                      report_warning, report_from_socket);
  return 0;
}

// Reads errno, so it must run directly after the failed call, before anything else can change it.
// Related causes share a code: ECONNABORTED and ECONNRESET both give zarn_net_error_reset.
int zarn_network_socket::get_error_value() {
  switch (errno) {
    case 0: return zarn_net_error_none;
    case EBADF: case EINVAL: case ENOTSOCK: return zarn_net_error_bad_argument;
    case EFAULT: return zarn_net_error_fault;
    case ENFILE: case EMFILE: return zarn_net_error_out_of_descriptors;
    case ENOMEM: case ENOBUFS: return zarn_net_error_no_memory;
    case EMSGSIZE: return zarn_net_error_too_big;
    case EADDRINUSE: return zarn_net_error_address_in_use;
    case EPIPE: case ESHUTDOWN: return zarn_net_error_broken_pipe;
    case ECONNABORTED: case ECONNRESET: return zarn_net_error_reset;
    case EHOSTDOWN: return zarn_net_error_host_down;
    case EHOSTUNREACH: return zarn_net_error_host_unreachable;
    case ENETDOWN: return zarn_net_error_network_down;
    case ENETUNREACH: return zarn_net_error_network_unreachable;
    case ENETRESET: return zarn_net_error_network_reset;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // Where EWOULDBLOCK has the same value as EAGAIN, a second case label would not compile, hence
    // the condition above.
    case EAGAIN: return zarn_net_error_would_block;
    case EINPROGRESS: return zarn_net_error_in_progress;
    case EINTR: return zarn_net_error_interrupted;
    case ECONNREFUSED: return zarn_net_error_refused;
    case ETIMEDOUT: return zarn_net_error_timeout;
    case EALREADY: return zarn_net_error_already;
    case EISCONN: return zarn_net_error_is_connected;
    case ENOTCONN: return zarn_net_error_not_connected;
    default: return zarn_net_error_unknown;
  }
}

const char *zarn_network_socket::get_error_code_string(int code) {
  // Indexed by code + 44, covering -44 .. -2; gaps are unassigned codes.
  static const char *const messages[43] = {
      "is not connected",            // -44
      "already is connected",        // -43
      "already done",                // -42
      "timeout",                     // -41
      "connection refused",          // -40
      "unknown error", "unknown error", "unknown error", "unknown error", "unknown error",
      "unknown error", "unknown error",  // -39 .. -33
      "interrupted",                 // -32
      "in progress",                 // -31
      "would block",                 // -30
      "unknown error", "unknown error", "unknown error",  // -29 .. -27
      "network was reset",           // -26
      "network unreachable",         // -25
      "network down",                // -24
      "remote host unreachable",     // -23
      "remote host down",            // -22
      "connection aborted/reset",    // -21
      "broken network pipe",         // -20
      "unknown error", "unknown error", "unknown error",  // -19 .. -17
      "address in use",              // -16
      "data too big for operation",  // -15
      "oom or buffer space",         // -14
      "out of file descriptors",     // -13
      "address/segmentation fault",  // -12
      "bad function argument",       // -11
      "network socket subsystem uninitialized",  // -10
      "unknown error", "unknown error", "unknown error", "unknown error", "unknown error",
      "unknown error", "unknown error",  // -9 .. -3
      "no error",                    // -2
  };
  // Keeps the index within 0 to 42. For example, -30 gives index 14, "would block", while 0 and
  // positive values get the general text.
  if (code < -44 || code > -2) return "unknown error";
  return messages[code + 44];
}

// True for results that do not mean the connection is broken, so the same operation may be tried
// again later. zarn_net_error_none counts too, for a failure with errno 0.
int zarn_network_socket::is_generic_retry_error_code(int code) {
  return code == zarn_net_error_interrupted || code == zarn_net_error_in_progress ||
         code == zarn_net_error_would_block || code == zarn_net_error_none;
}
