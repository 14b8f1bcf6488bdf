// The proxy decision: proxy URLs as curl reads them, the no_proxy list with
// curl's rules, the choice of variable per scheme, and the bounded desktop
// step through libproxy.
#include "net/proxy_decision.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "util/buffer.h"

#include <cstring>
#include <map>
#include <string>

#include "net/net_socket.h"
#include "tests/support/scoped_environment.h"

namespace {

zarn_server_endpoint endpoint(const char *text) {
  zarn_server_endpoint server;
  EXPECT_EQ(1, zarn_parse_server_endpoint(text, strlen(text), &server)) << text;
  return server;
}

TEST(proxy_decision, proxy_urls_are_read_as_curl_reads_them) {
  struct row {
    const char *url;
    int result;
    const char *host;
    int port;
    const char *user;
    const char *password;
    const char *shown;
  } rows[] = {
      {"http://proxy.example:3128", proxy_url_ok, "proxy.example", 3128, "", "", "http://proxy.example:3128"},
      {"http://proxy.example:3128/", proxy_url_ok, "proxy.example", 3128, "", "", "http://proxy.example:3128"},
      {"proxy.example:8080", proxy_url_ok, "proxy.example", 8080, "", "", "http://proxy.example:8080"},
      {"proxy.example", proxy_url_ok, "proxy.example", 1080, "", "", "http://proxy.example:1080"},
      {"HTTP://Proxy.Example:81", proxy_url_ok, "Proxy.Example", 81, "", "", "http://Proxy.Example:81"},
      {"http://user:pass@proxy.example:3128", proxy_url_ok, "proxy.example", 3128, "user", "pass",
       "http://proxy.example:3128"},
      {"http://us%40er:p%3Ass@10.0.0.1:3128", proxy_url_ok, "10.0.0.1", 3128, "us@er", "p:ss", "http://10.0.0.1:3128"},
      {"http://only-user@proxy.example:1", proxy_url_ok, "proxy.example", 1, "only-user", "", "http://proxy.example:1"},
      {"http://a:b@c@proxy.example:2", proxy_url_ok, "proxy.example", 2, "a", "b@c", "http://proxy.example:2"},
      {"http://[::1]:3128", proxy_url_ok, "::1", 3128, "", "", "http://[::1]:3128"},
      {"http://[::1]", proxy_url_ok, "::1", 1080, "", "", "http://[::1]:1080"},
      {"socks5://proxy.example:1080", proxy_url_unsupported_scheme, "proxy.example", 1080, "", "",
       "socks5://proxy.example:1080"},
      {"https://u:p@proxy.example:443", proxy_url_unsupported_scheme, "proxy.example", 443, "u", "p",
       "https://proxy.example:443"},
      {"", proxy_url_malformed, "", 0, "", "", ""},
      {"http://", proxy_url_malformed, "", 0, "", "", ""},
      {"http://proxy.example:99999", proxy_url_malformed, "", 0, "", "", ""},
      {"http://proxy example:1", proxy_url_malformed, "", 0, "", "", ""},
      {"http://u:p%zz@proxy.example:1", proxy_url_malformed, "", 0, "", "", ""},
      {"http://u:p%00@proxy.example:1", proxy_url_malformed, "", 0, "", "", ""},
      {"http://[::1:3128", proxy_url_malformed, "", 0, "", "", ""},
      {"://proxy.example", proxy_url_malformed, "", 0, "", "", ""},
      {nullptr, proxy_url_malformed, "", 0, "", "", ""},  // a user name of 300 characters, below
  };
  const std::string oversized = "http://" + std::string(300, 'u') + ":p@proxy.example:1";
  for (const row &r : rows) {
    zarn_proxy_setting setting;
    const char *url = r.url ? r.url : oversized.c_str();
    EXPECT_EQ(r.result, zarn_parse_proxy_url(url, &setting)) << url;
    if (r.result == proxy_url_malformed) continue;
    EXPECT_STREQ(r.host, setting.host) << url;
    EXPECT_EQ(r.port, setting.port) << url;
    EXPECT_STREQ(r.user, setting.user) << url;
    EXPECT_STREQ(r.password, setting.password) << url;
    EXPECT_STREQ(r.shown, setting.shown) << url;
  }
}

TEST(proxy_decision, no_proxy_matches_names_their_subdomains_and_address_ranges) {
  struct row {
    const char *list;
    const char *host;
    int matches;
  } rows[] = {
      {"*", "anything.example", 1},
      {" * ", "10.0.0.1", 1},
      {"example", "example", 1},
      {"example", "a.example", 1},
      {"example", "b.a.example", 1},
      {"example", "xexample", 0},
      {".example", "example", 1},
      {".example", "a.example", 1},
      {"a.example", "example", 0},
      {"EXAMPLE", "a.example", 1},
      {"example.", "a.example.", 1},
      {"one.example, two.example", "two.example", 1},
      {"one.example two.example", "x.two.example", 1},
      {"one.example,,two.example", "three.example", 0},
      {"*.example", "a.example", 0},  // curl has no wildcards inside entries
      {"127.0.0.1", "127.0.0.1", 1},
      {"127.0.0.1", "127.0.0.2", 0},
      {"127.0.0.0/8", "127.9.9.9", 1},
      {"10.0.0.0/8", "11.0.0.1", 0},
      {"192.168.1.0/33", "192.168.1.1", 0},
      {"::1", "::1", 1},
      {"fd00::/8", "fd12::1", 1},
      {"fd00::/8", "fe80::1", 0},
      {"127.0.0.1", "localhost", 0},  // names are never looked up for this
      {"localhost", "127.0.0.1", 0},
      {"", "a.example", 0},
      {"example", "", 0},
  };
  for (const row &r : rows) EXPECT_EQ(r.matches, zarn_no_proxy_matches(r.list, r.host)) << r.list << " / " << r.host;
  EXPECT_EQ(0, zarn_no_proxy_matches(nullptr, "a.example"));
}

const char *read_map(void *context, const char *name) {
  const std::map<std::string, std::string> &variables = *static_cast<std::map<std::string, std::string> *>(context);
  auto found = variables.find(name);
  return found == variables.end() ? nullptr : found->second.c_str();
}

TEST(proxy_decision, each_scheme_reads_its_variables_with_curls_precedence) {
  typedef std::map<std::string, std::string> vars;
  struct row {
    const char *server;
    vars variables;
    int result;
    const char *variable;
    const char *proxy;
  } rows[] = {
      {"http://a.example", {}, proxy_ask_desktop, "", ""},
      {"http://a.example", {{"http_proxy", "http://p1:1"}}, proxy_via_http, "http_proxy", "http://p1:1"},
      {"http://a.example", {{"HTTP_PROXY", "http://p2:2"}}, proxy_direct, "", ""},  // curl ignores it
      {"https://a.example", {{"http_proxy", "http://p1:1"}}, proxy_direct, "", ""},  // not for https
      {"https://a.example", {{"https_proxy", "http://p3:3"}, {"HTTPS_PROXY", "http://p4:4"}}, proxy_via_http,
       "https_proxy", "http://p3:3"},
      {"https://a.example", {{"HTTPS_PROXY", "http://p4:4"}}, proxy_via_http, "HTTPS_PROXY", "http://p4:4"},
      {"http://a.example", {{"https_proxy", "http://p3:3"}}, proxy_direct, "", ""},
      {"http://a.example", {{"all_proxy", "http://p5:5"}}, proxy_via_http, "all_proxy", "http://p5:5"},
      {"https://a.example", {{"ALL_PROXY", "http://p6:6"}}, proxy_via_http, "ALL_PROXY", "http://p6:6"},
      {"https://a.example", {{"all_proxy", "http://p5:5"}, {"ALL_PROXY", "http://p6:6"}}, proxy_via_http,
       "all_proxy", "http://p5:5"},
      {"http://a.example", {{"http_proxy", "http://p1:1"}, {"all_proxy", "http://p5:5"}}, proxy_via_http,
       "http_proxy", "http://p1:1"},
      {"http://a.example", {{"http_proxy", ""}, {"all_proxy", "http://p5:5"}}, proxy_via_http, "all_proxy",
       "http://p5:5"},
      {"http://a.example", {{"http_proxy", "http://p1:1"}, {"no_proxy", "example"}}, proxy_direct, "no_proxy", ""},
      {"http://a.example", {{"http_proxy", "http://p1:1"}, {"NO_PROXY", "a.example"}}, proxy_direct, "NO_PROXY",
       ""},
      {"http://a.example", {{"http_proxy", "http://p1:1"}, {"no_proxy", "b.example"}, {"NO_PROXY", "a.example"}},
       proxy_via_http, "http_proxy", "http://p1:1"},
      {"http://[::1]:8080", {{"http_proxy", "http://p1:1"}, {"no_proxy", "::1"}}, proxy_direct, "no_proxy", ""},
      {"http://a.example", {{"no_proxy", "b.example"}}, proxy_ask_desktop, "", ""},
      {"https://a.example", {{"https_proxy", "socks5://p7:1080"}}, proxy_bad_setting, "https_proxy", ""},
      {"http://a.example", {{"http_proxy", "http://p1:99999"}}, proxy_bad_setting, "http_proxy", ""},
  };
  for (row &r : rows) {
    zarn_proxy_decision decision;
    zarn_server_endpoint server = endpoint(r.server);
    EXPECT_EQ(r.result, zarn_proxy_from_variables(server, read_map, &r.variables, &decision)) << r.server;
    EXPECT_STREQ(r.variable, decision.variable) << r.server;
    EXPECT_STREQ(r.proxy, decision.proxy.shown) << r.server;
    EXPECT_EQ(r.result == proxy_via_http, decision.use_proxy) << r.server;
    if (r.result == proxy_bad_setting) {
      EXPECT_NE(0, decision.note[0]) << r.server;
    }
  }
}

TEST(proxy_decision, the_notes_of_a_bad_setting_never_show_credentials) {
  std::map<std::string, std::string> variables = {{"https_proxy", "socks5://alice:s3cret@p7:1080"}};
  zarn_proxy_decision decision;
  EXPECT_EQ(proxy_bad_setting, zarn_proxy_from_variables(endpoint("https://a.example"), read_map, &variables, &decision));
  EXPECT_STREQ("the proxy socks5://p7:1080 is not supported (only http:// proxies are)", decision.note);
  EXPECT_EQ(nullptr, strstr(decision.note, "s3cret"));
  EXPECT_STREQ("", decision.proxy.password);
}

TEST(proxy_decision, the_environment_decides_through_getenv_and_the_desktop_answers_in_bounds) {
  scoped_environment environment;
  zarn_proxy_decision decision;
  environment.set("https_proxy", "http://alice:s3cret@127.0.0.1:3128");
  ASSERT_EQ(proxy_via_http, zarn_decide_proxy(endpoint("https://a.example"), 2000, &decision));
  EXPECT_EQ(zarn_proxy_decision::source_environment, decision.source);
  EXPECT_STREQ("alice", decision.proxy.user);
  EXPECT_STREQ("s3cret", decision.proxy.password);
  EXPECT_STREQ("http://127.0.0.1:3128", decision.proxy.shown);

  // With no variable, libproxy reads the desktop settings; this machine has
  // none, so the answer is direct, and it comes within the bound.
  environment.unset("https_proxy");
  long long start = zarn_monotonic_ms();
  EXPECT_EQ(proxy_direct, zarn_decide_proxy(endpoint("https://a.example"), 2000, &decision));
  EXPECT_LT(zarn_monotonic_ms() - start, 2500);
  EXPECT_EQ(0, decision.use_proxy);
  // Not asking the desktop at all is direct at once.
  EXPECT_EQ(proxy_direct, zarn_decide_proxy(endpoint("https://a.example"), 0, &decision));
  EXPECT_STREQ("", decision.note);
}

}  // namespace

