/*
 * Runs the HTTP downloader against real servers on this machine and checks its result, the file it
 * leaves, its progress calls and its reports. nginx stands for a well-behaved server, while the
 * fault server plays a scripted list of steps such as sending, pausing, closing or holding the
 * connection. The usual order is to set limits and callbacks, call set_connection, which looks up
 * the address without connecting, and then call download, which connects, sends the request and
 * reads the answer. The body goes either to a named file or to a data callback, not to both.
 */
#include "net/http_downloader.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/net/http_recorder.h"
#include "net/tls_settings.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/tinyproxy_server.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"

namespace {

// The file a download left: the content (null: no file at all), and the
// report it must have produced (null: none in particular).
void expect_file_and_report(const std::string &out, const char *content, const report_capture &cap,
                            const char *report) {
  // Null and an empty string mean different things here: null demands that there is no file, an
  // empty string that the file reads back as empty.
  if (content) {
    EXPECT_EQ(content, read_file(out));
  } else {
    EXPECT_FALSE(file_exists(out));
  }
  if (report) {
    EXPECT_TRUE(cap.has_line(report)) << cap.text();
  }
}

typedef std::vector<std::pair<int, int>> progress_log;

// The user pointer is the log itself, so whoever sets this callback must set user_data to a
// progress_log as well. Downloads run on to their end with the 0 returned here.
int record_progress(void *user, int received, int expected) {
  static_cast<progress_log *>(user)->push_back({received, expected});
  return 0;
}

// Returns -1 when set_connection fails, so a test that expects 0 for a failed download cannot pass
// because the address was not found. A size_limit of -1 means that the size is not known
// beforehand.
int download_to(const std::string &server_host, int port, const std::string &path, const std::string &file,
                int size_limit = -1, int idle_ms = 30000, progress_log *progress = nullptr) {
  zarn_http_downloader downloader;
  downloader.size_limit = size_limit;
  downloader.idle_limit_ms = idle_ms;
  if (progress) {
    downloader.progress_callback = record_progress;
    downloader.user_data = progress;
  }
  if (!downloader.set_connection(server_host.c_str(), port, 0)) return -1;
  Buffer host;
  // The downloader sends the Host text it is given and does not derive it from set_connection, so
  // the port has to be put in here.
  zarn_http_host_field(&host, server_host.c_str(), port);
  return downloader.download(host.text(), path.c_str(), file.c_str());
}

TEST(http_downloader, nginx_file_mode_writes_body_and_reports_running_totals) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  std::string body;
  for (int i = 0; i < 20000; ++i) body += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(nginx.put_file("files/data.bin", body));
  temp_dir dir;
  progress_log progress;

  ASSERT_EQ(1, download_to("127.0.0.1", nginx.port(), "/files/data.bin", dir / "out.bin", -1, 30000, &progress));
  EXPECT_EQ(body, read_file(dir / "out.bin"));
  // One call comes before the first body byte and one at the end, so there are at least two
  // entries. How many lie between depends on how the 20000 bytes arrive, hence no exact count.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(std::make_pair(0, 20000), progress.front());
  EXPECT_EQ(std::make_pair(20000, 20000), progress.back());
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_EQ(20000, progress[i].second);
    // Strictly greater: a call that repeats the same total fails the test.
    EXPECT_GT(progress[i].first, progress[i - 1].first);
  }
}

TEST(http_downloader, nginx_zero_length_body_truncates_to_empty_file) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  ASSERT_TRUE(nginx.put_file("empty", ""));
  temp_dir dir;
  // The old content is there to show that the file is truncated although no body byte ever
  // arrives: opening it must not wait for the first data.
  ASSERT_TRUE(write_file(dir / "out", "old content"));
  EXPECT_EQ(1, download_to("127.0.0.1", nginx.port(), "/empty", dir / "out"));
  EXPECT_TRUE(file_exists(dir / "out"));
  EXPECT_EQ("", read_file(dir / "out"));
}

