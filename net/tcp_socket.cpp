/*
 * Runs one TCP connection through its states: unconnected, connecting, handshaking when TLS is on,
 * and connected. The connect calls open the socket, wait until it is writable, ask how the connect
 * ended and hand over to ssl_try_connect, which marks a plain connection as connected or starts
 * the handshake. Reads and writes use TLS whenever ssl is set, whatever ssl_enabled says. Closing
 * a connection leaves the TLS object in place, so that the next connection can still take its
 * session for resumption.
 */
#include "net/tcp_socket.h"

#include <errno.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <string.h>

#include "net/tls_client.h"
#include "net/tls_settings.h"
#include "platform/debug_log.h"
#include "util/buffer.h"

namespace {

// One poll on a single descriptor (select's fd_set cannot hold descriptors
// from 1024 up). ready and exceptional follow select's meaning: ready also
// when an error or hang-up is pending (the next read or write reports it),
// exceptional for urgent data. A negative limit waits without end. Returns the
// ready count (0: the limit passed) or a portable error code.
int wait_on(int descriptor, bool for_read, int time_limit_ms, bool *ready, bool *exceptional) {
  const short wanted = for_read ? POLLIN : POLLOUT;
  pollfd entry{descriptor, static_cast<short>(wanted | POLLPRI), 0};
  int result = poll(&entry, 1, time_limit_ms < 0 ? -1 : time_limit_ms);
  // poll counts a bad descriptor as a ready one and reports it only in revents. Turning it into
  // EBADF makes it an error like the others, instead of a result with neither flag set.
  if (result > 0 && (entry.revents & POLLNVAL)) {
    errno = EBADF;
    result = -1;
  }
  if (result < 0) result = zarn_network_socket::get_error_value();
  *ready = result > 0 && (entry.revents & (wanted | POLLERR | POLLHUP));
  *exceptional = result > 0 && (entry.revents & POLLPRI);
  return result;
}
}  // namespace

zarn_tcp_socket::zarn_tcp_socket()
    : ssl(nullptr),
      ssl_enabled(0),
      peer_address_length(0),
      state(state_unconnected),
      last_read_error(0),
      last_write_error(0),
      peer_host_name(nullptr),
      resume_sessions(0),
      resume_session(nullptr) {
  memset(&remote_address, 0, sizeof remote_address);
  memset(&peer_address, 0, sizeof peer_address);
  certificate_failure[0] = 0;
}

zarn_tcp_socket::~zarn_tcp_socket() {
  if (socket.descriptor >= 0) {
    library_code_notify("Error in ~zarn_tcp_socket(), socket not closed.", report_warning, report_from_socket);
    socket.close();
  }
  // Both OpenSSL free calls accept null, so an object that never used TLS needs no test here.
  SSL_free(ssl);
  SSL_SESSION_free(resume_session);
  zarn_string_free(&peer_host_name);
}

// Leaves ssl, certificate_failure and the last error codes alone, so the caller can still read why
// the connection ended and keep_session can still use the TLS object.
void zarn_tcp_socket::end_connection() {
  state = state_unconnected;
  socket.close();
}

int zarn_tcp_socket::enable_ssl() {
  if (state != state_unconnected) {
    library_code_notify("Error in zarn_tcp_socket::enable_ssl(), socket not in unconnected state.", report_warning, report_from_socket);
    return 0;
  }
  if (ssl_enabled)
    library_code_notify("Error in zarn_server_socket_writeable::make_ssl_capable(), socket already SSL enabled.", report_warning,
                        report_from_socket);
  // Only the wish is noted here. The TLS object is made in ssl_try_connect, once the TCP
  // connection stands.
  ssl_enabled = 1;
  return 1;
}

int zarn_tcp_socket::disable_ssl() {
  if (state != state_unconnected) {
    library_code_notify("Error in zarn_tcp_socket::disable_ssl(), socket not in unconnected state.", report_warning, report_from_socket);
    return 0;
  }
  ssl_enabled = 0;
  // Reads and writes look at ssl and not at ssl_enabled, so a TLS object left over here would draw
  // the next plain connection into TLS.
  SSL_free(ssl);
  ssl = nullptr;
  return 1;
}

