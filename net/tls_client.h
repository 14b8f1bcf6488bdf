// The client side of one TLS connection over a connected socket, as
// zarn_tcp_socket (net/tcp_socket.h) drives it: setting up the TLS object
// (the peer's certificate checked against the trust store and the expected
// name or address, the process's cipher list, a session offered for
// resumption), one handshake step, reads and writes with their meaning for
// the connection, and the copy of a session worth keeping. Free functions
// over OpenSSL's SSL object: the caller owns the object and the socket, and
// closes the connection when a call says it is over. The TLS context comes
// from net/tls_settings.h. Threads: as the owning connection.
#pragma once

#include <stddef.h>

#include <openssl/types.h>

// Prepares ssl, just made from global_ssl_context, for a client handshake on
// descriptor. peer_host (or null) is the name or IPv4/IPv6 address the
// certificate must carry; a name is also sent as SNI. offer (or null) is the
// session offered for resumption. Null when ready; otherwise the report text
// of the step that failed (reporting it is the caller's).
const char *zarn_tls_client_setup(SSL *ssl, int descriptor, const char *peer_host, struct ssl_session_st *offer);

// One handshake attempt: 1 done, 0 try again once the socket is ready (see
// SSL_want_write), -1 failed (reported; certificate_failure then holds why
// the certificate was refused, as OpenSSL words it, or stays as it was).
int zarn_tls_handshake_step(SSL *ssl, char *certificate_failure, size_t size);

// One read of application bytes: the count (> 0); 0 nothing now; -1 the
// connection is over, *error then 0 for a clean close by the peer (a close
// notification, or an end without one) or the portable code of a reset
// (reported).
int zarn_tls_read(SSL *ssl, void *buffer, int maximum, int *error);
// One write: bytes written (> 0); 0 nothing now; -1 over, *error 0 after
// the peer's close notification, else the reset code (both reported).
int zarn_tls_write(SSL *ssl, const void *data, int count, int *error);
// 1 when application bytes wait to be read (checked without taking them); a
// record without application data (a session ticket) is consumed.
int zarn_tls_peek_byte(SSL *ssl);

// A copy of the connection's session when it can be resumed, else null; the
// caller frees it with SSL_SESSION_free. A copy, because freeing a TLS
// object that sent no close notification marks its own session as not
// resumable, and connections here end without one.
struct ssl_session_st *zarn_tls_resumable_session(SSL *ssl);

// Reports the oldest TLS library error text as "%s - err code %d.".
void zarn_tls_notify_error(int code);