TEST(http_downloader, nginx_404_leaves_existing_file_untouched) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  temp_dir dir;
  std::string out = dir / "out";
  // The output file may be opened only after the status is known to be good. Opening it earlier
  // would empty the file before the 404 is seen.
  ASSERT_TRUE(write_file(out, "keep me"));
  report_capture cap(3);
  EXPECT_EQ(0, download_to("127.0.0.1", nginx.port(), "/missing", out));
  EXPECT_EQ("keep me", read_file(out));
  EXPECT_TRUE(cap.has_line("Warning in zarn_http_downloader::callback_message_received(), download failed for file '" +
                           out + "'.  Aborting download."));
  EXPECT_TRUE(cap.has_line("Error in zarn_http_downloader::download(), http data fetch failed."));
}

TEST(http_downloader, request_head_is_exact_and_carries_the_port) {
  fault_server server({fault_step::send(http_response("ok")), fault_step::close()});
  temp_dir dir;
  // The blank in the path is given raw and must be sent as %20; left as it is, it would end the
  // path early in the request line.
  ASSERT_EQ(1, download_to("127.0.0.1", server.port(), "/dir/a b", dir / "out"));
  EXPECT_EQ("GET /dir/a%20b HTTP/1.1\r\nHost: " + server.host_port() +
                "\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n",
            server.last_request());
  EXPECT_EQ("ok", read_file(dir / "out"));
}

TEST(http_downloader, host_field_names_the_port_only_when_not_80) {
  Buffer plain, with_port;
  zarn_http_host_field(&plain, "updates.example", 80);
  zarn_http_host_field(&with_port, "updates.example", 8080);
  EXPECT_STREQ("updates.example", plain.text());
  EXPECT_STREQ("updates.example:8080", with_port.text());
}

// One scripted answer and what the download must make of it. The size_limit is the exact size
// expected, not just an upper bound: with 6 a declared length of 5 is refused, with 5 it is taken.
// Where no length is declared, it stops the body once more has arrived.
struct fault_case {
  const char *name;
  std::vector<fault_step> steps;
  int size_limit;
  int idle_ms;
  int expected_result;
  const char *expected_content;  // null: the output file must not exist
  const char *expected_report;   // null: no particular report
};

