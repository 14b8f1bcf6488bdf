// The per-server connection against real servers: nginx on 127.0.0.1, on
// [::1] only, with and without TLS; names given chosen addresses through the
// resolver seam; one connection carrying several requests; a server that
// closes after every response; TLS session resumption.
#include "net/server_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "net/http_downloader.h"
#include "platform/threads.h"
#include "tests/support/blackhole_listener.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"
#include "tests/updater/fault_server.h"

namespace {

int nginx_port = 0;  // the port the resolver's test names use

// Test names: "dual.test" has a refusing address first and nginx second,
// "v6dead.test" a dropping IPv6 address first and nginx's IPv4 second,
// "v6only.test" only [::1].
int test_resolver(const char *host, zarn_address_list *out) {
  if (!strcmp(host, "dual.test")) {
    zarn_address_list_add_literal(out, "127.0.0.2", 0);  // nginx listens on 127.0.0.1 only
    zarn_address_list_add_literal(out, "127.0.0.1", 0);
  } else if (!strcmp(host, "v6dead.test")) {
    zarn_address_list_add_literal(out, "::1", 0);
    zarn_address_list_add_literal(out, "127.0.0.1", 0);
  } else if (!strcmp(host, "v6only.test") || !strcmp(host, "localhost")) {
    zarn_address_list_add_literal(out, "::1", 0);
  } else {
    return lookup_not_found;
  }
  return lookup_found;
}

int collect(void *user, const unsigned char *data, int count) {
  static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(data), static_cast<size_t>(count));
  return 1;
}

zarn_server_endpoint endpoint(const std::string &text) {
  zarn_server_endpoint server;
  EXPECT_EQ(1, zarn_parse_server_endpoint(text.c_str(), text.size(), &server)) << text;
  return server;
}

zarn_connection_settings direct_settings() {
  zarn_connection_settings settings = zarn_default_connection_settings();
  settings.resolver = test_resolver;
  settings.desktop_proxy_wait_ms = 0;
  return settings;
}

// The body of path through the connection, or "FAILED: <status line>".
std::string fetch(zarn_server_connection *connection, const char *path) {
  std::string body;
  zarn_http_downloader downloader;
  downloader.data_callback = collect;
  downloader.user_data = &body;
  if (!downloader.get(connection, path)) return "FAILED: " + std::string(downloader.failure_text());
  return body;
}

// A TLS server on 127.0.0.1 that plays one script of fault steps (send,
// pause, hold) per connection, in order, after reading each connection's
// request head. Its thread ends after the last script; every wait in it is
// bounded (5 s for a connection to come or a peer to speak).
class tls_script_server {
 public:
  tls_script_server(const std::string &certificate, const std::string &key,
                    std::vector<std::vector<fault_step>> scripts)
      : scripts(std::move(scripts)) {
    context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM);
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 && listen(listen_fd, 4) == 0)
      listen_port = ntohs(address.sin_port);
    worker = std::thread([this] { run(); });
  }
  ~tls_script_server() {
    worker.join();
    close(listen_fd);
    SSL_CTX_free(context);
  }
  int port() const { return listen_port; }
  int connection_count() const { return connections; }

 private:
  void run() {
    for (const std::vector<fault_step> &script : scripts) {
      pollfd waiting{listen_fd, POLLIN, 0};
      if (poll(&waiting, 1, 5000) <= 0) return;
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) return;
      ++connections;
      timeval limit = {5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL *tls = SSL_new(context);
      SSL_set_fd(tls, fd);
      if (SSL_accept(tls) == 1) play(tls, script);
      SSL_free(tls);
      close(fd);
    }
  }
  void play(SSL *tls, const std::vector<fault_step> &script) {
    std::string head;
    char chunk[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(tls, chunk, sizeof chunk);
      if (n <= 0) return;
      head.append(chunk, static_cast<size_t>(n));
    }
    for (const fault_step &step : script) {
      if (step.type == fault_step::send_bytes) SSL_write(tls, step.data.data(), static_cast<int>(step.data.size()));
      if (step.type == fault_step::pause_ms) zarn_sleep_ms(step.value);
      if (step.type == fault_step::stall) SSL_read(tls, chunk, sizeof chunk);  // until the peer goes (or 5 s)
    }
  }

  std::vector<std::vector<fault_step>> scripts;
  SSL_CTX *context = nullptr;
  int listen_fd = -1;
  int listen_port = 0;
  std::atomic<int> connections{0};
  std::thread worker;
};

