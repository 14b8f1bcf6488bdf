#include "net/tls_client.h"

#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>

#include "net/address_list.h"
#include "net/name_lookup.h"
#include "net/net_socket.h"
#include "net/tls_settings.h"
#include "platform/debug_log.h"

namespace {
// Tells the TLS object whom the certificate must name: an IPv4 or IPv6
// address is checked against the IP address entries and gets no SNI, a name
// is sent as SNI and checked against the DNS names. 1 when set.
int expect_peer(SSL *ssl, const char *host) {
  if (zarn_dns_is_string_an_ip_address(host) || zarn_is_ip_literal(host))
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
  return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

bool wants_more(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }
}  // namespace

const char *zarn_tls_client_setup(SSL *ssl, int descriptor, const char *peer_host, SSL_SESSION *offer) {
  // The peer must prove itself against the trust store (and the expected
  // host name when one is set); a failed check fails the handshake.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  // OpenSSL 3 reports a peer that closes without a close notification as an
  // error; earlier versions gave SSL_ERROR_SYSCALL with no errno, which reads
  // treat as a clean close. Keep that meaning.
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (!SSL_set_cipher_list(ssl, global_ssl_cipher_parms))
    return "Error in zarn_tcp_socket::ssl_try_connect(), unable to set cipher list?";
  if (peer_host && !expect_peer(ssl, peer_host))
    return "Error in zarn_tcp_socket::ssl_try_connect(), unable to set peer host name?";
  if (!SSL_set_fd(ssl, descriptor)) return "Error in zarn_tcp_socket::ssl_try_connect(), set_fd failed?";
  // A resumed session skips the certificate check, which is why only an
  // owner that keeps talking to the same server turns resumption on.
  if (offer && !SSL_set_session(ssl, offer))
    return "Error in zarn_tcp_socket::ssl_try_connect(), unable to offer the TLS session?";
  return nullptr;
}

int zarn_tls_handshake_step(SSL *ssl, char *certificate_failure, size_t size) {
  const int result = SSL_connect(ssl);
  if (result > 0) return 1;
  if (result == 0) {
    library_code_notify("Warning in zarn_tcp_socket::ssl_retry_connect(), SSL connect failed due to protocol issue.",
                        report_protocol_alert, report_from_socket);
  } else {
    const int error = SSL_get_error(ssl, result);
    if (wants_more(error)) return 0;
    if (error == SSL_ERROR_ZERO_RETURN) {
      library_code_notify("Controlled ssl close in zarn_tcp_socket::ssl_retry_connect(), bailing.", report_protocol_alert,
                          report_from_socket);
    } else {
      library_code_notify("SSL connect failed in zarn_tcp_socket::ssl_retry_connect().", report_protocol_alert,
                          report_from_socket);
      zarn_tls_notify_error(error);
    }
  }
  const long verify_result = SSL_get_verify_result(ssl);
  if (verify_result != X509_V_OK) snprintf(certificate_failure, size, "%s", X509_verify_cert_error_string(verify_result));
  return -1;
}

int zarn_tls_read(SSL *ssl, void *buffer, int maximum, int *error) {
  errno = 0;
  const int result = SSL_read(ssl, buffer, maximum);
  if (result > 0) return result;
  const int code = SSL_get_error(ssl, result);
  if (wants_more(code)) return 0;
  if (code == SSL_ERROR_ZERO_RETURN ||
      (code == SSL_ERROR_SYSCALL && zarn_network_socket::get_error_value() == zarn_net_error_none)) {
    *error = 0;
  } else {
    library_code_notify("Unexpected ssl close in zarn_tcp_socket::nonblocking_read().", report_note, report_from_socket);
    zarn_tls_notify_error(code);
    *error = zarn_net_error_reset;
  }
  return -1;
}

int zarn_tls_write(SSL *ssl, const void *data, int count, int *error) {
  const int result = SSL_write(ssl, data, count);
  if (result > 0) return result;
  const int code = SSL_get_error(ssl, result);
  if (wants_more(code)) return 0;
  if (code == SSL_ERROR_ZERO_RETURN) {
    *error = 0;
    library_code_notify("Clean SSL shutdown in zarn_tcp_socket::nonblocking_write().", report_note, report_from_socket);
  } else {
    *error = zarn_net_error_reset;
    library_code_notify("Unexpected ssl close in zarn_tcp_socket::nonblocking_write().", report_note, report_from_socket);
  }
  return -1;
}

int zarn_tls_peek_byte(SSL *ssl) {
  char byte;
  ERR_clear_error();
  const int peeked = SSL_peek(ssl, &byte, 1);
  ERR_clear_error();
  return peeked > 0;
}

struct ssl_session_st *zarn_tls_resumable_session(SSL *ssl) {
  SSL_SESSION *current = SSL_get_session(ssl);
  if (!current || !SSL_SESSION_is_resumable(current)) return nullptr;
  return SSL_SESSION_dup(current);
}

void zarn_tls_notify_error(int code) {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  char message[320];
  snprintf(message, sizeof message, "%s - err code %d.", text, code);
  library_code_notify(message, report_note, report_from_socket);
}
