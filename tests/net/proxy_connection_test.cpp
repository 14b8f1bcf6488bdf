// Connections through a real proxy (tinyproxy on 127.0.0.1), chosen through
// the environment as a player's machine would: absolute-form requests for
// http://, CONNECT tunnels with end-to-end TLS for https://, Basic
// authentication, the no_proxy bypass, a 407, a CONNECT refusal and a proxy
// that is down. Credentials never show in a report or a status line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/http_downloader.h"
#include "net/server_connection.h"
#include "net/user_agent.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"
#include "tests/support/tinyproxy_server.h"
#include "tests/updater/fault_server.h"
#include "util/buffer.h"
#include "util/text_codec.h"

namespace {

const char *const user = "alice";
const char *const password = "s3cret-Pw";

int collect(void *context, const unsigned char *data, int count) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(data), static_cast<size_t>(count));
  return 1;
}

struct outcome {
  int ok;
  std::string body;
  int downloader_failure;
  int connection_failure;
  std::string text;
};

// One GET through a fresh per-server connection, proxies decided from the environment.
outcome fetch(const std::string &server, const char *path) {
  zarn_server_endpoint target;
  EXPECT_EQ(1, zarn_parse_server_endpoint(server.c_str(), server.size(), &target)) << server;
  zarn_connection_settings settings = zarn_default_connection_settings();
  settings.desktop_proxy_wait_ms = 0;
  zarn_server_connection connection(target, settings);
  zarn_http_downloader downloader;
  outcome result;
  downloader.data_callback = collect;
  downloader.user_data = &result.body;
  result.ok = downloader.get(&connection, path);
  result.downloader_failure = downloader.failure();
  result.connection_failure = connection.failure();
  result.text = downloader.failure_text();
  return result;
}

// base64 of "alice:s3cret-Pw", as the Proxy-Authorization field carries it.
std::string basic_token() { return "YWxpY2U6czNjcmV0LVB3"; }

class proxy_connection : public tls_test_suite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plain.running()) << plain.failure();
    ASSERT_TRUE(secure.running()) << secure.failure();
    ASSERT_TRUE(plain.put_file("list.txt", "plain list"));
    ASSERT_TRUE(secure.put_file("list.txt", "secure list"));
  }
  std::string plain_server() const { return "http://127.0.0.1:" + std::to_string(plain.port()); }
  std::string secure_server() const { return "https://127.0.0.1:" + std::to_string(secure.port()); }

  scoped_environment environment;
  nginx_server plain;
  nginx_server secure{"", tls->file("good.pem"), tls->file("good.key")};
};

TEST_F(proxy_connection, http_goes_to_the_proxy_in_absolute_form) {
  tinyproxy_server proxy;
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  environment.set("http_proxy", proxy.url());
  outcome got = fetch(plain_server(), "/list.txt");
  EXPECT_EQ(1, got.ok) << got.text;
  EXPECT_EQ("plain list", got.body);
  EXPECT_NE(std::string::npos, proxy.log().find("GET " + plain_server() + "/list.txt HTTP/1.1")) << proxy.log();
}