class server_connection : public tls_test_suite {
 protected:
  scoped_environment environment;  // no proxy variables of the machine's
};

TEST_F(server_connection, a_server_on_ipv6_only_is_reached_by_literal_and_by_name_with_tls_checked) {
  nginx_server plain("", "", "", nginx_server::listen_ipv6);
  nginx_server secure("", tls->file("good.pem"), tls->file("good.key"), nginx_server::listen_ipv6);
  ASSERT_TRUE(plain.running()) << plain.failure();
  ASSERT_TRUE(secure.running()) << secure.failure();
  ASSERT_TRUE(plain.put_file("list.txt", "plain list"));
  ASSERT_TRUE(secure.put_file("list.txt", "secure list"));
  const std::string plain_port = std::to_string(plain.port()), secure_port = std::to_string(secure.port());
  struct row {
    std::string server;
    std::string expected;
  } rows[] = {
      {"http://[::1]:" + plain_port, "plain list"},
      {"http://v6only.test:" + plain_port, "plain list"},
      {"https://[::1]:" + secure_port, "secure list"},        // the certificate's IP entry, no SNI
      {"https://localhost:" + secure_port, "secure list"},    // the name, mapped to ::1
  };
  for (const row &r : rows) {
    zarn_server_connection connection(endpoint(r.server), direct_settings());
    EXPECT_EQ(r.expected, fetch(&connection, "/list.txt")) << r.server;
    EXPECT_EQ(AF_INET6, connection.socket().peer_address.ss_family) << r.server;
  }
  EXPECT_NE(std::string::npos, plain.access_log().find("\"GET /list.txt HTTP/1.1\"")) << plain.access_log();
}

TEST_F(server_connection, a_certificate_for_another_name_is_refused_over_ipv6_too) {
  nginx_server secure("", tls->file("other.pem"), tls->file("other.key"), nginx_server::listen_ipv6);
  ASSERT_TRUE(secure.running()) << secure.failure();
  zarn_server_connection connection(endpoint("https://[::1]:" + std::to_string(secure.port())), direct_settings());
  EXPECT_EQ(0, connection.open(0));
  EXPECT_EQ(zarn_server_connection::failure_tls, connection.failure());
  EXPECT_NE(nullptr, strstr(connection.failure_text(), "failed the secure connection check")) << connection.failure_text();
}

TEST_F(server_connection, a_dead_first_address_gives_way_to_a_live_one) {
  nginx_server server;
  ASSERT_TRUE(server.running()) << server.failure();
  ASSERT_TRUE(server.put_file("a.txt", "live"));
  nginx_port = server.port();
  blackhole_listener dropping(AF_INET6, server.port());
  ASSERT_TRUE(dropping.ready());
  struct row {
    const char *name;
    int first_outcome;
    int second_start_at_least_ms;
    int second_start_below_ms;
  } rows[] = {
      {"dual.test", zarn_connect_attempt::attempt_failed, 0, 200},          // refused: the next at once
      {"v6dead.test", zarn_connect_attempt::attempt_abandoned, 240, 300},  // dropped: the next after 250 ms
  };
  for (const row &r : rows) {
    zarn_server_connection connection(endpoint(std::string("http://") + r.name + ":" + std::to_string(nginx_port)),
                                      direct_settings());
    EXPECT_EQ("live", fetch(&connection, "/a.txt")) << r.name;
    const zarn_connect_report &report = connection.last_connect();
    ASSERT_EQ(2, report.count) << r.name;
    EXPECT_EQ(r.first_outcome, report.attempts[0].outcome) << r.name;
    EXPECT_EQ(1, report.winner) << r.name;
    EXPECT_GE(report.attempts[1].started_ms, r.second_start_at_least_ms) << r.name;
    EXPECT_LT(report.attempts[1].started_ms, r.second_start_below_ms) << r.name;
    EXPECT_EQ(AF_INET, connection.socket().peer_address.ss_family) << r.name;
  }
}

