/*
 * Turns the text of a server setting into a host, a port and a TLS flag, and writes such a value
 * out again in three forms. The parser strips the scheme and one trailing slash, tries the host as
 * a bracketed IPv6 address and then as a run of host characters, and reads the rest as the port.
 * The host is stored without brackets, so the writers look for a colon in it to know when to put
 * them back.
 */
#include "net/server_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

#include "util/buffer.h"
#include "util/text_codec.h"

namespace {

int is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// The length of a bracketed IPv6 address at the start of text ("[::1]"),
// brackets included, with the address copied into host; 0 when text does
// not start with one.
size_t bracketed_ipv6(const char *text, size_t length, char *host) {
  if (length < 2 || text[0] != '[') return 0;
  const char *close = static_cast<const char *>(memchr(text, ']', length));
  if (!close) return 0;
  size_t inner = static_cast<size_t>(close - text) - 1;
  // INET6_ADDRSTRLEN counts the terminating NUL, so an inner length below it always fits
  // candidate. "[]" ends here.
  if (inner == 0 || inner >= INET6_ADDRSTRLEN) return 0;
  char candidate[INET6_ADDRSTRLEN];
  memcpy(candidate, text + 1, inner);
  candidate[inner] = 0;
  struct in6_addr parsed;
  if (inet_pton(AF_INET6, candidate, &parsed) != 1) return 0;
  memcpy(host, candidate, inner + 1);
  // Counts the text consumed, not the host stored: "[::1]" returns 5 while host holds the 3
  // characters "::1".
  return inner + 2;
}

}  // namespace

int zarn_parse_server_endpoint(const char *text, size_t length, zarn_server_endpoint *endpoint) {
  if (!text || !endpoint) return 0;
  int use_tls = 0;
  if (length >= 8 && strncasecmp(text, "https://", 8) == 0) {
    use_tls = 1;
    text += 8;
    length -= 8;
  } else if (length >= 7 && strncasecmp(text, "http://", 7) == 0) {
    text += 7;
    length -= 7;
  }
  if (length > 0 && text[length - 1] == '/') --length;

  char host[zarn_server_endpoint::host_capacity];
  size_t host_length = bracketed_ipv6(text, length, host);
  if (host_length == 0) {
    while (host_length < length && is_host_character(text[host_length])) ++host_length;
    // A '[' that opened no valid IPv6 address also ends here, since it is no host character and
    // the run is empty.
    if (host_length == 0 || host_length >= zarn_server_endpoint::host_capacity) return 0;
    memcpy(host, text, host_length);
    host[host_length] = 0;
  }
  int port = use_tls ? 443 : 80;
  if (host_length < length) {
    if (text[host_length] != ':') return 0;
    size_t digits = length - host_length - 1;
    if (digits == 0 || digits > 5) return 0;
    long long value = 0;
    if (!zarn_parse_decimal(text + host_length + 1, digits, 65535, &value) || value < 1) return 0;
    port = static_cast<int>(value);
  }
  // The endpoint is written only after the last check, so a failed parse leaves the caller's value
  // as it was.
  memcpy(endpoint->host, host, sizeof host);
  endpoint->port = port;
  endpoint->use_tls = use_tls;
  return 1;
}

void zarn_server_endpoint_url_host(const zarn_server_endpoint &endpoint, Buffer *out) {
  // Only an IPv6 host can contain ':', because is_host_character does not accept it.
  const bool ipv6 = strchr(endpoint.host, ':') != nullptr;
  if (ipv6) out->append("[");
  out->append(endpoint.host);
  if (ipv6) out->append("]");
}

void zarn_server_endpoint_host_field(const zarn_server_endpoint &endpoint, Buffer *out) {
  zarn_server_endpoint_url_host(endpoint, out);
  if (endpoint.port != (endpoint.use_tls ? 443 : 80)) buffer_append_format(out, ":%d", endpoint.port);
}

void zarn_server_endpoint_text(const zarn_server_endpoint &endpoint, Buffer *out) {
  out->append(endpoint.use_tls ? "https://" : "http://");
  zarn_server_endpoint_url_host(endpoint, out);
  buffer_append_format(out, ":%d", endpoint.port);
}