int zarn_tcp_socket::set_peer_host_name(const char *host) {
  // The old copy is freed before host is read, so host must not point to peer_host_name itself.
  zarn_string_free(&peer_host_name);
  if (host && *host) peer_host_name = zarn_string_dup(host);
  return 1;
}

int zarn_tcp_socket::start_nonblocking_connect(const struct sockaddr_in *address, int port) {
  // One mask covers both pending states; a second start would otherwise replace the socket of a
  // connect still under way.
  if (state & (state_connecting | state_handshaking)) {
    last_write_error = zarn_net_error_in_progress;
    return -1;
  }
  if (state == state_connected) {
    last_write_error = zarn_net_error_is_connected;
    return -1;
  }
  if (!address) {
    last_write_error = zarn_net_error_bad_argument;
    return -1;
  }
  if (socket.descriptor >= 0) {
    library_code_notify("Error in zarn_tcp_socket::start_nonblocking_connect(), socket not closed.", report_warning, report_from_socket);
    socket.close();
  }
  if (!socket.open(AF_INET, SOCK_STREAM, 0)) {
    library_code_notify("Error in zarn_tcp_socket::start_nonblocking_connect(), unable to create new socket?", report_allocation,
                        report_from_socket);
    last_write_error = zarn_net_error_out_of_descriptors;
    return -1;
  }
  state = state_connecting;
  remote_address = *address;
  remote_address.sin_family = AF_INET;
  // The port inside the given address is ignored. The argument is in host byte order, and htons
  // puts it into network order.
  remote_address.sin_port = htons((uint16_t)port);
  memset(&peer_address, 0, sizeof peer_address);
  memcpy(&peer_address, &remote_address, sizeof remote_address);
  peer_address_length = sizeof remote_address;
  // Has to come before connect, which would otherwise block until the peer answers.
  socket.set_nonblocking();
  int result = socket.connect(reinterpret_cast<const struct sockaddr *>(&remote_address), sizeof remote_address);
  // The connect can complete at once. With TLS on, the result may then still be 0, with the state
  // at handshaking.
  if (result == 0 || result == zarn_net_error_is_connected) {
    last_write_error = 0;
    return ssl_try_connect(0);
  }
  last_write_error = result;
  // The attempt is still running: the state stays at connecting, and retry_nonblocking_connect
  // carries on from there.
  if (zarn_network_socket::is_generic_retry_error_code(result) || result == zarn_net_error_already) return 0;
  end_connection();
  return result;
}

int zarn_tcp_socket::retry_nonblocking_connect() {
  if (state == state_connected) {
    last_write_error = zarn_net_error_is_connected;
    return -1;
  }
  if (state == state_handshaking) return ssl_retry_connect();
  if (state != state_connecting) {
    last_write_error = zarn_net_error_not_connected;
    return -1;
  }
  bool writable, exceptional;
  // A limit of 0 makes this a check that returns at once, so callers can repeat it from their own
  // loop.
  int result = wait_on(socket.descriptor, false, 0, &writable, &exceptional);
  if (result < 0) {
    last_write_error = result;
    if (zarn_network_socket::is_generic_retry_error_code(result)) return 0;
    end_connection();
    return -1;
  }
  if (result == 0) return 0;
  if (exceptional) {
    last_write_error = zarn_net_error_reset;
    end_connection();
    return -1;
  }
  if (!writable) return 0;
  // Writable only means that the connect has ended, since a failed one makes the socket writable
  // too. The outcome has to be asked for separately.
  int pending = zarn_connect_outcome(socket.descriptor);
  if (pending == 0) return ssl_try_connect(0);
  last_write_error = pending;
  end_connection();
  return -1;
}

int zarn_tcp_socket::get_connection_status() {
  // Only a pending TCP connect is moved on here. Once the state is handshaking, the caller has to
  // go on with retry_nonblocking_connect.
  if (state == state_connecting) retry_nonblocking_connect();
  return state;
}