TEST_F(server_connection, one_connection_carries_the_signature_the_list_and_two_builds) {
  nginx_server server("", tls->file("good.pem"), tls->file("good.key"));
  ASSERT_TRUE(server.running()) << server.failure();
  const char *files[] = {"list.minisig", "list.gz", "a.exe", "b.exe"};
  for (const char *name : files) ASSERT_TRUE(server.put_file(name, std::string("body of ") + name));
  zarn_server_connection connection(endpoint("https://127.0.0.1:" + std::to_string(server.port())), direct_settings());
  for (const char *name : files) EXPECT_EQ(std::string("body of ") + name, fetch(&connection, (std::string("/") + name).c_str()));
  // Into a file as well, on the same connection.
  temp_dir folder;
  zarn_http_downloader downloader;
  ASSERT_EQ(1, downloader.get(&connection, "/a.exe", (folder / "a.exe").c_str()));
  EXPECT_EQ("body of a.exe", read_file(folder / "a.exe"));
  EXPECT_EQ(1, connection.connections_opened());
  EXPECT_EQ(1, connection.lookups_done());
  EXPECT_EQ(1, server.connection_count());
  EXPECT_EQ(5, server.count_requests(" HTTP/1.1"));
}

// An error answer (a delta the server does not have) is read to the end of
// its announced body and the connection carries the next request, as after
// a 200; the file of a file-mode request is not created.
TEST_F(server_connection, an_error_answer_keeps_the_connection_for_the_next_request) {
  nginx_server server("", tls->file("good.pem"), tls->file("good.key"));
  ASSERT_TRUE(server.running()) << server.failure();
  ASSERT_TRUE(server.put_file("a.exe", "body of a.exe"));
  zarn_server_connection connection(endpoint("https://127.0.0.1:" + std::to_string(server.port())), direct_settings());
  temp_dir folder;
  zarn_http_downloader missing;
  EXPECT_EQ(0, missing.get(&connection, "/deltas/a.exe", (folder / "delta").c_str()));
  EXPECT_EQ(zarn_http_downloader::failed_status, missing.failure());
  EXPECT_STREQ("The server answered 404 Not Found.", missing.failure_text());
  EXPECT_EQ(-1, access((folder / "delta").c_str(), F_OK));
  EXPECT_EQ(1, connection.is_open());
  EXPECT_EQ("FAILED: The server answered 404 Not Found.", fetch(&connection, "/missing"));
  EXPECT_EQ("body of a.exe", fetch(&connection, "/a.exe"));
  EXPECT_EQ(1, connection.connections_opened());
  EXPECT_EQ(1, server.connection_count());
}

// Error answers that cannot be read to a known end, or not cheaply, still
// close the connection: one delimited by the close, one past the 64 KiB an
// error body may have, and one cut short.
TEST_F(server_connection, an_error_answer_without_a_short_framed_body_closes_the_connection) {
  struct row {
    const char *name;
    std::string answer;
  } rows[] = {
      {"no length", "HTTP/1.1 404 Not Found\r\n\r\nnot here"},
      {"too long", "HTTP/1.1 404 Not Found\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x')},
      {"cut", "HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\nshort"},
  };
  for (const row &r : rows) {
    fault_server server({fault_step::send(r.answer), fault_step::hold()});
    zarn_server_connection connection(endpoint("http://" + server.host_port()), direct_settings());
    zarn_http_downloader downloader;
    std::string body;
    downloader.data_callback = collect;
    downloader.user_data = &body;
    downloader.idle_limit_ms = 500;
    EXPECT_EQ(0, downloader.get(&connection, "/deltas/a.exe")) << r.name;
    EXPECT_EQ("", body) << r.name;
    EXPECT_EQ(0, connection.is_open()) << r.name;
  }
}

TEST_F(server_connection, a_server_that_closes_after_each_response_is_reopened_transparently) {
  // Each connection answers one request as if it stayed open (no
  // "Connection: close"), then goes away.
  fault_server server({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), fault_step::close()});
  zarn_server_connection connection(endpoint("http://" + server.host_port()), direct_settings());
  report_capture reports;
  for (int i = 0; i < 3; ++i) EXPECT_EQ("hello", fetch(&connection, "/list")) << i;
  EXPECT_EQ(3, server.connection_count());
  EXPECT_EQ(3, connection.connections_opened());
  EXPECT_EQ(1, connection.lookups_done());
  EXPECT_EQ(nullptr, strstr(server.last_request().c_str(), "Connection: close")) << server.last_request();
  EXPECT_TRUE(reports.contains("the kept-alive connection was closed; opening a new one")) << reports.text();
}

