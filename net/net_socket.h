// Thin owner of one operating-system socket descriptor. Every operation returns
// its normal non-negative result or one of the portable negative error codes
// below; the same codes are stored by the TCP connection. The object never
// closes its descriptor by itself: whoever holds it calls close().
#pragma once

#include <sys/select.h>
#include <sys/socket.h>

// Portable network error codes. Unlisted values in -44..-2 read as "unknown error".
enum {
  zarn_net_error_unknown = -1,
  zarn_net_error_none = -2,
  zarn_net_error_uninitialized = -10,
  zarn_net_error_bad_argument = -11,
  zarn_net_error_fault = -12,
  zarn_net_error_out_of_descriptors = -13,
  zarn_net_error_no_memory = -14,
  zarn_net_error_too_big = -15,
  zarn_net_error_address_in_use = -16,
  zarn_net_error_broken_pipe = -20,
  zarn_net_error_reset = -21,
  zarn_net_error_host_down = -22,
  zarn_net_error_host_unreachable = -23,
  zarn_net_error_network_down = -24,
  zarn_net_error_network_unreachable = -25,
  zarn_net_error_network_reset = -26,
  zarn_net_error_would_block = -30,
  zarn_net_error_in_progress = -31,
  zarn_net_error_interrupted = -32,
  zarn_net_error_refused = -40,
  zarn_net_error_timeout = -41,
  zarn_net_error_already = -42,
  zarn_net_error_is_connected = -43,
  zarn_net_error_not_connected = -44,
};

// Milliseconds on a clock that only moves forward (unlike the time of day),
// for the deadlines of the network waits.
long long zarn_monotonic_ms();

// The outcome of a non-blocking connect once its socket is writable: 0, or
// the portable code of the error the OS recorded for it (writability alone
// also follows a refused connect).
int zarn_connect_outcome(int descriptor);

class zarn_network_socket {
 public:
  zarn_network_socket() : descriptor(-1) {}

  // Sockets currently open through this class (+1 on open/accept, -1 on close).
  static int total_open_socket_count;

  // Nothing to prepare on POSIX; kept so callers need not know that.
  static void check_socket_stack_startup();

  // 1 when a socket was created (descriptor stored), else 0 with descriptor -1.
  int open(int family, int type, int protocol);
  // 0 on success, else the error code.
  int connect(const struct sockaddr *address, socklen_t length);
  // 1 on success, 0 on failure.
  int bind_port(const struct sockaddr *address, socklen_t length);
  // Listens with a backlog of 3 whatever the argument; 1 on success, 0 on failure.
  int listen(int unused);
  // 1 with the new descriptor stored in *incoming, else the error code.
  int accept(zarn_network_socket *incoming, struct sockaddr *address, socklen_t *length);
  // Ready descriptor count (0: timeout), else the error code. Any argument may be null.
  static int select(int highest_plus_one, fd_set *read_set, fd_set *write_set, fd_set *exception_set,
                    struct timeval *timeout);
  // Bytes read (0: the peer closed the stream), else the error code.
  int read(void *buffer, int maximum);
  // Bytes written, else the error code.
  int write(const void *data, int count);
  void shutdown();
  void close();
  int set_reuse_port_mode();
  int set_blocking();
  int set_nonblocking();

  // The code for the calling thread's current errno.
  static int get_error_value();
  static const char *get_error_code_string(int code);
  // 1 for -32, -31, -30 and -2: nothing has happened yet, try again later.
  static int is_generic_retry_error_code(int code);

  int descriptor;  // -1 when no socket is open
};