int zarn_tcp_socket::blocking_connect(const struct sockaddr_in *address, int port, int time_limit_ms) {
  int started = start_nonblocking_connect(address, port);
  if (started == 1) return 1;
  if (started < 0) return -1;
  // A connect that completed at once may already be in its handshake: finish
  // that within the limit instead of waiting for the TCP connect again.
  if (state == state_handshaking) return wait_for_handshake(time_limit_ms);
  bool writable, exceptional;
  int result = wait_on(socket.descriptor, false, time_limit_ms, &writable, &exceptional);
  if (result < 0) {
    last_write_error = result;
    if (zarn_network_socket::is_generic_retry_error_code(result)) return ssl_try_connect(1, time_limit_ms);
  } else if (result == 0) {
    last_write_error = zarn_net_error_timeout;
  } else if (exceptional || !writable) {
    last_write_error = zarn_net_error_reset;
  } else {
    int pending = zarn_connect_outcome(socket.descriptor);
    if (pending == 0) return ssl_try_connect(1, time_limit_ms);
    last_write_error = pending;
  }
  end_connection();
  return -1;
}

int zarn_tcp_socket::ssl_try_connect(int blocking, int time_limit_ms) {
  if (!ssl_enabled) {
    state = state_connected;
    return 1;
  }
  const char *failure = nullptr;
  certificate_failure[0] = 0;
  // The handshake may start only from connecting, which is why start_tls sets that state on an
  // open connection before it calls this.
  if (state != state_connecting) {
    failure = "Error in zarn_tcp_socket::ssl_try_connect(), socket not in connecting state.";
  } else {
    // Must come before SSL_free, because the session is taken from the old TLS object, and before
    // the set-up below, which offers it to the server.
    keep_session();
    SSL_free(ssl);
    ssl = SSL_new(global_ssl_context);
    if (!ssl) {
      library_code_notify(
          "Unable to allocate SSL struct in zarn_tcp_socket::ssl_try_connect(), did you run zarn_ssl_startup()?", report_warning,
          report_from_socket);
      notify_ssl_error(0);
      return 0;
    }
    failure = zarn_tls_client_setup(ssl, socket.descriptor, peer_host_name, resume_sessions ? resume_session : nullptr);
  }
  if (failure) {
    library_code_notify(failure, report_warning, report_from_socket);
    end_connection();
    last_write_error = zarn_net_error_reset;
    return -1;
  }
  // Set before the first attempt, because a handshake that completes at once moves the state on to
  // connected.
  state = state_handshaking;
  return blocking ? wait_for_handshake(time_limit_ms) : ssl_retry_connect();
}

int zarn_tcp_socket::wait_for_handshake(int time_limit_ms) {
  // The deadline is fixed once, so all rounds share one limit: with 5000 ms, waits of 2000 and
  // 1500 leave 1500 for the next. It has no meaning for a negative limit, where the loop does not
  // look at it.
  const long long deadline = zarn_monotonic_ms() + time_limit_ms;
  for (;;) {
    int result = ssl_retry_connect();
    if (result != 0) return result;
    int wait_ms = -1;
    if (time_limit_ms >= 0) {
      const long long left = deadline - zarn_monotonic_ms();
      // The test follows an attempt, so even a limit of 0 gets one try, and data that arrives
      // during the last wait is still used.
      if (left <= 0) break;
      wait_ms = static_cast<int>(left);
    }
    bool ready, exceptional;
    // A handshake step may need to read or to write, and the TLS object knows which. Waiting for
    // writability while it needs input would return at once each time and keep the loop spinning.
    int waited = wait_on(socket.descriptor, !SSL_want_write(ssl), wait_ms, &ready, &exceptional);
    // A wait that ran out or met a retryable error is not a failure here: the loop makes another
    // attempt, and the deadline ends it.
    if ((waited < 0 && !zarn_network_socket::is_generic_retry_error_code(waited)) || exceptional) {
      last_write_error = waited < 0 ? waited : zarn_net_error_reset;
      end_connection();
      return -1;
    }
  }
  // Given up like a connect that got no answer: closed, so it can connect again.
  Buffer message;
  buffer_append_format(&message, "Warning in zarn_tcp_socket::ssl_try_connect(), TLS handshake not done within %d ms.",
                       time_limit_ms);
  library_code_notify(message.text(), report_protocol_alert, report_from_socket);
  last_write_error = zarn_net_error_timeout;
  end_connection();
  return -1;
}

