#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <functional>
#include <string>
#include <vector>

#include "net/http_engine.h"
#include "net/user_agent.h"
#include "tests/net/http_recorder.h"
#include "tests/support/report_capture.h"

namespace {
struct engine_fixture {
  http_recorder::engine_type engine;
  http_recorder rec{&engine};
};

// A server engine that has received one request, so the version number of
// the last received message is known.
struct answering : engine_fixture {
  // The request is complete when the test starts, so "message 0" and "body" are already among the
  // recorded events.
  explicit answering(const char *request = "GET / HTTP/1.1\r\n\r\n") { feed(&engine, request); }
};
}  // namespace

TEST(http_send, GetRequestAsTheDownloaderSendsIt) {
  engine_fixture f;
  f.engine.set_want_close(1);
  EXPECT_EQ(f.engine.start_http_GET("updates.example:8080", "/downloads/a b.gz"), 1);
  EXPECT_EQ(f.engine.state().client_mode, 1);
  EXPECT_EQ(take_all_tx(&f.engine),
            "GET /downloads/a%20b.gz HTTP/1.1\r\n"
            "Host: updates.example:8080\r\n"
            "Content-Length: 0\r\n"
            "Accept-Encoding: identity\r\n"
            "Connection: close\r\n"
            "\r\n");
  // One request per connection once it asked for the close.
  EXPECT_EQ(f.engine.start_http_GET("h", "/again"), 0);
  EXPECT_EQ(take_all_tx(&f.engine), "");
}

// Once set, every request names the program, its version and the system;
// words are cut to what a field value can carry.
TEST(http_send, RequestsCarryTheUserAgentOnceSet) {
  struct utsname system;
  ASSERT_EQ(0, uname(&system));
  const std::string platform = " (" + std::string(system.sysname) + "; " + system.machine + ")";
  const struct {
    const char *product, *version, *expected;
  } rows[] = {
      {"ostrand-launcher", "1.096-mst-alpha1", "ostrand-launcher/1.096-mst-alpha1"},
      {"ostrand publish\r\nX-Evil: 1", "2 (x)", "ostrandpublishX-Evil1/2x"},
      {"p", nullptr, "p/"},
  };
  for (const auto &row : rows) {
    zarn_set_user_agent(row.product, row.version);
    EXPECT_EQ(row.expected + platform, zarn_user_agent());
    for (int head = 0; head < 2; ++head) {
      engine_fixture f;
      f.engine.set_want_close(1);
      ASSERT_EQ(1, head ? f.engine.start_http_HEAD("h", "/a") : f.engine.start_http_GET("h", "/a"));
      EXPECT_EQ(std::string(head ? "HEAD" : "GET") + " /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
                "Accept-Encoding: identity\r\nUser-Agent: " + row.expected + platform + "\r\nConnection: close\r\n\r\n",
                take_all_tx(&f.engine));
    }
  }
  zarn_set_user_agent(nullptr, nullptr);
  EXPECT_STREQ("", zarn_user_agent());
  engine_fixture f;
  ASSERT_EQ(1, f.engine.start_http_GET("h", "/a"));
  EXPECT_EQ(std::string::npos, take_all_tx(&f.engine).find("User-Agent"));
}

TEST(http_send, GetPathEscaping) {
  struct {
    std::string path;
    std::string sent;
  } cases[] = {
      {"/caf\xe9", "/caf%e9"},
      {"/del\x7f", "/del%7f"},
      {"/a\tb\r\nc", "/a%09b%0d%0ac"},
      {"/!~%?x=1&y", "/!~%?x=1&y"},  // 0x21 and 0x7E, '%' and '?' stay
      {"", "/"},
  };
  for (auto &k : cases) {
    engine_fixture f;
    ASSERT_EQ(f.engine.start_http_GET("h", k.path.c_str()), 1);
    std::string sent = take_all_tx(&f.engine);
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "GET " + k.sent + " HTTP/1.1") << k.path;
  }
  engine_fixture null_path;
  null_path.engine.start_http_GET(nullptr, nullptr);
  EXPECT_EQ(take_all_tx(&null_path.engine),
            "GET / HTTP/1.1\r\nHost: (null)\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n");
}

