// Every address of a server name, IPv6 and IPv4 alike, in the order the
// system's resolver gives them (getaddrinfo sorts by RFC 6724), each with the
// port already filled in. A literal IPv4 or IPv6 address is converted without
// a resolver. The list is plain data owned by whoever holds it; the functions
// keep no state and may run on any thread (a lookup blocks its thread for as
// long as the resolver takes).
//
// Tests and tools that need a name to mean chosen addresses pass their own
// resolver function (zarn_address_resolver); null means the system's.
#pragma once

#include <sys/socket.h>

class Buffer;

struct zarn_address_list {
  enum { capacity = 16 };  // more than any real server name has; the rest are dropped
  struct sockaddr_storage addresses[capacity];
  socklen_t lengths[capacity];
  int count;
};

// What a lookup found.
enum zarn_lookup_result {
  lookup_found = 1,      // at least one address in the list
  lookup_not_found = 2,  // the resolver knows no address for the name
  lookup_bad_name = 3,   // empty or null name, or a port outside 1..65535
  lookup_timed_out = 4   // the system's resolver gave no answer within the limit
};

// A resolver of one's own: fills *out (its count first set to 0) with the
// addresses of host, port not yet set, and returns a zarn_lookup_result.
typedef int (*zarn_address_resolver)(const char *host, zarn_address_list *out);

// Empties the list.
void zarn_address_list_clear(zarn_address_list *list);
// Appends an address (truncated to sizeof sockaddr_storage); 1 when it fit.
int zarn_address_list_add(zarn_address_list *list, const struct sockaddr *address, socklen_t length);
// Appends a literal IPv4 ("127.0.0.1") or IPv6 ("::1", without brackets)
// address with the given port; 1 when the text was one and it fit.
int zarn_address_list_add_literal(zarn_address_list *list, const char *text, int port);

// Fills *out with every address of host, each with the port. A literal
// address needs no resolver; otherwise resolver (null: the system's
// getaddrinfo, AF_UNSPEC, stream sockets) is asked. The system's resolver
// answers within limit_ms (negative: no limit) or the lookup ends as
// lookup_timed_out: it runs on a thread of its own, which finishes (and
// drops its answer) by itself when the resolver answers late, since a
// resolver that hears nothing waits for its own timeouts (seconds per
// nameserver, several tries).
zarn_lookup_result zarn_lookup_addresses(const char *host, int port, zarn_address_resolver resolver,
                                         zarn_address_list *out, int limit_ms = -1);

// 1 when the text is a literal IPv4 or IPv6 address (IPv6 without brackets).
int zarn_is_ip_literal(const char *text);
// 1 when the text is a literal IPv6 address.
int zarn_is_ipv6_literal(const char *text);

// Appends the address as people read it: "127.0.0.1:80" or "[::1]:443".
void zarn_address_text(const struct sockaddr *address, Buffer *out);