TEST(http_downloader, fault_server_responses_in_file_mode) {
  const std::string head100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<fault_case> cases = {
      {"chunked body", {fault_step::send(chunked_head + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")}, -1, 30000, 1,
       "hello world", nullptr},
      {"HTTP/1.0 without length ends at close",
       {fault_step::send("HTTP/1.0 200 OK\r\n\r\nhello"), fault_step::close()}, -1, 30000, 1, "hello", nullptr},
      {"closed half-way with length", {fault_step::send(head100 + "hello"), fault_step::close()}, -1, 30000, 0,
       nullptr, "Error in zarn_http_downloader::download(), connection closed before the response was complete."},
      {"closed half-way in a chunked body", {fault_step::send(chunked_head + "5\r\nhello\r\n"), fault_step::close()},
       -1, 30000, 0, nullptr,
       "Error in zarn_http_downloader::download(), connection closed before the response was complete."},
      {"closed before any response", {fault_step::close()}, -1, 30000, 0, nullptr,
       "Error in zarn_http_downloader::download(), connection closed before the response was complete."},
      {"reset in the body", {fault_step::send(head100 + "hel"), fault_step::pause(100), fault_step::reset()}, -1,
       30000, 0, nullptr, nullptr},
      {"stalled body", {fault_step::send(head100 + "hel"), fault_step::hold()}, -1, 300, 0, nullptr,
       "Error in zarn_http_downloader::download(), nothing received for 300 ms."},
      {"endless body", {fault_step::send("HTTP/1.0 200 OK\r\n\r\n"), fault_step::endless()}, 1000, 30000, 0, nullptr,
       "Warning in zarn_http_downloader::callback_content_data_received(), more data than expected.  Aborting "
       "download."},
      {"length disagrees with the expected size", {fault_step::send(http_response("hello"))}, 6, 30000, 0, nullptr,
       "Warning in zarn_http_downloader::callback_message_received(), content length 5 differs from the expected "
       "6.  Aborting download."},
      {"length equal to the expected size", {fault_step::send(http_response("hello"))}, 5, 30000, 1, "hello",
       nullptr},
      {"not an HTTP response", {fault_step::send("garbage\r\n\r\n"), fault_step::close()}, -1, 30000, 0, nullptr,
       "Error in zarn_http_downloader::download(), http data fetch failed."},
  };
  for (const fault_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and directory for each case, so that a file or connection of one case cannot
    // satisfy the next.
    fault_server server(c.steps);
    temp_dir dir;
    std::string out = dir / "out";
    // The capture has to exist before the download starts, since the reports are made while it
    // runs.
    report_capture cap(3);
    EXPECT_EQ(c.expected_result, download_to("127.0.0.1", server.port(), "/f", out, c.size_limit, c.idle_ms));
    expect_file_and_report(out, c.expected_content, cap, c.expected_report);
  }
}

// The head of a response (status line and fields) may hold 100 lines and
// 64 KiB. A server that goes past either bound, or sends header lines
// without end, fails the download at once: the downloader reads little more
// than the bound and leaves no file.
TEST(http_downloader, response_heads_past_their_bounds_fail_the_download_promptly) {
  const char *const over_lines =
      "Error in zarn_http_data_processor_oline::process_rx_data_block(), response head over 100 lines.";
  const char *const over_bytes =
      "Error in zarn_http_data_processor_oline::process_rx_data_block(), response head over 64 KiB.";
  struct head_case {
    const char *name;
    std::vector<fault_step> steps;
    int expected_result;
    const char *report;  // null: the download succeeds with the body "ok"
  };
  // The first number is the count of lines, the second the size of the head in bytes, so each
  // bound is met exactly and then passed by one. The endless filler lines have 28 bytes each and
  // reach 100 lines after about 2800 bytes, long before 64 KiB. Empty lines end in the byte
  // report, so they do not run into the line bound.
  const std::vector<head_case> cases = {
      {"100 lines", {fault_step::send(padded_response_head(100, 4000) + "ok")}, 1, nullptr},
      {"101 lines", {fault_step::send(padded_response_head(101, 4000) + "ok")}, 0, over_lines},
      {"64 KiB", {fault_step::send(padded_response_head(20, 65536) + "ok")}, 1, nullptr},
      {"64 KiB and a byte", {fault_step::send(padded_response_head(20, 65537) + "ok")}, 0, over_bytes},
      {"endless header lines",
       {fault_step::send("HTTP/1.1 200 OK\r\n"), fault_step::endless("X-Filler: 0123456789abcdef\r\n")}, 0,
       over_lines},
      {"one endless header line", {fault_step::send("HTTP/1.1 200 OK\r\nX-Long: "), fault_step::endless()}, 0,
       over_bytes},
      {"endless empty lines", {fault_step::endless("\r\n")}, 0, over_bytes},
  };
  for (const head_case &c : cases) {
    SCOPED_TRACE(c.name);
    fault_server server(c.steps);
    temp_dir dir;
    std::string out = dir / "out";
    report_capture cap(3);
    auto start = std::chrono::steady_clock::now();
    // The idle limit stays at its default of 30 s, so the 10 s allowed below cannot be met by
    // waiting for that limit to run out.
    EXPECT_EQ(c.expected_result, download_to("127.0.0.1", server.port(), "/f", out));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The endless server stops after 256 MiB or 20 s; a bounded reader is
    // done long before, with at most the socket buffers sent beyond the head.
    EXPECT_LT(seconds, 10.0);
    // 32 MiB is far more than the head bound and the socket buffers together, and far less than
    // the 256 MiB an unbounded reader would take.
    EXPECT_LT(server.bytes_sent(), 32LL << 20);
    expect_file_and_report(out, c.report ? nullptr : "ok", cap, c.report);
  }
}

// An HTTPS server that accepts and never answers the TLS hello is given up
// after the idle limit like one that refuses; the file is not created. (The
// silent server holds the connection for 25 s at most.)
TEST(http_downloader, silent_tls_server_fails_the_connect_within_the_idle_limit) {
  fault_server silent({fault_step::hold()});
  // The context is global to the process. It is set aside and the pointer cleared, so that
  // zarn_ssl_startup starts from none and the one in place before can be put back at the end.
  SSL_CTX *saved = global_ssl_context;
  global_ssl_context = nullptr;
  ASSERT_EQ(1, zarn_ssl_startup());
  temp_dir dir;
  report_capture cap(3);
  zarn_http_downloader downloader;
  downloader.idle_limit_ms = 300;
  ASSERT_EQ(1, downloader.set_connection("127.0.0.1", silent.port(), 1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, downloader.download(silent.host_port().c_str(), "/f", (dir / "out").c_str()));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Free first, then restore: in the other order the saved context would be freed and the one made
  // here lost.
  SSL_CTX_free(global_ssl_context);
  global_ssl_context = saved;
  // 5 s leaves ample room over the 300 ms limit and is still far below the 25 s for which the
  // server holds the connection.
  EXPECT_LT(seconds, 5.0);
  // The server did accept the connection, so the failure comes from the handshake that was never
  // answered and not from a refused connect.
  EXPECT_EQ(1, silent.connection_count());
  EXPECT_TRUE(cap.has_line("Error in zarn_http_downloader::download(), connect failed.")) << cap.text();
  EXPECT_FALSE(file_exists(dir / "out"));
}

// An idle limit longer than one read wait (5 s): the limit must count from
// the last byte, not restart at every wait, or a stalled server is never cut
// off. The download fails after the limit, at most one wait later.
TEST(http_downloader, stall_longer_than_one_read_wait_is_cut_off) {
  // Only 3 of the 100 declared bytes are sent, so the response is neither complete nor closed and
  // nothing but the idle limit can end the download.
  fault_server server({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhel"), fault_step::hold()});
  temp_dir dir;
  report_capture cap(3);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, download_to("127.0.0.1", server.port(), "/f", dir / "out", -1, 5200));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound catches a download that gives up after its first 5 s wait. The upper one is
  // the limit of 5.2 s, one more wait of 5 s and 1 s to spare, 11.2 s in all.
  EXPECT_GE(seconds, 5.2);
  EXPECT_LE(seconds, 5.2 + 5.0 + 1.0);
  EXPECT_TRUE(cap.has_line("Error in zarn_http_downloader::download(), nothing received for 5200 ms.")) << cap.text();
  EXPECT_FALSE(file_exists(dir / "out"));
}

// Shared by both callbacks through the one user_data pointer, so it must outlive the download.
// accept is what collect_data returns: 1 goes on, 0 refuses the data.
struct callback_state {
  progress_log progress;
  std::string data;
  int calls = 0;
  int accept = 1;
};

int collect_data(void *user, const unsigned char *data, int count) {
  callback_state *state = static_cast<callback_state *>(user);
  ++state->calls;
  // The bytes are kept before the answer is given, so data also holds the piece that was refused.
  state->data.append(reinterpret_cast<const char *>(data), static_cast<size_t>(count));
  return state->accept;
}

int collect_progress(void *user, int received, int expected) {
  static_cast<callback_state *>(user)->progress.push_back({received, expected});
  return 0;
}

// The callback's answer decides the result: with 1 the download returns 1, with 0 it returns 0. In
// both runs the body was handed over and counted, so data and the two progress entries, (0, 20)
// and (20, 20), are the same.
TEST(http_downloader, callback_mode_delivers_body_and_stops_when_callback_refuses) {
  for (int accept : {1, 0}) {
    SCOPED_TRACE(accept);
    fault_server server({fault_step::send(http_response("twenty bytes of body"))});
    callback_state state;
    state.accept = accept;
    zarn_http_downloader downloader;
    downloader.data_callback = collect_data;
    downloader.progress_callback = collect_progress;
    downloader.user_data = &state;
    ASSERT_EQ(1, downloader.set_connection("127.0.0.1", server.port(), 0));
    report_capture cap(3);
    // No file name is passed; together with a data callback this selects callback mode.
    EXPECT_EQ(accept, downloader.download(server.host_port().c_str(), "/list"));
    EXPECT_EQ("twenty bytes of body", state.data);
    ASSERT_EQ(2u, state.progress.size());
    EXPECT_EQ(std::make_pair(0, 20), state.progress[0]);
    EXPECT_EQ(std::make_pair(20, 20), state.progress[1]);
    if (!accept) {
      EXPECT_TRUE(cap.has_line("Error in zarn_http_downloader::download(), http data fetch failed."));
    }
  }
}

TEST(http_downloader, callback_mode_refuses_error_status) {
  fault_server server({fault_step::send(http_response("nope", true, "HTTP/1.1 404 Not Found"))});
  callback_state state;
  zarn_http_downloader downloader;
  downloader.data_callback = collect_data;
  downloader.user_data = &state;
  ASSERT_EQ(1, downloader.set_connection("127.0.0.1", server.port(), 0));
  report_capture cap(3);
  EXPECT_EQ(0, downloader.download("127.0.0.1", "/list"));
  // The body nope of the 404 must not reach the callback, or the caller would take an error page
  // for the data it asked for.
  EXPECT_EQ(0, state.calls);
  EXPECT_TRUE(cap.has_line(
      "Warning in zarn_http_downloader::callback_message_received(), download failed in callback mode."));
}

TEST(http_downloader, misuse_and_connect_failures_are_reported) {
  temp_dir dir;
  report_capture cap(3);
  zarn_http_downloader downloader;
  EXPECT_EQ(0, downloader.set_connection(nullptr, 80, 0));
  EXPECT_TRUE(cap.has_line("Error in zarn_http_downloader::set_connection(), NULL host name."));
  // The failed set_connection left no address, yet the report is about the missing destination:
  // the arguments are checked before the address.
  EXPECT_EQ(0, downloader.download("h", "/p"));
  EXPECT_TRUE(cap.has_line(
      "Error in zarn_http_downloader::download(), NULL destination file name and NULL download data callback."));

  callback_state state;
  downloader.data_callback = collect_data;
  downloader.user_data = &state;
  // A data callback and a file name together are refused before anything is opened, so the file
  // must not appear.
  EXPECT_EQ(0, downloader.download("h", "/p", (dir / "f").c_str()));
  EXPECT_TRUE(cap.has_line("Error in zarn_http_downloader::download(), attempt to do file based download after "
                           "setting data callback."));
  EXPECT_FALSE(file_exists(dir / "f"));

  // Nothing listens on a port that was free a moment ago.
  zarn_http_downloader refused;
  // set_connection succeeds although nobody listens, because it does not connect; the refusal
  // shows up in download.
  ASSERT_EQ(1, refused.set_connection("127.0.0.1", pick_free_loopback_port(), 0));
  EXPECT_EQ(0, refused.download("127.0.0.1", "/p", (dir / "g").c_str()));
  EXPECT_FALSE(file_exists(dir / "g"));
}

// set_connection's own connection is a per-server connection like the run's:
// it reaches a server on IPv6 only, by its literal, and goes through the
// proxy the environment names (an http:// server in absolute form).
TEST(http_downloader, its_own_connection_reaches_ipv6_and_takes_the_environment_s_proxy) {
  scoped_environment environment;
  temp_dir dir;
  nginx_server v6("", "", "", nginx_server::listen_ipv6);
  ASSERT_TRUE(v6.running()) << v6.failure();
  ASSERT_TRUE(v6.put_file("list.txt", "ipv6 list"));
  zarn_http_downloader direct;
  // The literal goes to set_connection without brackets, while the Host field below needs them to
  // keep the address apart from the port.
  ASSERT_EQ(1, direct.set_connection("::1", v6.port(), 0));
  const std::string v6_host = "[::1]:" + std::to_string(v6.port());
  ASSERT_EQ(1, direct.download(v6_host.c_str(), "/list.txt", (dir / "v6").c_str())) << direct.failure_text();
  EXPECT_EQ("ipv6 list", read_file(dir / "v6"));

  fault_server plain({fault_step::send(http_response("through the proxy"))});
  tinyproxy_server proxy;
  ASSERT_TRUE(proxy.running()) << proxy.failure();
  // The proxy has to be in the environment before set_connection, which is where it is chosen. The
  // IPv6 download above runs before it is set.
  environment.set("http_proxy", proxy.url());
  zarn_http_downloader proxied;
  ASSERT_EQ(1, proxied.set_connection("127.0.0.1", plain.port(), 0));
  ASSERT_EQ(1, proxied.download(plain.host_port().c_str(), "/list.txt", (dir / "proxied").c_str()))
      << proxied.failure_text();
  EXPECT_EQ("through the proxy", read_file(dir / "proxied"));
  // The content alone would be the same without a proxy. The absolute URL in the proxy's own log
  // shows that the request went through it.
  EXPECT_NE(std::string::npos, proxy.log().find("GET http://" + plain.host_port() + "/list.txt HTTP/1.1"))
      << proxy.log();
}

// One downloader, several downloads: each one its own connection, asking
// the server to close it and closing it itself, so a server that keeps the
// connection open (and serves one connection at a time) or answers twice
// never holds up or feeds the next download. A failed TLS handshake leaves
// nothing behind either: the next download connects again.
TEST(http_downloader, each_download_of_one_object_opens_and_closes_its_own_connection) {
  temp_dir dir;
  // The second answer carries a further response behind the first. Were the connection used again,
  // the next download would read two from it instead of one.
  for (const std::string &answer : {http_response("one"), http_response("one") + http_response("two")}) {
    fault_server server({fault_step::send(answer), fault_step::hold()});
    zarn_http_downloader downloader;
    downloader.idle_limit_ms = 2000;
    // Called once for all three downloads: the address found stays in the object, while the
    // connections do not.
    ASSERT_EQ(1, downloader.set_connection("127.0.0.1", server.port(), 0));
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(1, downloader.download(server.host_port().c_str(), "/f", (dir / "out").c_str()))
          << downloader.failure_text();
      // 1.5 s lies below the idle limit of 2 s, so a download that waits out the limit on the held
      // connection fails here even if its file is right.
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
      EXPECT_EQ("one", read_file(dir / "out"));
      EXPECT_NE(std::string::npos, server.last_request().find("\r\nConnection: close\r\n")) << server.last_request();
    }
    EXPECT_EQ(3, server.connection_count());
  }

  fault_server plain({fault_step::send("not a TLS server\r\n"), fault_step::close()});
  SSL_CTX *saved = global_ssl_context;
  global_ssl_context = nullptr;
  ASSERT_EQ(1, zarn_ssl_startup());
  zarn_http_downloader secure;
  secure.idle_limit_ms = 300;  // the fixture waits for a request head that never comes
  ASSERT_EQ(1, secure.set_connection("127.0.0.1", plain.port(), 1));
  EXPECT_EQ(0, secure.download(plain.host_port().c_str(), "/f", (dir / "tls").c_str()));
  // The same call again: the count of 2 below shows that the second download connected anew and
  // did not stop at, or go on with, what the first had left.
  EXPECT_EQ(0, secure.download(plain.host_port().c_str(), "/f", (dir / "tls").c_str()));
  SSL_CTX_free(global_ssl_context);
  global_ssl_context = saved;
  EXPECT_EQ(2, plain.connection_count());
  EXPECT_FALSE(file_exists(dir / "tls"));
}

// set_connection looks up the proxy's name instead of the server's when the
// environment names a proxy; a proxy setting that cannot be used, or a proxy
// whose name has no address, is reported as what it is, never as a server
// name that could not be looked up (the server here is an address).
TEST(http_downloader, set_connection_reports_an_unusable_proxy_as_the_proxy) {
  // The first row fails on the scheme before any lookup, the second on the lookup of the proxy's
  // name. Both reports name the server only as the host that got no connection.
  const struct {
    const char *proxy;
    const char *report;
  } rows[] = {
      {"socks5://127.0.0.1:1080",
       "Error in zarn_http_downloader::set_connection(), no connection to host '127.0.0.1': Proxy setting not usable: "
       "the proxy socks5://127.0.0.1:1080 is not supported (only http:// proxies are)."},
      {"http://nonexistent.invalid:3128",
       "Error in zarn_http_downloader::set_connection(), no connection to host '127.0.0.1': Proxy "
       "http://nonexistent.invalid:3128 could not be reached (its name: no address)."},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.proxy);
    scoped_environment environment;
    environment.set("http_proxy", row.proxy);
    report_capture cap(3);
    zarn_http_downloader downloader;
    EXPECT_EQ(0, downloader.set_connection("127.0.0.1", 80, 0));
    EXPECT_TRUE(cap.has_line(row.report)) << cap.text();
    // Finding the right report is not enough, as a second one blaming the server's name could
    // stand beside it.
    EXPECT_EQ(std::string::npos, cap.text().find("unable to look up host")) << cap.text();
  }
}

// A name that does not resolve must never turn into the all-zero address,
// which connects to this machine: a listener on loopback sees no request,
// also when an earlier lookup of the same downloader succeeded.
TEST(http_downloader, unresolvable_host_never_connects) {
  fault_server listener({fault_step::send(http_response("local listener"))});
  temp_dir dir;
  // The second pass first looks up a valid address. The failed lookup after it must drop that
  // address, or the download would go to the server of the earlier call.
  for (bool resolved_before : {false, true}) {
    SCOPED_TRACE(resolved_before);
    zarn_http_downloader downloader;
    if (resolved_before) {
      ASSERT_EQ(1, downloader.set_connection("127.0.0.1", listener.port(), 0));
    }
    report_capture cap(3);
    EXPECT_EQ(0, downloader.set_connection("nonexistent.invalid", listener.port(), 0));
    // Called in spite of the failed set_connection, as a careless caller might do; download has to
    // notice by itself that there is no address.
    EXPECT_EQ(0, downloader.download("nonexistent.invalid", "/list", (dir / "out").c_str()));
    EXPECT_TRUE(cap.has_line(
        "Error in zarn_http_downloader::set_connection(), unable to look up host 'nonexistent.invalid'."));
    EXPECT_TRUE(cap.has_line(
        "Error in zarn_http_downloader::download(), no server address (the host was not looked up)."));
    EXPECT_FALSE(file_exists(dir / "out"));
  }
  usleep(200 * 1000);  // a connection, had one been made, is accepted within 50 ms
  // Counts both passes together. It also covers the successful set_connection of the second pass,
  // which must not have connected either.
  EXPECT_EQ(0, listener.connection_count()) << listener.last_request();
}

// Resuming: the file holds "hello " (6 bytes) of "hello world" (11 bytes).
struct resume_case {
  const char *name;
  std::vector<fault_step> steps;
  // Matters when a body is cut off: 1 keeps what has arrived, 0 removes the file. An answer that
  // is refused leaves the old file alone.
  int keep_partial;
  int expected_result;
  // The value of resume_result(), which is separate from success: an answer can be accepted as
  // range_appended and its body still be cut off.
  int expected_outcome;
  const char *expected_content;  // null: the file must be gone
  const char *expected_report;   // null: no particular report
};

TEST(http_downloader, resumed_download_appends_only_a_matching_partial_answer) {
  const std::string rest = "world";
  // Takes the Content-Length from the body, so range and length agree when the body fits the
  // range; 6-10 needs 10 - 6 + 1 = 5 bytes.
  auto partial = [](const std::string &range, const std::string &body) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: " + range +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  const char *mismatch =
      "Warning in zarn_http_downloader::callback_message_received(), partial content does not continue the file.  "
      "Aborting download.";
  // A 206 is appended only if it starts at 6, ends at 10, names a total of 11 and has a matching
  // length. The upper-case body shows whether the file was replaced or added to. The cut 206 loses
  // its last 2 bytes, leaving wor after the kept part. The cut at 60 yields HE because the head
  // takes 58 bytes; a change to http_response that alters the head's length changes this
  // expectation.
  const std::vector<resume_case> cases = {
      {"matching 206 appends", {fault_step::send(partial("bytes 6-10/11", rest))}, 1, 1,
       zarn_http_downloader::range_appended, "hello world", nullptr},
      {"200 replaces the file", {fault_step::send(http_response("HELLO WORLD"))}, 1, 1,
       zarn_http_downloader::range_restarted, "HELLO WORLD", nullptr},
      {"206 from another offset", {fault_step::send(partial("bytes 5-10/11", "oworld"))}, 1, 0,
       zarn_http_downloader::range_refused, "hello ", mismatch},
      {"206 of another total", {fault_step::send(partial("bytes 6-11/12", "world!"))}, 1, 0,
       zarn_http_downloader::range_refused, "hello ", mismatch},
      {"206 short of the end", {fault_step::send(partial("bytes 6-9/11", "worl"))}, 1, 0,
       zarn_http_downloader::range_refused, "hello ", mismatch},
      {"206 without Content-Range",
       {fault_step::send("HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nworld")}, 1, 0,
       zarn_http_downloader::range_refused, "hello ", mismatch},
      {"206 whose length contradicts its range",
       {fault_step::send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-10/11\r\nContent-Length: 4\r\n\r\n"
                         "worl")},
       1, 0, zarn_http_downloader::range_refused, "hello ", mismatch},
      {"416 is refused", {fault_step::send(http_response("", true, "HTTP/1.1 416 Range Not Satisfiable"))}, 1, 0,
       zarn_http_downloader::range_refused, "hello ", nullptr},
      {"cut resumed body keeps what arrived",
       {fault_step::send(partial("bytes 6-10/11", rest).substr(0, partial("bytes 6-10/11", rest).size() - 2)),
        fault_step::close()},
       1, 0, zarn_http_downloader::range_appended, "hello wor", nullptr},
      {"cut whole body is kept when asked", {fault_step::send(http_response("HELLO WORLD").substr(0, 60)), fault_step::close()},
       1, 0, zarn_http_downloader::range_restarted, "HE", nullptr},
      {"cut whole body is removed by default", {fault_step::send(http_response("HELLO WORLD").substr(0, 60)), fault_step::close()},
       0, 0, zarn_http_downloader::range_restarted, nullptr, nullptr},
  };
  for (const resume_case &c : cases) {
    SCOPED_TRACE(c.name);
    fault_server server(c.steps);
    temp_dir dir;
    std::string out = dir / "out";
    ASSERT_TRUE(write_file(out, "hello "));
    report_capture cap(3);
    progress_log progress;
    zarn_http_downloader downloader;
    // The size of the whole file, not of the missing 5 bytes; the total in Content-Range is held
    // against it.
    downloader.size_limit = 11;
    downloader.resume_from(6);
    downloader.keep_partial_file(c.keep_partial);
    downloader.progress_callback = record_progress;
    downloader.user_data = &progress;
    ASSERT_EQ(1, downloader.set_connection("127.0.0.1", server.port(), 0));
    EXPECT_EQ(c.expected_result, downloader.download("127.0.0.1", "/f", out.c_str()));
    EXPECT_EQ(c.expected_outcome, downloader.resume_result());
    // The range is left open at the end, and it is requested in every case, also where the server
    // answers with a 200 or 416.
    EXPECT_NE(std::string::npos, server.last_request().find("\r\nRange: bytes=6-\r\n")) << server.last_request();
    expect_file_and_report(out, c.expected_content, cap, c.expected_report);
    // An appended body counts on from the kept bytes.
    if (c.expected_outcome == zarn_http_downloader::range_appended && !progress.empty()) {
      EXPECT_EQ(std::make_pair(6, 11), progress.front());
    }
  }
}

TEST(http_downloader, a_file_shorter_than_the_resume_offset_is_not_appended_to) {
  fault_server server({fault_step::send(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-10/11\r\nContent-Length: 5\r\n\r\nworld")});
  temp_dir dir;
  std::string out = dir / "out";
  // 3 bytes on disk against an offset of 6. The answer itself is valid, but appending it would
  // give helworld, so the real length of the file has to be checked too.
  ASSERT_TRUE(write_file(out, "hel"));
  zarn_http_downloader downloader;
  downloader.size_limit = 11;
  downloader.resume_from(6);
  downloader.keep_partial_file(1);
  ASSERT_EQ(1, downloader.set_connection("127.0.0.1", server.port(), 0));
  EXPECT_EQ(0, downloader.download("127.0.0.1", "/f", out.c_str()));
  EXPECT_EQ(zarn_http_downloader::range_refused, downloader.resume_result());
  EXPECT_EQ("hel", read_file(out));
}

TEST(http_downloader, nginx_answers_a_resume_with_the_rest_of_the_file) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  std::string content(100000, 0);
  // The bytes repeat with a period of 256 and take on all values, zero included. 60000 is 234 *
  // 256 + 96, so the rest starts in the middle of a period, and a body taken from the start of the
  // file would not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(nginx.put_file("f.bin", content));
  temp_dir dir;
  std::string out = dir / "out";
  ASSERT_TRUE(write_file(out, content.substr(0, 60000)));
  zarn_http_downloader downloader;
  downloader.size_limit = static_cast<int>(content.size());
  downloader.resume_from(60000);
  downloader.keep_partial_file(1);
  ASSERT_EQ(1, downloader.set_connection("127.0.0.1", nginx.port(), 0));
  Buffer host;
  zarn_http_host_field(&host, "127.0.0.1", nginx.port());
  EXPECT_EQ(1, downloader.download(host.text(), "/f.bin", out.c_str()));
  EXPECT_EQ(zarn_http_downloader::range_appended, downloader.resume_result());
  // Compared as a plain truth value, so a mismatch does not print two binary strings of 100000
  // bytes.
  EXPECT_TRUE(content == read_file(out));
}

}  // namespace