// A server that sends a second response after the one asked for, in the
// same packet or a moment later: the answer ends where its length says, the
// rest is never read as the answer to anything, and the next request goes
// out on a new connection.
TEST_F(server_connection, a_second_response_sent_unasked_is_never_read_as_an_answer) {
  const std::string asked = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  const std::string unasked = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  struct row {
    const char *name;
    std::vector<fault_step> steps;
  } rows[] = {
      {"same packet", {fault_step::send(asked + unasked), fault_step::hold()}},
      {"a moment later", {fault_step::send(asked), fault_step::pause(100), fault_step::send(unasked), fault_step::hold()}},
      // Nothing is left unread, but a response came that nobody asked for.
      {"a bodiless 204 in the same packet", {fault_step::send(asked + "HTTP/1.1 204 No Content\r\n\r\n"), fault_step::hold()}},
      // The engine drops an interim response unseen; it still came unasked.
      {"an interim response in the same packet",
       {fault_step::send(asked + "HTTP/1.1 100 Continue\r\n\r\n"), fault_step::hold()}},
  };
  for (const row &r : rows) {
    fault_server server({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"), fault_step::hold()},
                        {{"GET /one ", r.steps}});
    zarn_server_connection connection(endpoint("http://" + server.host_port()), direct_settings());
    EXPECT_EQ("hello", fetch(&connection, "/one")) << r.name;
    zarn_sleep_ms(400);  // the late bytes are there before the next request
    EXPECT_EQ(0, connection.is_open()) << r.name;  // dropped, not kept for the next request
    const long long start = zarn_monotonic_ms();
    EXPECT_EQ("two", fetch(&connection, "/two")) << r.name;
    EXPECT_LT(zarn_monotonic_ms() - start, 5000) << r.name;  // not the idle limit on the old connection
    EXPECT_EQ(2, server.connection_count()) << r.name;
  }
}

// Over TLS, the late bytes sit in the socket as a record not yet decrypted:
// they still count as unread.
TEST_F(server_connection, a_second_response_sent_a_moment_later_over_tls_is_never_read_as_an_answer) {
  tls_script_server server(
      tls->file("good.pem"), tls->file("good.key"),
      {{fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), fault_step::pause(100),
        fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"), fault_step::hold()},
       {fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"), fault_step::hold()}});
  zarn_server_connection connection(endpoint("https://127.0.0.1:" + std::to_string(server.port())), direct_settings());
  EXPECT_EQ("hello", fetch(&connection, "/one"));
  zarn_sleep_ms(400);  // the late record is there before the next request
  EXPECT_EQ("two", fetch(&connection, "/two"));
  EXPECT_EQ(2, server.connection_count());
  connection.close();
}

TEST_F(server_connection, a_closed_keep_alive_is_reopened_once_and_no_more) {
  // The first request is answered, then the connection closes; every later
  // connection is closed without an answer.
  fault_server server({fault_step::close()},
                      {{"GET /one ", {fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                                      fault_step::close()}}});
  zarn_server_connection connection(endpoint("http://" + server.host_port()), direct_settings());
  EXPECT_EQ("ok", fetch(&connection, "/one"));
  EXPECT_EQ(0, fetch(&connection, "/two").find("FAILED: ")) << "the reopened connection got no answer either";
  EXPECT_EQ(2, server.connection_count());
  // A failure on a fresh connection is not retried at all.
  EXPECT_EQ(0, fetch(&connection, "/two").find("FAILED: "));
  EXPECT_EQ(3, server.connection_count());
}

TEST_F(server_connection, a_new_tls_connection_to_the_same_server_resumes_the_session) {
  // keepalive_timeout 0: nginx closes after every response, so each request
  // needs a new connection.
  // nginx's session tickets, with its default protocols and with TLS 1.3 only.
  const char *configs[] = {"keepalive_timeout 0;", "keepalive_timeout 0; ssl_protocols TLSv1.3;"};
  for (const char *config : configs) {
    nginx_server server(config, tls->file("good.pem"), tls->file("good.key"));
    ASSERT_TRUE(server.running()) << server.failure();
    ASSERT_TRUE(server.put_file("x", "x"));
    const zarn_server_endpoint target = endpoint("https://127.0.0.1:" + std::to_string(server.port()));
    zarn_server_connection connection(target, direct_settings());
    EXPECT_EQ("x", fetch(&connection, "/x")) << config;
    EXPECT_EQ(0, connection.socket().session_was_reused()) << config;
    EXPECT_EQ("x", fetch(&connection, "/x")) << config;
    EXPECT_EQ(1, connection.socket().session_was_reused()) << config;
    EXPECT_EQ(2, connection.connections_opened()) << config;
    EXPECT_EQ(2, server.connection_count()) << config;
    // Another connection object has no session to offer.
    zarn_server_connection other(target, direct_settings());
    EXPECT_EQ("x", fetch(&other, "/x")) << config;
    EXPECT_EQ(0, other.socket().session_was_reused()) << config;
  }
}

TEST_F(server_connection, an_unknown_name_is_looked_up_once_and_fails_every_open) {
  zarn_server_connection connection(endpoint("http://nowhere.test:80"), direct_settings());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(0, connection.open(0));
    EXPECT_EQ(zarn_server_connection::failure_lookup, connection.failure());
    EXPECT_STREQ("The server name nowhere.test could not be looked up.", connection.failure_text());
  }
  EXPECT_EQ(1, connection.lookups_done());
}

// Answers as CDNs and servers send them: interim responses first, trailer
// fields after a chunked body, a status line without a reason phrase. Each
// is read as the answer, in callback and in file mode.
TEST_F(server_connection, interim_responses_trailers_and_bare_status_lines_are_answers) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n";
  struct row {
    const char *name;
    std::string answer;
  } rows[] = {
      {"103 Early Hints", "HTTP/1.1 103 Early Hints\r\nLink: </list.gz>; rel=preload\r\n\r\n"
                          "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"trailer fields", chunked + "X-Checksum: 1\r\nX-Other: 2\r\n\r\n"},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello"},
  };
  for (const row &r : rows) {
    fault_server server({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"), fault_step::hold()},
                        {{"GET /one ", {fault_step::send(r.answer), fault_step::hold()}}});
    zarn_server_connection connection(endpoint("http://" + server.host_port()), direct_settings());
    EXPECT_EQ("hello", fetch(&connection, "/one")) << r.name;
    connection.close();  // the server serves one connection at a time
    temp_dir folder;
    zarn_http_downloader downloader;
    zarn_server_connection second(endpoint("http://" + server.host_port()), direct_settings());
    ASSERT_EQ(1, downloader.get(&second, "/one", (folder / "one").c_str())) << r.name;
    EXPECT_EQ("hello", read_file(folder / "one")) << r.name;
  }
}

// A response whose framing a proxy on the path could read another way fails
// with its own reason, and its connection is never used again: the next
// request goes out on a new one.
TEST_F(server_connection, an_ambiguously_framed_answer_fails_and_its_connection_is_dropped) {
  const char *const ambiguous = "The download failed: the server's answer was framed ambiguously.";
  struct row {
    const char *name;
    std::string answer;
    const char *failure;
  } rows[] = {
      {"length and chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged",
       ambiguous},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\nhello", ambiguous},
      {"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", ambiguous},
      {"chunked then gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       ambiguous},
      {"a lone CR", "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 0\r\nContent-Length: 5\r\n\r\nhello", ambiguous},
      // Error answers too, whose short bodies may be read to keep the
      // connection; one refused in its body is told by its status.
      {"an error answer with two lengths", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\nhello",
       ambiguous},
      {"an error answer with a lone CR in its chunks",
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\rhello\r\n0\r\n\r\n", "The server answered 404 Not Found."},
  };
  for (const row &r : rows) {
    fault_server server({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"), fault_step::hold()},
                        {{"GET /one ", {fault_step::send(r.answer), fault_step::hold()}}});
    zarn_server_connection connection(endpoint("http://" + server.host_port()), direct_settings());
    report_capture reports;
    EXPECT_EQ(std::string("FAILED: ") + r.failure, fetch(&connection, "/one")) << r.name;
    if (r.failure == ambiguous) {
      EXPECT_TRUE(reports.contains("framing refused: ")) << reports.text();
    }
    EXPECT_EQ(0, connection.is_open()) << r.name;
    EXPECT_EQ("two", fetch(&connection, "/two")) << r.name;
    EXPECT_EQ(2, server.connection_count()) << r.name;
    EXPECT_EQ(2, connection.connections_opened()) << r.name;
  }
}

}  // namespace
