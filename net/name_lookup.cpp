#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include "net/net_socket.h"
#include "util/text_parse.h"

namespace {
// True when the text begins with a number whose decimal value is 0..255.
bool starts_with_octet(const char *text) {
  int value = 0;
  return is_int(text, &value) && value >= 0 && value <= 255;
}
}  // namespace

int zarn_dns_is_string_an_ip_address(const char *text) {
  if (!text || !starts_with_octet(text)) return 0;
  int dots = 0;
  int digits = 0;
  for (const char *p = text; *p; p++) {
    if (*p == '.') {
      dots++;
      if (!starts_with_octet(p + 1)) return 0;
    } else if (*p >= '0' && *p <= '9') {
      digits++;
    } else {
      return 0;
    }
  }
  return dots == 3 && digits >= 4 && digits <= 12;
}

int zarn_dns_blocking_lookup(const char *host, struct sockaddr_in *address) {
  if (!host || !address) return 0;
  if (zarn_dns_is_string_an_ip_address(host)) {
    // inet_aton reads groups as inet_addr does (a leading 0 means octal) but
    // tells a failure apart from 255.255.255.255: "1.2.3.09" must not become
    // the broadcast address.
    struct in_addr converted;
    if (!inet_aton(host, &converted)) return 0;
    address->sin_addr = converted;
    address->sin_family = AF_INET;
    return 1;
  }
  zarn_network_socket::check_socket_stack_startup();
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  struct addrinfo *results = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &results) != 0 || !results) return 0;
  const struct sockaddr_in *found = reinterpret_cast<const struct sockaddr_in *>(results->ai_addr);
  address->sin_addr = found->sin_addr;
  address->sin_family = AF_INET;
  freeaddrinfo(results);
  return 1;
}
