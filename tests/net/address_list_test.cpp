// Every address of a name: literals without a resolver, the resolver's order
// kept, the port filled in, and the resolver seam that tests use to give a
// name chosen addresses.
#include "net/address_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/buffer.h"

namespace {

int resolver_calls = 0;

// "two.test" has an IPv6 and an IPv4 address, "none.test" none; anything
// else is refused as a bad name.
int test_resolver(const char *host, zarn_address_list *out) {
  ++resolver_calls;
  if (!strcmp(host, "two.test")) {
    zarn_address_list_add_literal(out, "::1", 0);
    zarn_address_list_add_literal(out, "127.0.0.2", 0);
    return lookup_found;
  }
  if (!strcmp(host, "none.test")) return lookup_not_found;
  return lookup_bad_name;
}

std::string texts(const zarn_address_list &list) {
  std::string all;
  for (int i = 0; i < list.count; ++i) {
    Buffer one;
    zarn_address_text(reinterpret_cast<const sockaddr *>(&list.addresses[i]), &one);
    all += (i ? " " : "") + std::string(one.text());
  }
  return all;
}

TEST(address_list, literals_need_no_resolver_and_names_keep_the_resolvers_order) {
  struct row {
    const char *host;
    int port;
    int result;
    const char *addresses;
    int resolver_called;
  } rows[] = {
      {"127.0.0.1", 8080, lookup_found, "127.0.0.1:8080", 0},
      {"::1", 443, lookup_found, "[::1]:443", 0},
      {"2001:db8::1", 80, lookup_found, "[2001:db8::1]:80", 0},
      {"two.test", 81, lookup_found, "[::1]:81 127.0.0.2:81", 1},
      {"none.test", 81, lookup_not_found, "", 1},
      {"other.test", 81, lookup_bad_name, "", 1},
      {"", 80, lookup_bad_name, "", 0},
      {"two.test", 0, lookup_bad_name, "", 0},
      {"two.test", 65536, lookup_bad_name, "", 0},
  };
  for (const row &r : rows) {
    resolver_calls = 0;
    zarn_address_list list;
    EXPECT_EQ(r.result, zarn_lookup_addresses(r.host, r.port, test_resolver, &list)) << r.host;
    EXPECT_EQ(r.addresses, texts(list)) << r.host;
    EXPECT_EQ(r.resolver_called, resolver_calls) << r.host;
  }
}

// The system's resolver answers localhost from the hosts file. (A name it
// cannot find would be asked of the machine's name server, off this machine;
// the resolver seam and the private name server of the hostile-server tests
// cover that.)
TEST(address_list, the_system_resolver_gives_localhost) {
  zarn_address_list list;
  ASSERT_EQ(lookup_found, zarn_lookup_addresses("localhost", 80, nullptr, &list));
  bool loopback = false;
  for (int i = 0; i < list.count; ++i) {
    Buffer one;
    zarn_address_text(reinterpret_cast<const sockaddr *>(&list.addresses[i]), &one);
    loopback = loopback || !strcmp(one.text(), "127.0.0.1:80") || !strcmp(one.text(), "[::1]:80");
  }
  EXPECT_TRUE(loopback) << texts(list);
}

TEST(address_list, the_list_is_bounded_and_literals_are_told_apart) {
  zarn_address_list list;
  zarn_address_list_clear(&list);
  for (int i = 0; i < zarn_address_list::capacity; ++i) EXPECT_EQ(1, zarn_address_list_add_literal(&list, "::1", 1));
  EXPECT_EQ(0, zarn_address_list_add_literal(&list, "::1", 1));
  EXPECT_EQ(zarn_address_list::capacity, list.count);
  EXPECT_EQ(0, zarn_address_list_add_literal(&list, "not-an-address", 1));

  EXPECT_TRUE(zarn_is_ip_literal("10.1.2.3"));
  EXPECT_TRUE(zarn_is_ip_literal("fe80::1"));
  EXPECT_TRUE(zarn_is_ipv6_literal("::ffff:127.0.0.1"));
  EXPECT_FALSE(zarn_is_ipv6_literal("127.0.0.1"));
  EXPECT_FALSE(zarn_is_ip_literal("[::1]"));
  EXPECT_FALSE(zarn_is_ip_literal("a.example"));
  EXPECT_FALSE(zarn_is_ip_literal(nullptr));
}

}  // namespace