int zarn_tcp_socket::ssl_retry_connect() {
  if (!ssl) {
    library_code_notify("Error in zarn_tcp_socket::ssl_retry_connect(), NULL ssl context?", report_warning, report_from_socket);
    last_write_error = zarn_net_error_reset;
    return -1;
  }
  // Also fills certificate_failure, which ssl_try_connect emptied before this handshake began.
  const int result = zarn_tls_handshake_step(ssl, certificate_failure, sizeof certificate_failure);
  if (result == 1) state = state_connected;
  if (result < 0) last_write_error = zarn_net_error_reset;
  return result;
}

void zarn_tcp_socket::notify_ssl_error(int code) { zarn_tls_notify_error(code); }

int zarn_tcp_socket::nonblocking_read(void *buffer, int maximum) {
  if (state != state_connected) {
    last_read_error = zarn_net_error_not_connected;
    return -1;
  }
  // Without this test a read of 0 bytes would return 0 from the socket and be taken below for a
  // close by the peer.
  if (!buffer || maximum < 1) return 0;
  if (ssl) {
    const int result = zarn_tls_read(ssl, buffer, maximum, &last_read_error);
    if (result < 0) end_connection();
    return result;
  }
  int result = socket.read(buffer, maximum);
  if (result > 0) return result;
  last_read_error = result;
  // A result of 0 is the peer's close. It does not pass this test and goes on to end the
  // connection, with last_read_error at 0 to mark the close as clean.
  if (result < 0 && zarn_network_socket::is_generic_retry_error_code(result)) return 0;
  end_connection();
  return -1;
}

int zarn_tcp_socket::blocking_read(void *buffer, int maximum, int time_limit_ms) {
  if (state != state_connected) {
    last_read_error = zarn_net_error_not_connected;
    return -1;
  }
  if (!buffer || maximum < 1) return 0;
  // The TLS layer may already hold decrypted data that the socket no longer signals.
  if (ssl) {
    // A result of 0 means that TLS has nothing to hand out yet, so only then is it right to wait
    // for the socket.
    int result = nonblocking_read(buffer, maximum);
    if (result != 0) return result;
  }
  bool readable, exceptional;
  int result = wait_on(socket.descriptor, true, time_limit_ms, &readable, &exceptional);
  if (result == 0) return 0;
  if (result < 0) {
    // A wait cut short by a retryable error returns 0 before the limit has passed, so a caller
    // with a deadline must keep its own clock.
    if (zarn_network_socket::is_generic_retry_error_code(result)) return 0;
    last_read_error = result;
  } else if (exceptional) {
    last_read_error = zarn_net_error_reset;
  } else {
    // Over TLS this may still give 0, since the bytes that woke the wait can be just part of a
    // record.
    return readable ? nonblocking_read(buffer, maximum) : 0;
  }
  end_connection();
  return -1;
}

int zarn_tcp_socket::nonblocking_write(const void *data, int count) {
  if (state != state_connected) {
    last_write_error = zarn_net_error_not_connected;
    return -1;
  }
  if (!data || count < 1) return 0;
  if (ssl) {
    const int result = zarn_tls_write(ssl, data, count, &last_write_error);
    if (result < 0) end_connection();
    return result;
  }
  int result = socket.write(data, count);
  // Unlike a read, a write result of 0 does not end the connection. The count may be smaller than
  // asked, and the caller sends the rest.
  if (result >= 0) return result;
  last_write_error = result;
  if (zarn_network_socket::is_generic_retry_error_code(result)) return 0;
  end_connection();
  return -1;
}

int zarn_tcp_socket::blocking_write(const void *data, int count, int time_limit_ms) {
  if (state != state_connected) {
    last_write_error = zarn_net_error_not_connected;
    return -1;
  }
  if (!data || count < 1) return 0;
  bool writable, exceptional;
  // The limit covers only the wait for room to write; the write after it is a single attempt that
  // may take just part of the data.
  int result = wait_on(socket.descriptor, false, time_limit_ms, &writable, &exceptional);
  if (result == 0) return 0;
  if (result < 0) {
    if (zarn_network_socket::is_generic_retry_error_code(result)) return 0;
    last_write_error = result;
  } else if (exceptional) {
    last_write_error = zarn_net_error_reset;
  } else {
    return writable ? nonblocking_write(data, count) : 0;
  }
  end_connection();
  return -1;
}