// The proxy's log names the launcher too: the CONNECT carries the same
// User-Agent as the requests inside the tunnel.
TEST_F(proxy_connection, the_connect_request_carries_the_user_agent) {
  fault_server proxy({fault_step::send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"), fault_step::close()});
  environment.set("https_proxy", "http://" + proxy.host_port());
  zarn_set_user_agent("ostrand-launcher", "9.9");
  outcome got = fetch(secure_server(), "/list.txt");
  const std::string agent = zarn_user_agent();
  zarn_set_user_agent(nullptr, nullptr);
  EXPECT_EQ(0, got.ok);
  EXPECT_EQ(0u, agent.find("ostrand-launcher/9.9 ("));
  EXPECT_NE(std::string::npos, proxy.last_request().find("\r\nUser-Agent: " + agent + "\r\n")) << proxy.last_request();
}

TEST_F(proxy_connection, https_goes_through_connect_with_the_certificate_still_checked) {
  tinyproxy_server proxy;
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  environment.set("https_proxy", proxy.url());
  outcome got = fetch(secure_server(), "/list.txt");
  EXPECT_EQ(1, got.ok) << got.text;
  EXPECT_EQ("secure list", got.body);
  EXPECT_NE(std::string::npos, proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " HTTP/1.1"))
      << proxy.log();
  // The proxy only relayed: it never saw the request line.
  EXPECT_EQ(std::string::npos, proxy.log().find("/list.txt")) << proxy.log();

  // A server whose certificate names someone else is refused through the tunnel too.
  nginx_server impostor("", tls->file("other.pem"), tls->file("other.key"));
  ASSERT_TRUE(impostor.running()) << impostor.failure();
  ASSERT_TRUE(impostor.put_file("list.txt", "forged list"));
  got = fetch("https://127.0.0.1:" + std::to_string(impostor.port()), "/list.txt");
  EXPECT_EQ(0, got.ok);
  EXPECT_EQ("", got.body);
  EXPECT_EQ(zarn_server_connection::failure_tls, got.connection_failure);
  EXPECT_EQ(0, impostor.count_requests("/list.txt"));
}

TEST_F(proxy_connection, basic_authentication_goes_out_and_never_shows) {
  tinyproxy_server proxy(user, password);
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  const std::string shown = proxy.url();
  // tinyproxy 1.11 answers missing credentials with 407 and wrong ones with
  // 401; through a tunnel both are the proxy's refusal, for a plain request
  // a 401 cannot be told from the server's own.
  const std::string refused_407 = "Proxy " + shown + " refused the connection (407 Proxy Authentication Required).";
  const std::string tunnel_401 =
      "Proxy " + shown + " refused the connection to 127.0.0.1:" + std::to_string(secure.port()) + " (401 Unauthorized).";
  struct row {
    const char *variable;
    bool secure_server;
    std::string credentials;
    int ok;
    int downloader_failure;
    int connection_failure;
    std::string line;
  } rows[] = {
      {"http_proxy", false, std::string(user) + ":" + password, 1, 0, 0, ""},
      {"https_proxy", true, std::string(user) + ":" + password, 1, 0, 0, ""},
      {"http_proxy", false, "", 0, zarn_http_downloader::failed_proxy,
       zarn_server_connection::failure_proxy_auth_required, refused_407},
      {"https_proxy", true, "", 0, zarn_http_downloader::failed_proxy,
       zarn_server_connection::failure_proxy_auth_required, refused_407},
      {"http_proxy", false, std::string(user) + ":wrong", 0, zarn_http_downloader::failed_status, 0,
       "The server answered 401 Unauthorized."},
      {"HTTPS_PROXY", true, std::string(user) + ":wrong", 0, zarn_http_downloader::failed_proxy,
       zarn_server_connection::failure_proxy_refused, tunnel_401},
  };
  report_capture reports;
  for (const row &r : rows) {
    scoped_environment scoped;
    scoped.set(r.variable, proxy.url(r.credentials));
    outcome got = fetch(r.secure_server ? secure_server() : plain_server(), "/list.txt");
    const std::string where = std::string(r.variable) + " " + r.credentials;
    EXPECT_EQ(r.ok, got.ok) << where << ": " << got.text;
    if (r.ok) {
      EXPECT_EQ(r.secure_server ? "secure list" : "plain list", got.body) << where;
      continue;
    }
    EXPECT_EQ(r.downloader_failure, got.downloader_failure) << where;
    EXPECT_EQ(r.connection_failure, got.connection_failure) << where;
    EXPECT_EQ(r.line, got.text) << where;
  }
  for (const std::string &secret : {std::string(password), std::string("wrong"), basic_token()}) {
    EXPECT_EQ(std::string::npos, reports.text().find(secret)) << reports.text();
  }
}

TEST_F(proxy_connection, no_proxy_sends_a_listed_host_direct) {
  const int dead_proxy_port = pick_free_loopback_port();
  environment.set("http_proxy", "http://127.0.0.1:" + std::to_string(dead_proxy_port));
  environment.set("https_proxy", "http://127.0.0.1:" + std::to_string(dead_proxy_port));
  environment.set("no_proxy", "localhost, 127.0.0.0/8");
  outcome got = fetch(plain_server(), "/list.txt");
  EXPECT_EQ(1, got.ok) << got.text;
  EXPECT_EQ("plain list", got.body);
  got = fetch(secure_server(), "/list.txt");
  EXPECT_EQ(1, got.ok) << got.text;
  EXPECT_EQ("secure list", got.body);
}

TEST_F(proxy_connection, a_proxy_that_is_down_or_refuses_the_tunnel_gives_one_clear_line) {
  const int dead_proxy_port = pick_free_loopback_port();
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_proxy_port);
  tinyproxy_server strict("", "", "443");  // CONNECT to port 443 only
  ASSERT_TRUE(strict.running()) << strict.failure();
  struct row {
    const char *variable;
    std::string proxy;
    bool secure_server;
    int connection_failure;
    std::string line_start;
  } rows[] = {
      {"http_proxy", "http://" + std::string(user) + ":" + password + "@127.0.0.1:" + std::to_string(dead_proxy_port),
       false, zarn_server_connection::failure_proxy_unreachable,
       "Proxy " + dead + " could not be reached (connection refused)."},
      {"all_proxy", dead, true, zarn_server_connection::failure_proxy_unreachable,
       "Proxy " + dead + " could not be reached (connection refused)."},
      {"https_proxy", strict.url(), true, zarn_server_connection::failure_proxy_refused,
       "Proxy " + strict.url() + " refused the connection to 127.0.0.1:" + std::to_string(secure.port()) + " (403"},
      {"https_proxy", "socks5://127.0.0.1:1080", true, zarn_server_connection::failure_proxy_setting,
       "Proxy setting not usable: the proxy socks5://127.0.0.1:1080 is not supported (only http:// proxies are)."},
  };
  report_capture reports;
  for (const row &r : rows) {
    scoped_environment scoped;
    scoped.set(r.variable, r.proxy);
    long long start = zarn_monotonic_ms();
    outcome got = fetch(r.secure_server ? secure_server() : plain_server(), "/list.txt");
    EXPECT_LT(zarn_monotonic_ms() - start, 2000) << r.proxy;
    EXPECT_EQ(0, got.ok) << r.proxy;
    EXPECT_EQ(zarn_http_downloader::failed_proxy, got.downloader_failure) << r.proxy;
    EXPECT_EQ(r.connection_failure, got.connection_failure) << r.proxy;
    EXPECT_EQ(0u, got.text.find(r.line_start)) << got.text;
  }
  EXPECT_EQ(std::string::npos, reports.text().find(password)) << reports.text();
  EXPECT_EQ(0, secure.count_requests("/list.txt"));
}

