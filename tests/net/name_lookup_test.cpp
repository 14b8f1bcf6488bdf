#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

TEST(dotted_address_test, Cases) {
  struct {
    const char *text;
    int expected;
  } cases[] = {
      {"127.0.0.1", 1},
      {"0.0.0.0", 1},
      {"255.255.255.255", 1},
      {"1.2.3.4", 1},
      {"0001.2.3.4", 1},            // 7 digits
      {"001.002.003.004", 1},       // 12 digits
      {"010.0.0.1", 1},             // decimal value 10 passes; conversion reads it as octal
      {"0000000001.2.3.4", 0},      // nine leading zeros: 13 digits
      {"0001.0002.0003.0004", 0},   // 16 digits
      {"1.2.3", 0},
      {"1.2.3.4.5", 0},
      {"256.1.1.1", 0},
      {"1.256.1.1", 0},
      {"1.1.1.256", 0},
      {"1..2.3", 0},
      {".1.2.3", 0},
      {"1.2.3.4.", 0},
      {"1.2.3.4a", 0},
      {"a1.2.3.4", 0},
      {"-1.2.3.4", 0},
      {"+1.2.3.4", 0},
      {"1.-2.3.4", 0},
      {"1.+2.3.4", 0},
      {"1.2.3. 4", 0},
      {"1.2.3.4 ", 0},
      {"localhost", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.expected, zarn_dns_is_string_an_ip_address(c.text)) << c.text;
  EXPECT_EQ(0, zarn_dns_is_string_an_ip_address(nullptr));
}

std::string address_text(const struct sockaddr_in &a) {
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) ? text : "?";
}

// Sets every byte to a marker so the test sees which members the lookup wrote.
struct sockaddr_in marked_address() {
  struct sockaddr_in a;
  memset(&a, 0x5a, sizeof a);
  // The port is set after the fill, because memset would overwrite it.
  a.sin_port = htons(8080);
  return a;
}

TEST(host_lookup, DottedAddressesAreConvertedDirectly) {
  struct {
    const char *host;
    const char *expected;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"010.0.0.1", "8.0.0.1"},  // a leading 0 reads as octal
      {"0001.2.3.4", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
  };
  for (const auto &c : cases) {
    struct sockaddr_in a = marked_address();
    ASSERT_EQ(1, zarn_dns_blocking_lookup(c.host, &a)) << c.host;
    EXPECT_EQ(c.expected, address_text(a)) << c.host;
    EXPECT_EQ(AF_INET, a.sin_family);
    EXPECT_EQ(htons(8080), a.sin_port);  // the caller's port is left alone
    EXPECT_EQ(0x5a, (unsigned char)a.sin_zero[0]);
  }
}

TEST(host_lookup, AGroupTheConversionRejectsIsNotTheBroadcastAddress) {
  // "09" passes the dotted test (decimal 9) but is no valid octal group.
  struct sockaddr_in a = marked_address();
  EXPECT_EQ(0, zarn_dns_blocking_lookup("1.2.3.09", &a));
  EXPECT_EQ(0x5a5a5a5au, a.sin_addr.s_addr);
}

TEST(host_lookup, NamesGoToTheResolver) {
  struct sockaddr_in a = marked_address();
  ASSERT_EQ(1, zarn_dns_blocking_lookup("localhost", &a));
  EXPECT_EQ("127.0.0.1", address_text(a));
  EXPECT_EQ(AF_INET, a.sin_family);
  EXPECT_EQ(htons(8080), a.sin_port);

  struct sockaddr_in empty = marked_address();
  EXPECT_EQ(0, zarn_dns_blocking_lookup("", &empty));
  EXPECT_EQ(0x5a5a5a5au, empty.sin_addr.s_addr);
  EXPECT_EQ(0, zarn_dns_blocking_lookup(nullptr, &empty));
}

}  // namespace