TEST(http_send, HeadRequestKeepsThePathAndAllowsAnotherRequest) {
  engine_fixture f;
  EXPECT_EQ(f.engine.start_http_HEAD("h", "/a b"), 1);
  EXPECT_EQ(take_all_tx(&f.engine), "HEAD /a b HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_STREQ(f.engine.state().request_method_sent, "HEAD");
  EXPECT_EQ(f.engine.start_http_GET("h", "/"), 1);  // no close asked for: the connection stays usable
}

TEST(http_send, PostPumpsTheBodyWithLengthOrChunks) {
  std::string body(20000, 'p');
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<char>('a' + i % 26);

  engine_fixture plain;
  plain.rec.tx_body = body;
  EXPECT_EQ(plain.engine.start_http_POST("h", "/in", 13, 20000), 1);
  EXPECT_EQ(plain.engine.state().outgoing_body_remaining, 0);
  EXPECT_EQ(take_all_tx(&plain.engine),
            "POST /in HTTP/1.1\r\nHost: h\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 20000\r\nAccept-Encoding: identity\r\n\r\n" +
                body);

  engine_fixture chunked;
  chunked.engine.set_allow_chunked_sending(1);
  chunked.engine.set_send_expect(1);
  chunked.rec.tx_body = body;
  EXPECT_EQ(chunked.engine.start_http_POST("h", "/in", 1, -1), 1);
  EXPECT_EQ(take_all_tx(&chunked.engine),
            "POST /in HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\nAccept-Encoding: identity\r\nExpect: 100-continue\r\n\r\n"
            "2000\r\n" + body.substr(0, 8192) + "\r\n2000\r\n" + body.substr(8192, 8192) + "\r\ne20\r\n" +
                body.substr(16384) + "\r\n0\r\n\r\n");
}

TEST(http_send, BodyThatArrivesLaterIsPumpedByGetTxDataBlock) {
  engine_fixture f;
  f.rec.tx_end_result = 0;  // nothing yet
  f.rec.tx_body = "abc";
  EXPECT_EQ(f.engine.start_http_POST("h", "/", 1, 7), 1);
  take_all_tx(&f.engine);
  EXPECT_EQ(f.engine.state().outgoing_body_remaining, 4);
  // A new message must wait for the rest of this body.
  report_capture cap(1);
  EXPECT_EQ(f.engine.start_http_GET("h", "/"), 0);
  EXPECT_TRUE(cap.has_line(
      "Error in zarn_http_data_processor_oline, attempt to 'start_http_GET' without completing previous message."));
  f.rec.tx_body += "defg";
  char block[64];
  EXPECT_EQ(f.engine.get_tx_data_block(block, sizeof block), 4);
  EXPECT_EQ(std::string(block, 4), "defg");
  EXPECT_EQ(f.engine.state().outgoing_body_remaining, 0);
}

TEST(http_send, BodyEndingBeforeItsDeclaredLengthFails) {
  engine_fixture f;
  f.rec.tx_body = "short";
  EXPECT_EQ(f.engine.start_http_POST("h", "/", 1, 10), 0);
  char block[256];
  EXPECT_EQ(f.engine.get_tx_data_block(block, sizeof block), -1);
  EXPECT_EQ(f.engine.state().failed, 0);

  // Without a tx callback there is no body to pump at all.
  zarn_http_data_processor_oline bare;
  report_capture cap(1);
  EXPECT_EQ(bare.start_http_POST("h", "/", 1, 3), 0);
  EXPECT_TRUE(cap.has_line("Error in zarn_http_data_processor_oline::fill_content_body(), tx callback function was NULL."));

  // A callback that reports an error, or more bytes than it was asked for.
  for (int bad : {-2, 9000}) {
    engine_fixture e;
    e.rec.tx_end_result = bad;
    if (bad > 0)
      e.engine.set_callbacks(&e.rec, http_recorder::on_close, http_recorder::on_message, http_recorder::on_body,
                             http_recorder::on_data,
                             [](http_recorder::engine_type *, http_recorder *, unsigned char *, int) { return 9000; });
    EXPECT_EQ(e.engine.start_http_POST("h", "/", 1, 100), 0) << bad;
  }
}

TEST(http_send, ChunkedResponseToAnHttp11Request) {
  answering a;
  a.engine.set_allow_chunked_sending(1);
  a.rec.tx_body = "0123456789";
  EXPECT_EQ(a.engine.send_response(200, 2, 10, "OK"), 1);
  EXPECT_EQ(take_all_tx(&a.engine),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            "a\r\n0123456789\r\n0\r\n\r\n");
  EXPECT_EQ(a.rec.events, (std::vector<std::string>{"message 0", "body"}));  // no close asked for
}

TEST(http_send, ResponseForms) {
  struct {
    const char *request;
    int chunked, length;
    const char *body;
    const char *expected;
  } cases[] = {
      // HTTP/1.0 peer: length field, closes.
      {"GET / HTTP/1.0\r\n\r\n", 1, 3, "abc",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\nConnection: close\r\n\r\n"
       "abc"},
      // HEAD: the head only.
      {"HEAD / HTTP/1.1\r\n\r\n", 0, 3, "abc",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n\r\n"},
      // Unknown length without chunks: the connection end delimits the body.
      {"GET / HTTP/1.1\r\n\r\n", 0, -1, "xyz",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\nxyz"},
  };
  for (auto &k : cases) {
    answering a(k.request);
    a.engine.set_allow_chunked_sending(k.chunked);
    a.rec.tx_body = k.body;
    EXPECT_EQ(a.engine.send_response(200, 1, k.length, "OK"), 1) << k.request;
    EXPECT_EQ(take_all_tx(&a.engine), k.expected) << k.request;
  }
}

TEST(http_send, FixedResponses) {
  typedef int (*sender)(zarn_http_data_processor_oline *);
  struct {
    sender send;
    const char *expected;
  } cases[] = {
      {[](zarn_http_data_processor_oline *e) { return e->send_response_100_continue(); },
       "HTTP/1.1 100 continue\r\nContent-Length: 0\r\n\r\n"},
      {[](zarn_http_data_processor_oline *e) { return e->send_response_301_moved_permanently("http://x/y"); },
       "HTTP/1.1 301 Moved Permanently\r\nLocation: http://x/y\r\nContent-Length: 0\r\n\r\n"},
      {[](zarn_http_data_processor_oline *e) { return e->send_response_400_bad_request(""); },
       "HTTP/1.1 400 Bad request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {[](zarn_http_data_processor_oline *e) { return e->send_response_400_bad_request("Nope"); },
       "HTTP/1.1 400 Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {[](zarn_http_data_processor_oline *e) { return e->send_response_413_content_too_large(nullptr); },
       "HTTP/1.1 413 Content Body Too Large\r\nContent-Length: 0\r\n\r\n"},
      {[](zarn_http_data_processor_oline *e) { return e->send_response_415_bad_content_type(""); },
       "HTTP/1.1 415 Content Body in Unsupported Format\r\nContent-Length: 0\r\n\r\n"},
      {[](zarn_http_data_processor_oline *e) { return e->send_response_501_unimplemented(); },
       "HTTP/1.1 501 Unimplemented\r\nContent-Length: 0\r\n\r\n"},
  };
  for (auto &k : cases) {
    answering a;
    a.engine.create_outgoing_cookie("not", "sent", "d", 1, 0);  // fixed responses carry no cookies
    EXPECT_EQ(k.send(&a.engine), 1);
    EXPECT_EQ(take_all_tx(&a.engine), k.expected);
  }
}

TEST(http_send, Http10ModeAndCredentials) {
  engine_fixture f;
  f.engine.set_http_1_0_mode(1);
  EXPECT_EQ(f.engine.set_basic_authenticaion_credentials("user", "pass"), 1);
  EXPECT_STREQ(f.engine.get_http_version_string(), "HTTP/1.0");
  EXPECT_EQ(f.engine.start_http_GET("h", "/"), 1);
  EXPECT_EQ(take_all_tx(&f.engine),
            "GET / HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
            "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(f.engine.state().close_after_receiving, 1);
}

TEST(http_send, CloseAfterSendingRunsOnceTheQueueIsEmpty) {
  answering a("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  a.rec.events.clear();
  EXPECT_EQ(a.engine.send_response_501_unimplemented(), 1);
  char block[8];
  EXPECT_EQ(a.engine.get_tx_data_block(block, sizeof block), 8);
  EXPECT_TRUE(a.rec.events.empty());
  take_all_tx(&a.engine);
  EXPECT_EQ(a.rec.events, std::vector<std::string>{"close"});
  EXPECT_EQ(a.engine.state().close_after_sending, 0);
  EXPECT_EQ(a.engine.get_tx_data_block(block, sizeof block), 0);
  EXPECT_EQ(a.rec.events.size(), 1u);
  EXPECT_EQ(a.engine.get_tx_data_block(block, 0), -1);
  EXPECT_EQ(a.engine.get_tx_data_block(nullptr, 8), -1);
}

TEST(http_send, OverlongHeadIsRefusedInsteadOfCut) {
  engine_fixture f;
  report_capture cap(1);
  std::string path(6000, 'a');
  EXPECT_EQ(f.engine.start_http_GET("h", path.c_str()), 0);
  EXPECT_TRUE(cap.has_line("Error in zarn_http_data_processor_oline::start_http_GET(), message head too long."));
  EXPECT_EQ(take_all_tx(&f.engine), "");
  EXPECT_EQ(f.engine.state().client_mode, 0);
  path.resize(5000);
  EXPECT_EQ(f.engine.start_http_GET("h", path.c_str()), 1);
  EXPECT_EQ(take_all_tx(&f.engine), "GET " + path +
                                        " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n");
}

// A refused over-long head must leave the engine as it was: the close rule,
// the chunked flag and the method sent stay, and the next message goes out.
TEST(http_send, RefusedHeadLeavesTheEngineAsItWas) {
  const std::string long_text(6000, 'a');
  struct refused_case {
    const char *name;
    bool server;  // answers a received request
    std::function<int(zarn_http_data_processor_oline &)> refused, next;
  };
  const std::vector<refused_case> cases = {
      {"GET with want close", false,
       [&](zarn_http_data_processor_oline &e) { return e.start_http_GET("h", long_text.c_str()); },
       [](zarn_http_data_processor_oline &e) { return e.start_http_GET("h", "/next"); }},
      {"POST with want close", false,
       [&](zarn_http_data_processor_oline &e) { return e.start_http_POST("h", long_text.c_str(), 0, 0); },
       [](zarn_http_data_processor_oline &e) { return e.start_http_HEAD("h", "/next"); }},
      {"response with want close", true,
       [&](zarn_http_data_processor_oline &e) { return e.send_response(200, 0, 0, long_text.c_str()); },
       [](zarn_http_data_processor_oline &e) { return e.send_response(200, 0, 0, "OK"); }},
      {"400 response (closes)", true,
       [&](zarn_http_data_processor_oline &e) { return e.send_response_400_bad_request(long_text.c_str()); },
       [](zarn_http_data_processor_oline &e) { return e.send_response_501_unimplemented(); }},
  };
  for (const refused_case &c : cases) {
    SCOPED_TRACE(c.name);
    engine_fixture f;
    if (c.server) feed(&f.engine, "GET / HTTP/1.1\r\n\r\n");
    f.engine.set_want_close(c.server ? 0 : 1);
    const std::string method_before = f.engine.state().request_method_sent;
    report_capture cap(1);
    EXPECT_EQ(0, c.refused(f.engine));
    EXPECT_TRUE(cap.contains("message head too long.")) << cap.text();
    EXPECT_EQ(take_all_tx(&f.engine), "");
    EXPECT_EQ(f.engine.state().close_after_receiving, 0);
    EXPECT_EQ(f.engine.state().close_after_sending, 0);
    EXPECT_EQ(f.engine.state().want_close, c.server ? 0 : 1);
    EXPECT_EQ(f.engine.state().outgoing_chunked, 0);
    EXPECT_EQ(method_before, f.engine.state().request_method_sent);
    EXPECT_EQ(1, c.next(f.engine));
    EXPECT_NE(take_all_tx(&f.engine), "");
  }
}