TEST_F(proxy_connection, hostile_answers_to_connect_end_within_the_budget) {
  std::string endless_head = "HTTP/1.1 200 Connection established\r\n";
  for (int i = 0; i < 200; ++i) endless_head += "X-Filler: " + std::to_string(i) + "\r\n";
  struct row {
    const char *name;
    std::vector<fault_step> steps;
    int connection_failure;
  } rows[] = {
      {"silent", {fault_step::hold()}, zarn_server_connection::failure_proxy_unreachable},
      {"not http", {fault_step::send("SSH-2.0-OpenSSH_9.2\r\n\r\n"), fault_step::hold()},
       zarn_server_connection::failure_proxy_broken},
      {"cut head", {fault_step::send("HTTP/1.1 200 Conn"), fault_step::close()},
       zarn_server_connection::failure_proxy_broken},
      {"head without end", {fault_step::send(endless_head), fault_step::hold()},
       zarn_server_connection::failure_proxy_broken},
      {"oversized line", {fault_step::send("HTTP/1.1 200 " + std::string(70000, 'a')), fault_step::hold()},
       zarn_server_connection::failure_proxy_broken},
      {"signed status", {fault_step::send("HTTP/1.1 +200 OK\r\n\r\n"), fault_step::hold()},
       zarn_server_connection::failure_proxy_broken},
      {"bytes before the tunnel", {fault_step::send("HTTP/1.1 200 OK\r\n\r\nnot a server hello"), fault_step::hold()},
       zarn_server_connection::failure_tls},
  };
  report_capture reports;
  for (const row &r : rows) {
    fault_server proxy(r.steps);
    scoped_environment scoped;
    scoped.set("https_proxy", "http://" + std::string(user) + ":" + password + "@" + proxy.host_port());
    zarn_server_endpoint target;
    const std::string server = secure_server();
    ASSERT_EQ(1, zarn_parse_server_endpoint(server.c_str(), server.size(), &target));
    zarn_connection_settings settings = zarn_default_connection_settings();
    settings.desktop_proxy_wait_ms = 0;
    // The silent proxy is ended by the budget; the others by what they send,
    // however slowly a loaded machine reads it.
    const bool silent = r.connection_failure == zarn_server_connection::failure_proxy_unreachable;
    settings.connect_budget_ms = silent ? 500 : 5000;
    zarn_server_connection connection(target, settings);
    const long long start = zarn_monotonic_ms();
    EXPECT_EQ(0, connection.open(0)) << r.name;
    EXPECT_LT(zarn_monotonic_ms() - start, settings.connect_budget_ms + 1000) << r.name;
    EXPECT_EQ(r.connection_failure, connection.failure()) << r.name << ": " << connection.failure_text();
    EXPECT_EQ(0u, std::string(connection.failure_text()).find(r.connection_failure == zarn_server_connection::failure_tls
                                                                   ? "The server "
                                                                   : "Proxy http://" + proxy.host_port()))
        << connection.failure_text();
    EXPECT_NE(std::string::npos, proxy.last_request().find("Proxy-Authorization: Basic " + basic_token())) << r.name;
  }
  EXPECT_EQ(std::string::npos, reports.text().find(password)) << reports.text();
  EXPECT_EQ(std::string::npos, reports.text().find(basic_token())) << reports.text();
}

