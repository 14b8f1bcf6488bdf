// The HTTP engine against a real nginx on 127.0.0.1: the requests it builds
// must be accepted as they are, and the responses nginx really sends
// (Content-Length, chunked, keep-alive, errors, HEAD) must be parsed whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_engine.h"
#include "tests/net/http_recorder.h"
#include "tests/support/nginx_server.h"

namespace {
typedef std::vector<std::string> events_t;

// The caller must close the socket it gets. A failed connect closes its descriptor here, so -1
// leaves nothing to clean up.
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Five seconds for a receive and for a send: if nginx stalls, the call fails instead of hanging
  // the test run, and exchange then stops as if the peer had closed.
  timeval limit = {5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One exchange as a connection owner drives it: send what the engine queued,
// then feed received blocks until `done` says the response is over, the
// engine fails, or nginx closes the connection. Returns the last
// process_rx_data_block result (2 when the peer closed first).
template <class Done>
int exchange(int fd, http_recorder::engine_type *engine, Done done) {
  std::string request = take_all_tx(engine);
  // A short send returns -2, apart from the engine's own results. MSG_NOSIGNAL turns a write to a
  // closed peer into an error; without it SIGPIPE would end the whole test program.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -2;
  char block[8192];
  // done is asked before each recv, because on a connection kept open a recv after the complete
  // response would wait for the timeout. The cap bounds the loop at about 80 MB; reaching it also
  // gives 1, so callers check the events too.
  for (int reads = 0; reads < 10000 && !done(); reads++) {
    ssize_t n = recv(fd, block, sizeof block, 0);
    if (n <= 0) {
      engine->indicate_connection_closed();
      return 2;
    }
    int result = engine->process_rx_data_block(block, static_cast<int>(n));
    if (result != 1) return result;
  }
  return 1;
}

// Byte i is i * 31 + i / 977, cut to eight bits: byte 1 is 31, byte 976 is 48, byte 977 is 80. The
// first term alone repeats every 256 bytes, so two swapped 8192-byte blocks would compare equal;
// the second term makes them differ.
std::string pattern_file(size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; i++) s[i] = static_cast<char>((i * 31 + i / 977) & 0xff);
  return s;
}

class http_nginx : public ::testing::Test {
 protected:
  // sub_filter drops the length of what it rewrites, so nginx answers with a
  // chunked body.
  http_nginx() : server("location /chunked/ { sub_filter 'needle' 'NEEDLE'; sub_filter_once off; "
                       "sub_filter_types *; }") {}
  void SetUp() override { ASSERT_TRUE(server.running()) << server.failure(); }
  nginx_server server;
};
}  // namespace

TEST_F(http_nginx, GetWithCloseDeliversTheWholeFile) {
  const std::string content = pattern_file(300000);
  ASSERT_TRUE(server.put_file("downloads/big file.bin", content));
  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  http_recorder::engine_type engine;
  http_recorder rec(&engine);
  // Makes the engine report "close" after "body", which the lambda below waits for.
  engine.set_want_close(1);
  ASSERT_EQ(engine.start_http_GET(server.host_port().c_str(), "/downloads/big file.bin"), 1);
  int result = exchange(fd, &engine, [&] { return !rec.events.empty() && rec.events.back() == "close"; });
  close(fd);
  EXPECT_EQ(result, 1);
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.back(), "close");
  EXPECT_EQ(engine.state().status_code, 200);
  EXPECT_EQ(engine.state().content_length, 300000);
  EXPECT_EQ(rec.body.size(), content.size());
  EXPECT_TRUE(rec.body == content);
  EXPECT_EQ(rec.events.front(), "message 200");
  EXPECT_EQ(rec.events[rec.events.size() - 2], "body");
  EXPECT_EQ(server.count_requests("GET /downloads/big%20file.bin HTTP/1.1"), 1);
}

TEST_F(http_nginx, ChunkedBodyAndKeepAliveOnOneConnection) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i) + " has a needle in it\n";
  ASSERT_TRUE(server.put_file("chunked/t.txt", text));
  ASSERT_TRUE(server.put_file("plain.txt", "short body"));
  std::string expected = text;
  // The replacement has the same length and the search minds case, so going on from the same
  // position cannot find the word just replaced.
  for (size_t at = expected.find("needle"); at != std::string::npos; at = expected.find("needle", at))
    expected.replace(at, 6, "NEEDLE");

  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  http_recorder::engine_type engine;
  http_recorder rec(&engine);
  ASSERT_EQ(engine.start_http_GET("localhost", "/chunked/t.txt"), 1);
  // With no close wanted, "body" is the last event of a response. The lambda reads the recorder's
  // list by reference, so that list must be emptied before the second exchange; a leftover "body"
  // would end it before the first recv.
  auto body_done = [&] { return !rec.events.empty() && rec.events.back() == "body"; };
  EXPECT_EQ(exchange(fd, &engine, body_done), 1);
  EXPECT_EQ(engine.state().incoming_chunked, 1);
  EXPECT_TRUE(rec.body == expected) << rec.body.size() << " of " << expected.size();

  // The same connection serves the next request; this one has a length.
  rec.events.clear();
  rec.body.clear();
  ASSERT_EQ(engine.start_http_GET("localhost", "/plain.txt"), 1);
  EXPECT_EQ(exchange(fd, &engine, body_done), 1);
  close(fd);
  EXPECT_EQ(rec.events, (events_t{"message 200", "data 10", "body"}));
  EXPECT_EQ(rec.body, "short body");
  EXPECT_EQ(engine.state().incoming_chunked, 0);
}

TEST_F(http_nginx, HeadAndMissingFile) {
  ASSERT_TRUE(server.put_file("a.txt", "0123456789"));
  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  http_recorder::engine_type engine;
  http_recorder rec(&engine);
  auto body_done = [&] { return !rec.events.empty() && rec.events.back() == "body"; };
  ASSERT_EQ(engine.start_http_HEAD("localhost", "/a.txt"), 1);
  EXPECT_EQ(exchange(fd, &engine, body_done), 1);
  EXPECT_EQ(rec.events, (events_t{"message 200", "body"}));
  // The header tells the file's ten bytes although none of them are sent, hence no data event
  // above.
  EXPECT_EQ(engine.state().content_length, 10);

  rec.events.clear();
  // Set for the second request alone, since the HEAD before it needs the connection kept open.
  engine.set_want_close(1);
  ASSERT_EQ(engine.start_http_GET("localhost", "/missing.txt"), 1);
  EXPECT_EQ(exchange(fd, &engine, [&] { return !rec.events.empty() && rec.events.back() == "close"; }), 1);
  close(fd);
  EXPECT_EQ(engine.state().status_code, 404);
  EXPECT_STREQ(engine.state().reason_phrase, "Not Found");
  EXPECT_NE(rec.body.find("404"), std::string::npos);
  EXPECT_EQ(rec.events.back(), "close");
}
