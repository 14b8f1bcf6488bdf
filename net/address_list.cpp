#include "net/address_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "net/net_socket.h"
#include "platform/threads.h"
#include "util/buffer.h"

namespace {

// Sets the port of an IPv4 or IPv6 address; other families are left alone.
void set_port(struct sockaddr_storage *address, int port) {
  if (address->ss_family == AF_INET)
    reinterpret_cast<sockaddr_in *>(address)->sin_port = htons(static_cast<uint16_t>(port));
  else if (address->ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6 *>(address)->sin6_port = htons(static_cast<uint16_t>(port));
}

zarn_lookup_result system_lookup(const char *host, zarn_address_list *out) {
  zarn_network_socket::check_socket_stack_startup();
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *results = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &results) != 0 || !results) return lookup_not_found;
  for (const struct addrinfo *at = results; at; at = at->ai_next)
    if (at->ai_family == AF_INET || at->ai_family == AF_INET6) zarn_address_list_add(out, at->ai_addr, at->ai_addrlen);
  freeaddrinfo(results);
  return out->count > 0 ? lookup_found : lookup_not_found;
}

// The system's lookup on a thread of its own (zarn_run_with_time_limit),
// waited for at most limit_ms.
struct lookup_job {
  char host[256];
  zarn_address_list found;
  int result;
};

int run_lookup(void *argument) {
  lookup_job *job = static_cast<lookup_job *>(argument);
  zarn_address_list_clear(&job->found);
  job->result = system_lookup(job->host, &job->found);
  return 0;
}

zarn_lookup_result bounded_system_lookup(const char *host, zarn_address_list *out, int limit_ms) {
  lookup_job job;
  if (strlen(host) >= sizeof job.host) return lookup_bad_name;
  strcpy(job.host, host);
  job.result = lookup_timed_out;
  zarn_address_list_clear(&job.found);
  if (!zarn_run_with_time_limit(run_lookup, &job, sizeof job, limit_ms)) return lookup_timed_out;
  *out = job.found;
  return static_cast<zarn_lookup_result>(job.result);
}

}  // namespace

void zarn_address_list_clear(zarn_address_list *list) { list->count = 0; }

int zarn_address_list_add(zarn_address_list *list, const struct sockaddr *address, socklen_t length) {
  if (!address || list->count >= zarn_address_list::capacity) return 0;
  if (length > sizeof(struct sockaddr_storage)) length = sizeof(struct sockaddr_storage);
  memset(&list->addresses[list->count], 0, sizeof list->addresses[0]);
  memcpy(&list->addresses[list->count], address, length);
  list->lengths[list->count] = length;
  ++list->count;
  return 1;
}

int zarn_address_list_add_literal(zarn_address_list *list, const char *text, int port) {
  if (!text) return 0;
  struct sockaddr_in v4;
  memset(&v4, 0, sizeof v4);
  struct sockaddr_in6 v6;
  memset(&v6, 0, sizeof v6);
  int added = 0;
  if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    added = zarn_address_list_add(list, reinterpret_cast<sockaddr *>(&v4), sizeof v4);
  } else if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    added = zarn_address_list_add(list, reinterpret_cast<sockaddr *>(&v6), sizeof v6);
  }
  if (added) set_port(&list->addresses[list->count - 1], port);
  return added;
}

zarn_lookup_result zarn_lookup_addresses(const char *host, int port, zarn_address_resolver resolver,
                                         zarn_address_list *out, int limit_ms) {
  zarn_address_list_clear(out);
  if (!host || !*host || port < 1 || port > 65535) return lookup_bad_name;
  if (zarn_address_list_add_literal(out, host, port)) return lookup_found;
  zarn_lookup_result result = resolver                ? static_cast<zarn_lookup_result>(resolver(host, out))
                              : limit_ms >= 0 ? bounded_system_lookup(host, out, limit_ms)
                                              : system_lookup(host, out);
  if (result != lookup_found || out->count == 0) {
    zarn_address_list_clear(out);
    return result == lookup_bad_name || result == lookup_timed_out ? result : lookup_not_found;
  }
  for (int i = 0; i < out->count; ++i) set_port(&out->addresses[i], port);
  return lookup_found;
}

int zarn_is_ip_literal(const char *text) {
  unsigned char scratch[sizeof(struct in6_addr)];
  return text && (inet_pton(AF_INET, text, scratch) == 1 || inet_pton(AF_INET6, text, scratch) == 1);
}

int zarn_is_ipv6_literal(const char *text) {
  unsigned char scratch[sizeof(struct in6_addr)];
  return text && inet_pton(AF_INET6, text, scratch) == 1;
}

void zarn_address_text(const struct sockaddr *address, Buffer *out) {
  char text[INET6_ADDRSTRLEN];
  if (address->sa_family == AF_INET) {
    const sockaddr_in *v4 = reinterpret_cast<const sockaddr_in *>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    buffer_append_format(out, "%s:%d", text, ntohs(v4->sin_port));
  } else if (address->sa_family == AF_INET6) {
    const sockaddr_in6 *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    buffer_append_format(out, "[%s]:%d", text, ntohs(v6->sin6_port));
  } else {
    out->append("(unknown address family)");
  }
}