// A second TLS connection through the same CONNECT proxy after the first
// was closed (a failed request, or a keep-alive the server ended): the new
// tunnel is asked for in the clear, not through the old TLS object.
TEST_F(proxy_connection, a_second_tunnel_after_the_first_closed) {
  tinyproxy_server proxy;
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  environment.set("https_proxy", proxy.url());
  zarn_server_endpoint target;
  const std::string server = secure_server();
  ASSERT_EQ(1, zarn_parse_server_endpoint(server.c_str(), server.size(), &target));
  zarn_connection_settings settings = zarn_default_connection_settings();
  settings.desktop_proxy_wait_ms = 0;
  zarn_server_connection connection(target, settings);
  for (const char *path : {"/list.txt", "/missing.txt", "/list.txt"}) {
    SCOPED_TRACE(path);
    std::string body;
    zarn_http_downloader downloader;
    downloader.data_callback = collect;
    downloader.user_data = &body;
    const bool found = strcmp(path, "/missing.txt") != 0;
    EXPECT_EQ(found ? 1 : 0, downloader.get(&connection, path)) << downloader.failure_text();
    EXPECT_EQ(found ? "secure list" : "", body);
    if (!found) {
      // A 404 read to its end keeps the tunnel; closing it here makes the
      // next request ask for a new one.
      EXPECT_EQ(1, connection.is_open());
      connection.close();
    }
  }
  EXPECT_EQ(2, connection.connections_opened());
}

}  // namespace
