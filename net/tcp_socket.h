// One outgoing TCP connection, optionally over TLS (made from
// global_ssl_context). It connects to an IPv4 address itself, or takes a
// socket that the connector (net/connector.h) connected to any address, IPv6
// included. Usable without blocking (start, poll, read/write what is possible
// now) or with blocking calls bounded in milliseconds. The object owns its
// socket, its TLS object and the TLS session it keeps for resumption; the last
// failure of each direction is kept as a portable error code
// (net/net_socket.h). This file holds the connection's states and its
// socket; the TLS steps themselves (set-up, handshake, reads and writes over
// TLS) are in net/tls_client.h.
#pragma once

#include <netinet/in.h>
#include <openssl/types.h>

#include "net/net_socket.h"

class zarn_tcp_socket {
 public:
  // States are single bits so that callers can test them with a mask.
  enum { state_unconnected = 1, state_connecting = 2, state_handshaking = 4, state_connected = 8 };

  zarn_tcp_socket();
  ~zarn_tcp_socket();
  zarn_tcp_socket(const zarn_tcp_socket &) = delete;
  zarn_tcp_socket &operator=(const zarn_tcp_socket &) = delete;

  // TLS can be switched only while unconnected: 1 when now on/off, else 0.
  int enable_ssl();
  int disable_ssl();
  // Expected name of the TLS peer: sent as SNI and matched against its
  // certificate. An IPv4 or IPv6 address (IPv6 without brackets) is matched
  // against the certificate's IP address entries instead and sent without
  // SNI (SNI carries names only).
  // Null or empty clears it. Returns 1.
  int set_peer_host_name(const char *host);

  // 1 connected; 0 still connecting/handshaking (or no TLS object could be
  // made); negative: failed (the error code, or -1 when called in a wrong state).
  int start_nonblocking_connect(const struct sockaddr_in *address, int port);
  // 1 connected; 0 not yet; -1 failed.
  int retry_nonblocking_connect();
  // Waits up to time_limit_ms for the TCP connect and, with TLS, as long
  // again for the handshake (negative: no limit). 1 connected; -1 failed (a
  // limit that passed leaves last_write_error -41 and the socket closed); 0
  // only when no TLS object could be made.
  int blocking_connect(const struct sockaddr_in *address, int port, int time_limit_ms);
  // The state after one poll of a pending TCP connect.
  int get_connection_status();

  // Bytes read (> 0); 0 nothing now (or the time limit passed); -1 the
  // connection is over (last_read_error 0 for a clean close by the peer).
  int nonblocking_read(void *buffer, int maximum);
  int blocking_read(void *buffer, int maximum, int time_limit_ms);
  // Bytes written (possibly fewer than given); 0 nothing now; -1 over.
  int nonblocking_write(const void *data, int count);
  int blocking_write(const void *data, int count, int time_limit_ms);

  // Takes a socket already connected to address (the connector's result) and
  // owns it from now on: plain TCP, state connected, TLS off whatever
  // enable_ssl said. 1 done; -1 when the object was not unconnected or the
  // descriptor is negative (the descriptor is then closed).
  int adopt_connected_socket(int descriptor, const struct sockaddr *address, socklen_t length);
  // Runs the TLS handshake on the connected plain connection (after
  // adopt_connected_socket, or after a proxy's CONNECT answer), bounded by
  // time_limit_ms as a blocking connect's handshake. 1 connected over TLS;
  // -1 failed (closed; certificate_failure says why when the certificate
  // was refused).
  int start_tls(int time_limit_ms);

  // TLS session resumption, for an owner that connects to one server again
  // and again (net/server_connection.h): when on, every handshake offers the
  // session that the previous handshake on this object got, and the session
  // of each connection is kept when the next one starts. Off by default, so
  // that an object pointed at another server never offers it a session.
  void set_session_resumption(int on);
  // 1 when the last handshake resumed a session.
  int session_was_reused() const;

  // 1 when the peer has sent application bytes that nobody has read yet
  // (checked without waiting and without taking them); 0 otherwise, also
  // when the peer has closed (the next read or write tells that).
  int has_unread_bytes();

  // Back to unconnected with the socket closed; no TLS close notification.
  void disconnect_close();

  // The TLS step after the TCP connect: 1 done, 0 try again later, -1
  // failed. Without blocking it makes one handshake attempt; blocking, it
  // waits for the handshake up to time_limit_ms (negative: no limit), since a
  // server that accepts and never answers would otherwise hold it for ever.
  int ssl_try_connect(int blocking, int time_limit_ms = -1);
  // One handshake attempt: 1 done, 0 try again later, -1 failed.
  int ssl_retry_connect();
  // Reports the oldest TLS library error text as "%s - err code %d.".
  void notify_ssl_error(int code);

  SSL *ssl;
  int ssl_enabled;
  zarn_network_socket socket;
  struct sockaddr_in remote_address;  // IPv4 connects (start_nonblocking_connect)
  // The peer of the current or last connection, any family.
  struct sockaddr_storage peer_address;
  socklen_t peer_address_length;
  int state;
  int last_read_error;
  int last_write_error;
  char *peer_host_name;  // heap copy, or null
  // Why the peer's certificate was refused in the last handshake, as OpenSSL
  // words it ("certificate has expired", "hostname mismatch"); empty when
  // the last handshake did not fail on the certificate.
  char certificate_failure[128];

 private:
  void end_connection();
  // Keeps the session of the TLS object about to be replaced, when resumable.
  void keep_session();
  int resume_sessions;
  struct ssl_session_st *resume_session;  // owned reference (an SSL_SESSION), or null
  // Handshake attempts with waits for the socket in between, until done,
  // failed or time_limit_ms passed (negative: no limit).
  int wait_for_handshake(int time_limit_ms);
};