void zarn_tcp_socket::disconnect_close() { end_connection(); }

int zarn_tcp_socket::has_unread_bytes() {
  if (state != state_connected || socket.descriptor < 0) return 0;
  // Bytes that TLS has already decrypted have left the socket, so the poll below would not show
  // them.
  if (ssl && SSL_pending(ssl) > 0) return 1;
  bool ready = false, exceptional = false;
  if (wait_on(socket.descriptor, true, 0, &ready, &exceptional) <= 0 || !ready) return 0;
  char byte;
  // A socket closed by the peer also polls as ready, but the peek then returns 0 bytes and the
  // answer is 0.
  if (!ssl) return recv(socket.descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  // Ready bytes may be protocol records such as session tickets, so only the TLS layer can tell
  // whether application data is there.
  return zarn_tls_peek_byte(ssl);
}

int zarn_tcp_socket::adopt_connected_socket(int descriptor, const struct sockaddr *address, socklen_t length) {
  if (state != state_unconnected || socket.descriptor >= 0 || descriptor < 0) {
    if (descriptor >= 0) {
      // The descriptor belongs to this object from the call on, also when it is refused. A
      // temporary wrapper closes it, so that the socket member and any connection in it stay
      // untouched.
      zarn_network_socket stray;
      stray.descriptor = descriptor;
      stray.close();
    }
    last_write_error = state == state_unconnected ? zarn_net_error_bad_argument : zarn_net_error_is_connected;
    return -1;
  }
  socket.descriptor = descriptor;
  memset(&peer_address, 0, sizeof peer_address);
  if (address && length > 0) {
    // Cut to the size of the storage, so that a larger length cannot make the copy below run past
    // it.
    peer_address_length = length > sizeof peer_address ? sizeof peer_address : length;
    memcpy(&peer_address, address, peer_address_length);
  }
  socket.set_nonblocking();
  // The TLS object of an earlier connection goes (its session kept): reads
  // and writes go through a TLS object whenever there is one, and the new
  // connection is plain until start_tls gives it one of its own. Through a
  // proxy the CONNECT exchange must reach the proxy in the clear.
  keep_session();
  SSL_free(ssl);
  ssl = nullptr;
  ssl_enabled = 0;
  last_read_error = 0;
  last_write_error = 0;
  state = state_connected;
  return 1;
}

int zarn_tcp_socket::start_tls(int time_limit_ms) {
  if (state != state_connected || ssl_enabled) {
    last_write_error = state == state_connected ? zarn_net_error_is_connected : zarn_net_error_not_connected;
    return -1;
  }
  ssl_enabled = 1;
  // The TCP connection is already up; the state steps back because ssl_try_connect accepts no
  // other.
  state = state_connecting;
  int result = ssl_try_connect(1, time_limit_ms);
  if (result == 1) return 1;
  // A handshake attempt that fails comes back without a change of state, so the connection is
  // ended here. A 0, when no TLS object could be made, also becomes -1.
  end_connection();
  return -1;
}

void zarn_tcp_socket::set_session_resumption(int on) {
  resume_sessions = on;
  if (!on) {
    // Dropping the kept session here means that turning resumption on again later does not offer
    // an old one.
    SSL_SESSION_free(resume_session);
    resume_session = nullptr;
  }
}

int zarn_tcp_socket::session_was_reused() const { return ssl && SSL_session_reused(ssl) ? 1 : 0; }

void zarn_tcp_socket::keep_session() {
  if (!resume_sessions || !ssl) return;
  SSL_SESSION *session = zarn_tls_resumable_session(ssl);
  // With nothing resumable in this TLS object, the session kept from an earlier connection stays
  // on offer.
  if (!session) return;
  // resume_session owns one reference, so the old one is released before the pointer is
  // overwritten.
  SSL_SESSION_free(resume_session);
  resume_session = session;
}