// What -v prints of a decision: the proxy without credentials and where it
// came from, or why there is none.
TEST(proxy_decision, the_text_tells_which_proxy_and_why) {
  typedef std::map<std::string, std::string> vars;
  struct row {
    const char *server;
    vars variables;
    const char *text;
  } rows[] = {
      {"https://a.example", {{"https_proxy", "http://user:secret@p3:3128"}},
       "the proxy http://p3:3128 (from https_proxy)"},
      {"http://a.example", {{"all_proxy", "p5:5"}}, "the proxy http://p5:5 (from all_proxy)"},
      {"http://a.example", {{"http_proxy", "http://p1:1"}, {"no_proxy", "example"}},
       "no proxy (no_proxy names the server)"},
      {"http://a.example", {{"HTTP_PROXY", "http://p2:2"}}, "no proxy (HTTP_PROXY is set, but not for this server)"},
      {"https://a.example", {{"http_proxy", "http://p1:1"}}, "no proxy (http_proxy is set, but not for this server)"},
      {"http://a.example", {}, "no proxy (no proxy variable is set, and the desktop's settings name none)"},
  };
  for (row &r : rows) {
    zarn_proxy_decision decision;
    zarn_proxy_from_variables(endpoint(r.server), read_map, &r.variables, &decision);
    Buffer text;
    zarn_proxy_decision_text(decision, &text);
    EXPECT_STREQ(r.text, text.text()) << r.server;
  }
  zarn_proxy_decision desktop = {};
  desktop.use_proxy = 1;
  desktop.source = zarn_proxy_decision::source_desktop;
  snprintf(desktop.proxy.shown, sizeof desktop.proxy.shown, "http://proxy.corp:8080");
  Buffer text;
  zarn_proxy_decision_text(desktop, &text);
  EXPECT_STREQ("the proxy http://proxy.corp:8080 (from the desktop's proxy settings)", text.text());
  zarn_proxy_decision late = {};
  snprintf(late.note, sizeof late.note, "the desktop proxy settings were not read within 2000 ms");
  text.reset();
  zarn_proxy_decision_text(late, &text);
  EXPECT_STREQ("no proxy (the desktop proxy settings were not read within 2000 ms)", text.text());
}
