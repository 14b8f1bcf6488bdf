#include "net/server_endpoint.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/buffer.h"

namespace {

TEST(server_endpoint, parses_each_setting_form) {
  // Only text and ok matter for a refused setting: the loop skips the other columns when ok is 0,
  // so their zeros and empty strings are fillers.
  struct row {
    const char *text;
    int ok;
    const char *host;
    int port;
    int use_tls;
    const char *host_field;
    const char *shown;
  } rows[] = {
      {"updates.example", 1, "updates.example", 80, 0, "updates.example", "http://updates.example:80"},
      {"updates.example:8080", 1, "updates.example", 8080, 0, "updates.example:8080", "http://updates.example:8080"},
      {"http://a.example", 1, "a.example", 80, 0, "a.example", "http://a.example:80"},
      {"http://a.example:443", 1, "a.example", 443, 0, "a.example:443", "http://a.example:443"},
      {"https://a.example", 1, "a.example", 443, 1, "a.example", "https://a.example:443"},
      {"HTTPS://a.example:8443/", 1, "a.example", 8443, 1, "a.example:8443", "https://a.example:8443"},
      {"https://127.0.0.1:8443", 1, "127.0.0.1", 8443, 1, "127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://a.example:80", 1, "a.example", 80, 1, "a.example:80", "https://a.example:80"},
      {"my_host-1:65535", 1, "my_host-1", 65535, 0, "my_host-1:65535", "http://my_host-1:65535"},
      {"", 0, "", 0, 0, "", ""},
      {"https://", 0, "", 0, 0, "", ""},
      {":80", 0, "", 0, 0, "", ""},
      {"host:", 0, "", 0, 0, "", ""},
      {"host:0", 0, "", 0, 0, "", ""},
      {"host:65536", 0, "", 0, 0, "", ""},
      {"host:123456", 0, "", 0, 0, "", ""},
      {"host:8x", 0, "", 0, 0, "", ""},
      {"host:-1", 0, "", 0, 0, "", ""},
      {"ftp://host", 0, "", 0, 0, "", ""},
      {"https://host/path", 0, "", 0, 0, "", ""},
      {"https://user@host", 0, "", 0, 0, "", ""},
      {"https://[::1]", 1, "::1", 443, 1, "[::1]", "https://[::1]:443"},
      {"http://[2001:db8::1]:8080", 1, "2001:db8::1", 8080, 0, "[2001:db8::1]:8080", "http://[2001:db8::1]:8080"},
      {"[::ffff:127.0.0.1]:81", 1, "::ffff:127.0.0.1", 81, 0, "[::ffff:127.0.0.1]:81", "http://[::ffff:127.0.0.1]:81"},
      {"https://[::1]:443/", 1, "::1", 443, 1, "[::1]", "https://[::1]:443"},
      {"https://[::1", 0, "", 0, 0, "", ""},
      {"https://[]:443", 0, "", 0, 0, "", ""},
      {"https://[a.example]", 0, "", 0, 0, "", ""},
      {"https://[127.0.0.1]", 0, "", 0, 0, "", ""},
      {"https://[fe80::1%25eth0]", 0, "", 0, 0, "", ""},
      {"https://[::1]x", 0, "", 0, 0, "", ""},
      {"https://[::1]:", 0, "", 0, 0, "", ""},
      {"https://::1", 0, "", 0, 0, "", ""},
      {"https://[::1]\r\nX: 1", 0, "", 0, 0, "", ""},
      {"host name", 0, "", 0, 0, "", ""},
      {"host\r\nX-Injected: 1", 0, "", 0, 0, "", ""},
      {"host//", 0, "", 0, 0, "", ""},
  };
  for (const row &r : rows) {
    zarn_server_endpoint endpoint;
    // An assertion rather than an expectation, because after a wrong result the comparisons below
    // could read an endpoint that was not filled in.
    ASSERT_EQ(r.ok, zarn_parse_server_endpoint(r.text, strlen(r.text), &endpoint)) << r.text;
    if (!r.ok) continue;
    EXPECT_STREQ(r.host, endpoint.host) << r.text;
    EXPECT_EQ(r.port, endpoint.port) << r.text;
    EXPECT_EQ(r.use_tls, endpoint.use_tls) << r.text;
    Buffer field, shown;
    zarn_server_endpoint_host_field(endpoint, &field);
    zarn_server_endpoint_text(endpoint, &shown);
    EXPECT_STREQ(r.host_field, field.text()) << r.text;
    EXPECT_STREQ(r.shown, shown.text()) << r.text;
  }
}

TEST(server_endpoint, reads_only_the_given_length_and_bounds_the_host) {
  zarn_server_endpoint endpoint;
  const char *list = "a.example:81,b.example";
  // Twelve characters cover "a.example:81" and end before the comma. A parser that ran on to the
  // terminating zero would meet the port "81,b.example" and refuse it, as it does "host:8x".
  ASSERT_EQ(1, zarn_parse_server_endpoint(list, 12, &endpoint));
  EXPECT_STREQ("a.example", endpoint.host);
  EXPECT_EQ(81, endpoint.port);
  // The capacity includes the terminating zero, so one character less is the longest host that
  // fits. A longer one must be refused, not cut, since a shortened name would be a different host.
  std::string longest(zarn_server_endpoint::host_capacity - 1, 'h');
  EXPECT_EQ(1, zarn_parse_server_endpoint(longest.c_str(), longest.size(), &endpoint));
  longest += 'h';
  EXPECT_EQ(0, zarn_parse_server_endpoint(longest.c_str(), longest.size(), &endpoint));
}

}  // namespace
