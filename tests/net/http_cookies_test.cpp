/*
 * Checks how the HTTP engine splits, bounds and prints cookies, keeps basic credentials, and
 * converts Base64. Received cookies come in either by a direct call with one field's text or by
 * feeding a whole head to an engine with a recorder on it; outgoing ones are read back from the
 * Set-Cookie lines. Both lists live in the engine object, so a case that needs empty lists makes a
 * new engine. Size limits are probed with texts at the limit and one character past it.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http_cookies.h"
#include "net/http_engine.h"
#include "tests/net/http_recorder.h"
#include "tests/support/report_capture.h"
#include "util/buffer.h"

namespace {
// A null list counts 0. The bound of 100000 ends the walk if the links ever form a loop, so a
// damaged list shows as a wrong count and not as a hang.
int count_cookies(const zarn_http_cookie *list) {
  int n = 0;
  for (; list && n < 100000; list = list->next) n++;
  return n;
}
}  // namespace

// The first '=' ends the key, so b=x=y stores x=y, and a key without '=' gets an empty value.
// Blanks and empty pairs are dropped. With a prefix set, keys lacking it are skipped and the
// others are stored without it; the prefix matches in either case.
TEST(http_cookies, CookieFieldsAreSplitIntoPairs) {
  struct {
    const char *prefix;
    const char *field;
    int count;
    const char *key;
    const char *value;  // null: the key is not stored
  } cases[] = {
      {"", "a=1; b=2", 2, "b", "2"},
      {"", "a=1;b=x=y", 2, "b", "x=y"},
      {"", "flag; x=1", 2, "flag", ""},
      {"", " ;a=1 ;; ", 1, "a", "1"},
      {"", "", 0, "a", nullptr},
      {"app_", "app_id=7; other=8", 1, "id", "7"},
      {"app_", "APP_Id=7", 1, "id", "7"},
      {"app_", "app_id=7; other=8", 1, "other", nullptr},
  };
  for (auto &k : cases) {
    zarn_http_data_processor_oline e;
    ASSERT_EQ(e.set_cookie_prefix(k.prefix), 1);
    EXPECT_EQ(e.extract_received_cookies(k.field), k.count) << k.field;
    EXPECT_EQ(count_cookies(e.cookies().received_cookies()), k.count);
    const char *got = e.get_received_cookie_value(k.key);
    if (k.value)
      EXPECT_STREQ(got, k.value) << k.field;
    else
      EXPECT_EQ(got, nullptr) << k.field;
  }
}

TEST(http_cookies, ReceivedCookiesComeFromCookieFieldsOfRequests) {
  http_recorder::engine_type e;
  http_recorder rec(&e);
  e.set_cookie_prefix("app_");
  // Both Cookie fields add to the same list, whatever the case of the field name, and the lookup
  // of SID finds the key received as sid.
  feed(&e, "GET / HTTP/1.1\r\nCookie: app_sid=abc; other=1\r\ncookie: app_lang=en\r\n\r\n");
  EXPECT_STREQ(e.get_received_cookie_value("SID"), "abc");
  EXPECT_STREQ(e.get_received_cookie_value("lang"), "en");
  EXPECT_EQ(e.get_received_cookie_value("other"), nullptr);
  e.destroy_received_cookie("sid");
  EXPECT_EQ(e.get_received_cookie_value("sid"), nullptr);
  EXPECT_EQ(count_cookies(e.cookies().received_cookies()), 1);
  e.reset();
  EXPECT_EQ(e.cookies().received_cookies(), nullptr);
  EXPECT_STREQ(e.cookies().cookie_prefix(), "app_");  // the prefix survives a reset
}

// A response head full of Cookie pairs (here 480 KB, all different) used to
// grow the list without bound, each new pair scanning the whole list. The
// list now stops at its record and byte limits; the rest is reported and
// dropped, and cookies already stored can still be updated.
TEST(http_cookies, ReceivedCookiesAreCapped) {
  struct cap_case {
    const char *name;
    int pairs;
    int value_size;
    int stored;
  };
  const cap_case cases[] = {
      {"many small pairs", 40000, 1, zarn_http_data_processor_oline::received_cookie_limit},
      {"large values", 60, 250, zarn_http_data_processor_oline::received_cookie_byte_limit / 256},
  };
  for (const cap_case &c : cases) {
    SCOPED_TRACE(c.name);
    http_recorder::engine_type e;
    http_recorder rec(&e);
    ASSERT_EQ(1, e.start_http_GET("h", "/"));
    take_all_tx(&e);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
    // A pair takes at most value_size + 9 characters: k, up to five digits, '=', the value and ';
    // '. Values of 1 give 4000 / 11 = 363 pairs to a field, values of 250 give 4000 / 260 = 15.
    const int per_field = 4000 / (c.value_size + 10);  // a header line stays below 5999 characters
    for (int i = 0; i < c.pairs;) {
      std::string field = "Cookie: ";
      for (int n = 0; n < per_field && i < c.pairs; n++, i++)
        field += "k" + std::to_string(i) + "=" + std::string(static_cast<size_t>(c.value_size), 'v') + "; ";
      head += field + "\r\n";
    }
    head += "\r\n";
    report_capture cap(1);
    feed(&e, head);
    EXPECT_EQ(c.stored, count_cookies(e.cookies().received_cookies()));
    EXPECT_TRUE(cap.contains("Warning in zarn_http_data_processor_oline::extract_received_cookies(), cookie limit "
                             "reached, "))
        << cap.text().substr(0, 500);
    // k0 is the first pair fed, so it was stored before a limit was met, and updating it needs no
    // new record.
    EXPECT_EQ(1, e.extract_received_cookies("k0=updated"));
    EXPECT_STREQ("updated", e.get_received_cookie_value("k0"));
  }
}

TEST(http_cookies, OutgoingCookiesAreKeptOncePerKeyAndPrinted) {
  zarn_http_data_processor_oline e;
  e.create_outgoing_cookie("sid", "one", "d", 60, 1);
  // The key matches in either case and the record is reused: the value becomes two while the key
  // keeps its first spelling.
  e.create_outgoing_cookie("SID", "two", "d", 60, 1);
  EXPECT_EQ(count_cookies(e.cookies().outgoing_cookies()), 1);
  EXPECT_STREQ(e.get_outgoing_cookie_value("sid"), "two");
  EXPECT_STREQ(e.cookies().outgoing_cookies()->key, "sid");

  zarn_http_data_processor_oline k;
  k.create_outgoing_cookie("k", "v", "d", 60, 1);
  Buffer b;
  k.print_outgoing_cookies(&b);
  EXPECT_STREQ(b.text(), "Set-Cookie: k=v; Domain=d; Path=/; Max-Age=60; HttpOnly; Secure\r\n");

  // Newest first, the prefix on every name, the domain written even when empty.
  k.set_cookie_prefix("app_");
  // Destroying an outgoing cookie adds a record with an empty value and Max-Age=0, which tells a
  // browser to drop the cookie. The prefix is applied on printing, so k, created before the prefix
  // was set, comes out as app_k too.
  k.destroy_outgoing_cookie("gone", nullptr);
  EXPECT_STREQ(k.get_outgoing_cookie_value("gone"), "");
  b.reset();
  k.print_outgoing_cookies(&b);
  EXPECT_STREQ(b.text(),
               "Set-Cookie: app_gone=; Domain=; Path=/; Max-Age=0; HttpOnly\r\n"
               "Set-Cookie: app_k=v; Domain=d; Path=/; Max-Age=60; HttpOnly; Secure\r\n");
  EXPECT_EQ(count_cookies(k.cookies().outgoing_cookies()), 2);
}

TEST(http_cookies, RequestsAndResponsesCarryTheOutgoingCookies) {
  http_recorder::engine_type e;
  http_recorder rec(&e);
  e.create_outgoing_cookie("s", "1", "x", 5, 0);
  e.start_http_GET("h", "/");
  EXPECT_EQ(take_all_tx(&e),
            "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n"
            "Set-Cookie: s=1; Domain=x; Path=/; Max-Age=5; HttpOnly\r\n\r\n");
}

TEST(http_cookies, OverlongTextsAreRefused) {
  report_capture cap(1);
  zarn_http_cookie c;
  EXPECT_EQ(c.set_key(std::string(63, 'k').c_str()), 1);
  // One character over the limit is refused whole: the key of 63 characters set before stays as it
  // was.
  EXPECT_EQ(c.set_key(std::string(64, 'x').c_str()), 0);
  EXPECT_EQ(std::string(c.key), std::string(63, 'k'));
  EXPECT_TRUE(cap.has_line("Error in zarn_http_cookie::set_key() - incoming string '" + std::string(64, 'x') +
                           "' too long."));
  EXPECT_EQ(c.set_value(std::string(255, 'v').c_str()), 1);
  EXPECT_EQ(c.set_value(std::string(256, 'v').c_str()), 0);
  EXPECT_EQ(c.set_domain(std::string(64, 'd').c_str()), 0);
  EXPECT_EQ(c.set_domain(nullptr), 1);
  EXPECT_STREQ(c.domain, "");

  zarn_http_data_processor_oline e;
  EXPECT_EQ(e.set_cookie_prefix(std::string(32, 'p').c_str()), 0);
  EXPECT_TRUE(cap.contains("Error in zarn_http_cookie::set_cookie_prefix() - incoming string '"));
  EXPECT_STREQ(e.cookies().cookie_prefix(), "");

  // A received key too long for its field is reported and stored empty.
  cap.clear();
  // The pair still counts as stored, under an empty key, which is why looking up the empty name
  // finds its value.
  EXPECT_EQ(e.extract_received_cookies((std::string(70, 'n') + "=1").c_str()), 1);
  EXPECT_STREQ(e.get_received_cookie_value(""), "1");
  EXPECT_TRUE(cap.contains("set_key() - incoming string"));
}

TEST(http_cookies, CredentialsAreCutButNeverLogged) {
  report_capture cap(3);
  zarn_http_data_processor_oline e;
  std::string user63(63, 'u');
  EXPECT_EQ(e.set_basic_authenticaion_credentials(user63.c_str(), "pw"), 1);
  EXPECT_EQ(std::string(e.state().basic_user_name), user63);

  // 64 characters, one more than fits, so 60 times S and cre are stored. Unlike a cookie key, a
  // credential that is too long is cut and kept although the call returns 0.
  std::string secret = std::string(60, 'S') + "cret";
  EXPECT_EQ(e.set_basic_authenticaion_credentials(secret.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(e.state().basic_user_name), secret.substr(0, 63));
  EXPECT_STREQ(e.state().basic_password, "");
  EXPECT_EQ(e.set_basic_authenticaion_credentials("u", secret.c_str()), 0);
  EXPECT_EQ(std::string(e.state().basic_password), secret.substr(0, 63));
  EXPECT_TRUE(cap.has_line(
      "Error in zarn_http_data_processor_oline::set_basic_authenticaion_credentials(), incoming string too long."));
  EXPECT_FALSE(cap.contains("SSSS"));
}

TEST(http_cookies, Base64Encoding) {
  struct {
    std::string in;
    const char *out;
  } cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (auto &k : cases) {
    Buffer b;
    b.append(">");  // appends without emptying first
    EXPECT_EQ(base64_encode(&b, k.in.data(), static_cast<int>(k.in.size())), 1);
    EXPECT_EQ(std::string(b.text()), std::string(">") + k.out);
  }
  Buffer b;
  // Null input fails with or without a size, while a size of 0 succeeds and appends nothing.
  EXPECT_EQ(base64_encode(&b, nullptr, 3), 0);
  EXPECT_EQ(base64_encode(&b, static_cast<const char *>(nullptr)), 0);
  EXPECT_EQ(base64_encode(&b, "x", 0), 1);
  EXPECT_EQ(b.length(), 0);
  // 4500 / 3 * 4 = 6000 characters, and the Buffer takes 5999. The call fails but leaves in the
  // Buffer what fitted.
  std::string big(4500, 'z');  // 6000 characters of base64: past the Buffer
  EXPECT_EQ(base64_encode(&b, big.c_str()), 0);
  EXPECT_EQ(b.length(), 5999);
  EXPECT_EQ(base64_encode_byte(0), 'A');
  EXPECT_EQ(base64_encode_byte(63), '/');
  EXPECT_EQ(base64_encode_byte(64), '=');
  EXPECT_EQ(base64_encode_byte(-1), '=');
}

TEST(http_cookies, Base64Decoding) {
  struct {
    const char *text;
    int size;
    int result;
    std::string bytes;
  } cases[] = {
      {"YQ==", 1, 1, "a"},
      {"YWJj", 2, 0, ""},
      {"YWJj", 3, 3, "abc"},
      {"YWI=", 8, 2, "ab"},
      {"dXNlcjpwYXNz", 64, 9, "user:pass"},
      {"YW*j", 3, 3, "a`#"},  // '*' is outside the alphabet and stands for 0
      {"", 4, 0, ""},
      {"YQ", 0, 0, ""},
      // Characters left once the array is full fail the decoding, even one
      // too few for a byte; those after the first '=' are never read.
      {"YWJjY", 3, 0, ""},
      {"YWJj\n", 3, 0, ""},
      {"YWJjY", 4, 3, "abc"},
      {"YQ==YWJj", 1, 1, "a"},
  };
  // The result is the number of bytes written; 0 stands for failure and for empty text alike. In
  // YW*j the four values are 24, 22, 0 and 35, whose 24 bits make the bytes 0x61, 0x60 and 0x23.
  for (auto &k : cases) {
    unsigned char out[64] = {0};
    EXPECT_EQ(base64_decode(out, k.size, k.text), k.result) << k.text;
    if (k.result > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(k.result)), k.bytes);
    }
  }
  unsigned char one[1];
  EXPECT_EQ(base64_decode(one, 1, nullptr), 0);

  Buffer b;
  // The Buffer form returns 1 for success, not a byte count. Because of the zero byte the content
  // has to be read by length, not as a C string.
  EXPECT_EQ(base64_decode(&b, "AGE="), 1);  // a zero byte, then 'a'
  EXPECT_EQ(b.length(), 2);
  EXPECT_EQ(b.text()[0], 0);
  EXPECT_EQ(b.text()[1], 'a');
}
