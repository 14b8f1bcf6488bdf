// A server to fetch from, as one value: the host, the port and whether the
// connection uses TLS, parsed once from the setting text "https://host[:port]",
// "http://host[:port]" or a bare "host[:port]" (plain HTTP). The host may be
// an IPv6 address in brackets ("https://[::1]", "http://[2001:db8::1]:8080"). Plain data owned
// by whoever holds it; the functions are stateless and safe on any thread.
#pragma once

#include <cstddef>

class Buffer;

struct zarn_server_endpoint {
  enum { host_capacity = 254 };
  // A host name (letters, digits, '-', '_' and '.'), a dotted IPv4 address,
  // or an IPv6 address without its brackets ("::1"); nothing that could end
  // a request line or a Host field.
  char host[host_capacity];
  int port;
  int use_tls;
};

// Parses the first `length` characters of text (so that a caller can cut a
// comma-separated list without copying). Schemes are case-insensitive; the
// port defaults to 443 for https and 80 otherwise; one trailing '/' is
// allowed. 1 on success, 0 for anything else (empty host, a port outside
// 1..65535, a path, user information, brackets around anything but an IPv6
// address, an IPv6 zone index).
int zarn_parse_server_endpoint(const char *text, size_t length, zarn_server_endpoint *endpoint);

// Appends the host as a URL writes it: an IPv6 address in brackets.
void zarn_server_endpoint_url_host(const zarn_server_endpoint &endpoint, Buffer *out);

// Appends the value of the request's Host field: the host (IPv6 in
// brackets), and ":port" unless the port is the scheme's default (80 for
// HTTP, 443 for HTTPS).
void zarn_server_endpoint_host_field(const zarn_server_endpoint &endpoint, Buffer *out);

// Appends the endpoint as people read it in status lines: "https://host:port"
// or "http://host:port" ("https://[::1]:443"), always with the port.
void zarn_server_endpoint_text(const zarn_server_endpoint &endpoint, Buffer *out);
