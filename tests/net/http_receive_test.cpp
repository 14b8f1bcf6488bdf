#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "net/http_engine.h"
#include "tests/net/http_recorder.h"
#include "tests/support/report_capture.h"

namespace {
typedef std::vector<std::string> events_t;

// A client engine that has sent a GET, as the downloader sets it up.
struct client {
  http_recorder::engine_type engine;
  http_recorder rec{&engine};
  explicit client(int want_close = 1, const char *method = "GET") {
    engine.want_close = want_close;
    if (std::string(method) == "HEAD")
      engine.start_http_HEAD("h", "/x");
    else
      engine.start_http_GET("h", "/x");
    take_all_tx(&engine);
  }
};

struct server {
  http_recorder::engine_type engine;
  http_recorder rec{&engine};
};
}  // namespace

TEST(HttpReceive, ContentLengthBodyIsTheSameWhateverTheSplitAndLineEnds) {
  // The header block written with each kind of line end; the body split at
  // every point. The reported events depend on neither.
  const char *ends[] = {"\r\n", "\n", "\n\r", "\r"};
  for (const char *eol : ends) {
    std::string e(eol);
    std::string response = "HTTP/1.1 200 OK" + e + "Content-Length: 5" + e + "Content-Type: text/plain" + e + e;
    for (size_t split = 1; split < response.size() + 5; split++) {
      client c;
      std::string all = response + "hello";
      ASSERT_EQ(c.engine.process_rx_data_block(all.data(), static_cast<int>(split)), 1);
      ASSERT_EQ(c.engine.process_rx_data_block(all.data() + split, static_cast<int>(all.size() - split)), 1);
      EXPECT_EQ(c.rec.body, "hello") << "split " << split;
      ASSERT_GE(c.rec.events.size(), 3u);
      EXPECT_EQ(c.rec.events.front(), "message 200");
      EXPECT_EQ(c.rec.events[c.rec.events.size() - 2], "body");
      EXPECT_EQ(c.rec.events.back(), "close");
      EXPECT_EQ(c.engine.content_length, 5);
      EXPECT_EQ(c.engine.content_type_index, 1);
      EXPECT_STREQ(c.engine.reason_phrase, "OK");
      EXPECT_EQ(c.engine.version_number, 11);
    }
  }
}

TEST(HttpReceive, BodyArrivingInTwoCallsGivesTwoPieces) {
  client c;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel";
  EXPECT_EQ(feed(&c.engine, head), 1);
  EXPECT_EQ(feed(&c.engine, "lo"), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 3", "data 2", "body", "close"}));
}

TEST(HttpReceive, BodyPiecesPointIntoTheReceivedBlock) {
  client c;
  std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b') + "trailing junk";
  const size_t head_length = block.size() - 5000 - 13;
  // The bytes after the body wait as the start of the next line.
  c.engine.process_rx_data_block(block.data(), static_cast<int>(block.size()));
  ASSERT_EQ(c.rec.piece_starts.size(), 1u);
  EXPECT_EQ(c.rec.piece_starts[0], reinterpret_cast<const unsigned char *>(block.data()) + head_length);
  EXPECT_EQ(c.rec.body, std::string(5000, 'b'));
}

TEST(HttpReceive, ChunkedBodyWithExtensions) {
  std::string response =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=value\r\nhello\r\na\r\n0123456789\r\n0\r\n\r\n";
  for (size_t piece : {size_t(1), size_t(3), response.size()}) {
    client c(0);
    EXPECT_EQ(feed(&c.engine, response, piece), 1) << piece;
    EXPECT_EQ(c.rec.body, "hello0123456789");
    EXPECT_EQ(c.rec.events.front(), "message 200");
    EXPECT_EQ(c.rec.events.back(), "body");
    EXPECT_EQ(c.engine.failed, 0);
    EXPECT_EQ(c.engine.in_body, 0);
  }
  // Whole block at once: one data call per chunk, each a piece of the block.
  client c(0);
  feed(&c.engine, response);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 5", "data 10", "body"}));
}

TEST(HttpReceive, BadChunkLinesFailTheCallOnly) {
  struct {
    const char *body;
  } cases[] = {
      {"zz\r\n"},                      // not a number
      {"\r\n"},                        // empty size line
      {"5\r\nhelloX\r\n"},             // data longer than the chunk
      {"123456789012345678901\r\n"},   // more than 20 digits, far too large
      {"80000000\r\n"},                // does not fit a signed 32-bit count
  };
  for (auto &k : cases) {
    client c(0);
    std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(feed(&c.engine, head), 1);
    EXPECT_EQ(feed(&c.engine, k.body), -1) << k.body;
    EXPECT_EQ(c.engine.failed, 0) << k.body;
  }
}

TEST(HttpReceive, ChunkSizeLinesAreReadAsTwentyCharacterHexNumbers) {
  struct {
    const char *chunks;
    int result;
    const char *body;  // null: the body is not complete
  } cases[] = {
      {"+5\r\nhello\r\n0\r\n\r\n", 1, "hello"},
      {" 0x5\r\nhello\r\n0\r\n\r\n", 1, "hello"},
      {"00000000000000000005\r\nhello\r\n0\r\n\r\n", 1, "hello"},
      // The prefix takes two of the 20 characters: the size read is 0, so
      // this line ends the body and the 5 after the field is ignored.
      {"0x0000000000000000005\r\n\r\n", 1, ""},
      {"-5\r\n", -1, nullptr},
  };
  for (auto &k : cases) {
    client c(0);
    ASSERT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), 1);
    EXPECT_EQ(feed(&c.engine, k.chunks), k.result) << k.chunks;
    EXPECT_EQ(c.engine.failed, 0) << k.chunks;
    if (k.body) {
      EXPECT_EQ(c.rec.body, k.body) << k.chunks;
      EXPECT_EQ(c.rec.events.back(), "body") << k.chunks;
    } else {
      EXPECT_EQ(c.rec.events.back(), "message 200") << k.chunks;
    }
  }
}

TEST(HttpReceive, TrailerAfterTheLastChunkFailsInClientMode) {
  client c(0);
  std::string response =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Checksum: 1\r\n\r\n";
  EXPECT_EQ(feed(&c.engine, response), -1);
  EXPECT_EQ(c.engine.failed, 1);
  EXPECT_EQ(c.rec.body, "abc");
  EXPECT_EQ(c.rec.events.back(), "body");
}

TEST(HttpReceive, ResponsesWithoutBody) {
  struct {
    const char *method;
    const char *response;
  } cases[] = {
      {"GET", "HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n"},
      {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 12\r\n\r\n"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"},
      {"HEAD", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (auto &k : cases) {
    client c(1, k.method);
    EXPECT_EQ(feed(&c.engine, k.response), 1) << k.response;
    std::string status = std::string("message ") + (k.response + 9);
    status.resize(11);
    EXPECT_EQ(c.rec.events, (events_t{status, "body", "close"})) << k.response;
    EXPECT_EQ(c.engine.in_body, 0);
  }
}

TEST(HttpReceive, InterimResponseDoesNotCloseTheConnection) {
  client c(1);
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 100", "body", "message 200", "data 2", "body", "close"}));
}

TEST(HttpReceive, ConnectionDelimitedBodyEndsOnlyWithTheConnection) {
  client c(0);
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\n\r\nfirst "), 1);
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\n\r\n"), 1);  // just more body
  EXPECT_EQ(c.rec.body, "first HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(c.rec.events.back(), "data 19");
  c.engine.indicate_connection_closed();
  EXPECT_EQ(c.rec.events.back(), "body");
  size_t count = c.rec.events.size();
  c.engine.indicate_connection_closed();  // once only
  EXPECT_EQ(c.rec.events.size(), count);

  // No body byte arrived: the body is not reported complete.
  client empty(0);
  feed(&empty.engine, "HTTP/1.1 200 OK\r\n\r\n");
  empty.engine.indicate_connection_closed();
  EXPECT_EQ(empty.rec.events, (events_t{"message 200"}));
}

TEST(HttpReceive, BodiesCutShortByTheConnectionAreNotComplete) {
  const char *responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
  };
  for (const char *r : responses) {
    client c(0);
    feed(&c.engine, r);
    c.engine.indicate_connection_closed();
    EXPECT_EQ(c.rec.events.back().substr(0, 4), "data") << r;
  }
}

TEST(HttpReceive, LongLinesAreCutAt5999Characters) {
  client c(0);
  std::string reason(7000, 'r');
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 " + reason + "\r\nContent-Length: 1\r\n\r\nz"), 1);
  EXPECT_EQ(c.engine.start_line.length(), 5999);
  EXPECT_EQ(std::string(c.engine.reason_phrase), reason.substr(0, 255));
  EXPECT_EQ(c.rec.body, "z");
}

TEST(HttpReceive, OverlongFieldValuesAreCutToTheirFields) {
  server s;
  std::string host(1000, 'h');
  std::string type(1000, 't');
  std::string coding = "chunked" + std::string(1000, ',');
  std::string request = "GET /" + std::string(1000, 'p') + "?" + std::string(1000, 'q') + " HTTP/1.1" +
                        std::string(2000, 'v') + "\r\nHost: " + host + "\r\nContent-Type: " + type +
                        "\r\nTransfer-Encoding: " + coding + "\r\n\r\n0\r\n\r\n";
  EXPECT_EQ(feed(&s.engine, request), 1);
  EXPECT_EQ(strlen(s.engine.request_path), 255u);
  EXPECT_EQ(strlen(s.engine.request_query), 255u);
  EXPECT_EQ(strlen(s.engine.request_host), 255u);
  EXPECT_EQ(strlen(s.engine.content_type), 63u);
  EXPECT_EQ(strlen(s.engine.version_text), 31u);
  EXPECT_EQ(strlen(s.engine.transfer_coding), 255u);
  EXPECT_EQ(s.engine.content_type_index, 99);
  EXPECT_EQ(s.rec.events, (events_t{"message 0", "body"}));
}

TEST(HttpReceive, FatalResponsesInClientMode) {
  struct {
    const char *response;
    const char *report;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), got bad content length, line: "
       "Content-Length: abc"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), got bad content length, line: "
       "Content-Length: -4"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), got bad content length, line: "
       "Content-Length: 4294967301"},
      {"HTTP/1.1 0 Zero\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 0 "
       "Zero'."},
      {"HTTP/1.1\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1'."},
      {"HTTP/1.1 200\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line "
       "'HTTP/1.1 200'."},
      {"GET / HTTP/1.1\r\n\r\n", nullptr},  // a request where a response belongs
  };
  for (auto &k : cases) {
    report_capture cap(1);
    client c;
    EXPECT_EQ(feed(&c.engine, k.response), -1) << k.response;
    EXPECT_EQ(c.engine.failed, 1);
    if (k.report) {
      EXPECT_TRUE(cap.has_line(k.report)) << cap.text();
    }
    EXPECT_EQ(c.engine.process_rx_data_block("x", 1), -1);
    char out[16];
    EXPECT_EQ(c.engine.get_tx_data_block(out, sizeof out), -1);
  }
}

TEST(HttpReceive, BadFieldLinesAreReportedAndIgnoredInClientMode) {
  struct {
    const char *field;
    const char *report;
  } cases[] = {
      {"Content-Type:", "got bad content type line: Content-Type:"},
      {"Connection:", "got bad Connection: line: Connection:"},
      {"Connection: upgrade", "got questionable Connection: line: Connection: upgrade"},
      {"Expect: nothing", "got bad Expect: line: Expect: nothing"},
      {"Transfer-Encoding:", "got bad transfer encoding line: Transfer-Encoding:"},
      {"Host:", "got empty host line 'Host:'."},
  };
  for (auto &k : cases) {
    report_capture cap(1);
    client c;
    EXPECT_EQ(feed(&c.engine, std::string("HTTP/1.1 200 OK\r\n") + k.field + "\r\nContent-Length: 2\r\n\r\nok"), 1);
    EXPECT_EQ(c.rec.body, "ok") << k.field;
    EXPECT_TRUE(cap.has_line(std::string("Warning in zarn_http_data_processor_oline::header_line_parse(), ") +
                             k.report))
        << cap.text();
  }
}

TEST(HttpReceive, RefusingCallbacksFailTheEngine) {
  for (int which = 0; which < 3; which++) {
    client c;
    c.rec.refuse_message = which == 0;
    c.rec.refuse_data = which == 1;
    c.rec.refuse_body = which == 2;
    EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), -1) << which;
    EXPECT_EQ(c.engine.failed, 1);
    EXPECT_NE(c.rec.events.back(), "close");
  }
  // Missing callbacks count as refusals.
  zarn_http_data_processor_oline bare;
  bare.start_http_GET("h", "/");
  EXPECT_EQ(feed(&bare, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), -1);
}

TEST(HttpReceive, KeepAliveCarriesSeveralResponses) {
  client c(0);
  std::string two =
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
      "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\ntwo";
  EXPECT_EQ(feed(&c.engine, two), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 3", "body", "message 404", "data 3", "body"}));
  EXPECT_STREQ(c.engine.reason_phrase, "Not Found");
}

// A response head may hold 100 lines and 64 KiB in all. The bounds hold for
// each message on its own, however the bytes arrive; empty lines before a
// status line count towards the bytes, so they cannot run on without end.
TEST(HttpReceive, ResponseHeadsAreBoundedPerMessage) {
  const std::string largest = padded_response_head(100, 65536) + "ok";
  for (size_t piece : {size_t(1), size_t(8192)}) {
    SCOPED_TRACE(piece);
    client c(0);
    ASSERT_EQ(largest.size(), 65538u);
    EXPECT_EQ(feed(&c.engine, largest + largest, piece), 1);
    events_t without_data;
    for (const std::string &e : c.rec.events)
      if (e.compare(0, 5, "data ") != 0) without_data.push_back(e);
    EXPECT_EQ(without_data, (events_t{"message 200", "body", "message 200", "body"}));
    EXPECT_EQ(c.rec.body, "okok");
  }
  struct {
    const char *name;
    std::string response;
    const char *report;
  } over[] = {
      {"101 lines", padded_response_head(101, 4000),
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), response head over 100 lines."},
      {"64 KiB and a byte", padded_response_head(20, 65537),
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), response head over 64 KiB."},
      {"empty lines before the status line", "\r\n" + padded_response_head(20, 65535),
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), response head over 64 KiB."},
  };
  for (const auto &o : over) {
    SCOPED_TRACE(o.name);
    client c(0);
    report_capture cap(3);
    EXPECT_EQ(feed(&c.engine, o.response + "ok", 4096), -1);
    EXPECT_EQ(c.engine.failed, 1);
    EXPECT_TRUE(c.rec.events.empty());
    EXPECT_TRUE(cap.has_line(o.report)) << cap.text();
  }
}

TEST(HttpReceive, ChunkFramingLinesAreBounded) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string longest_extension = "2;" + std::string(4096 - 4, 'x') + "\r\n";  // 4096 bytes in all
  {
    client c(0);
    EXPECT_EQ(feed(&c.engine, head + longest_extension + "ok\r\n0\r\n\r\n", 512), 1);
    EXPECT_EQ(c.rec.body, "ok");
  }
  struct {
    const char *name;
    std::string body;
  } over[] = {
      {"a chunk-size line a byte over", "2;" + std::string(4096 - 3, 'x') + "\r\n" + "ok\r\n0\r\n\r\n"},
      {"an endless chunk extension", "2;" + std::string(1 << 20, 'x')},
      {"an endless line after chunk data", "2\r\nok" + std::string(1 << 20, ' ')},
  };
  for (const auto &o : over) {
    SCOPED_TRACE(o.name);
    client c(0);
    report_capture cap(3);
    EXPECT_EQ(feed(&c.engine, head + o.body, 4096), -1);
    EXPECT_EQ(c.engine.failed, 1);
    EXPECT_TRUE(
        cap.has_line("Error in zarn_http_data_processor_oline::process_rx_data_block(), chunk line over 4 KiB."))
        << cap.text();
  }
}

TEST(HttpReceive, ServerAnswersABadRequestWith400AndDiscards) {
  const char *requests[] = {
      "GET /only-two-words\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: many\r\n\r\n",
      "GET http://one.example/ HTTP/1.1\r\nHost: two.example\r\n\r\n",
  };
  for (const char *r : requests) {
    server s;
    std::string request = r;
    EXPECT_EQ(s.engine.process_rx_data_block(request.data(), static_cast<int>(request.size())), 0) << r;
    EXPECT_EQ(s.engine.discard_input, 1);
    EXPECT_EQ(feed(&s.engine, "GET / HTTP/1.1\r\n\r\n"), 1);  // swallowed
    EXPECT_EQ(s.rec.events, events_t{});
    EXPECT_EQ(take_all_tx(&s.engine),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(s.rec.events, events_t{"close"});
    EXPECT_EQ(s.engine.failed, 1);
    EXPECT_EQ(feed(&s.engine, "x"), -1);
  }
}

TEST(HttpReceive, ServerParsesRequestLines) {
  struct {
    const char *line;
    const char *method, *host, *path, *query;
    int version;
  } cases[] = {
      {"GET /a/b.txt HTTP/1.1", "GET", "", "a/b.txt", "", 11},
      {"GET ///x?y=1&z HTTP/1.0", "GET", "", "x", "y=1&z", 10},
      {"GET /? HTTP/1.1", "GET", "", "", "", 11},
      {"GET http://example.org/dir/f?q HTTP/1.1", "GET", "example.org", "dir/f", "q", 11},
      {"GET http://example.org HTTP/1.1", "GET", "example.org", "", "", 11},
      {"DELETE / HTTP/0.9", "DELETE", "", "", "", 0},
      {"GET / HTTP/2", "GET", "", "", "", 20},
  };
  for (auto &k : cases) {
    server s;
    EXPECT_EQ(feed(&s.engine, std::string(k.line) + "\r\n\r\n"), 1) << k.line;
    EXPECT_STREQ(s.engine.request_method_received, k.method);
    EXPECT_STREQ(s.engine.request_host, k.host);
    EXPECT_STREQ(s.engine.request_path, k.path);
    EXPECT_STREQ(s.engine.request_query, k.query);
    EXPECT_EQ(s.engine.version_number, k.version) << k.line;
    EXPECT_EQ(s.engine.status_code, 0);
    EXPECT_EQ(s.rec.events, (events_t{"message 0", "body"}));
  }
}

TEST(HttpReceive, ServerTakesRequestBodiesAndContinues) {
  server s;
  std::string request =
      "POST /form HTTP/1.1\r\nHost: me\r\nExpect: 100-continue\r\nContent-Length: 4\r\n"
      "Cookie: a=1; b=2\r\n\r\n";
  EXPECT_EQ(feed(&s.engine, request), 1);
  EXPECT_EQ(s.engine.expect_continue, 1);
  EXPECT_EQ(s.engine.in_body, 1);
  EXPECT_EQ(take_all_tx(&s.engine), "HTTP/1.1 100 continue\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(feed(&s.engine, "data"), 1);
  EXPECT_EQ(s.rec.body, "data");
  EXPECT_STREQ(s.engine.get_received_cookie_value("b"), "2");
  EXPECT_EQ(s.rec.events, (events_t{"message 0", "data 4", "body"}));

  // HTTP/1.0, or the engine's HTTP/1.0 mode, gets no 100 Continue.
  server old;
  feed(&old.engine, "POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\n");
  server mode;
  mode.engine.http_1_0_mode = 1;
  feed(&mode.engine, "PUT / HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
  EXPECT_EQ(take_all_tx(&old.engine), "");
  EXPECT_EQ(take_all_tx(&mode.engine), "");
}

TEST(HttpReceive, ServerRefusesResponsesAndClosesOnRequest) {
  server s;
  EXPECT_EQ(feed(&s.engine, "HTTP/1.1 200 OK\r\n\r\n"), -1);
  EXPECT_EQ(s.engine.failed, 1);

  server c;
  EXPECT_EQ(feed(&c.engine, "GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n"), 1);
  EXPECT_EQ(c.engine.want_close, 1);
  EXPECT_EQ(c.engine.close_after_sending, 1);
  c.rec.tx_body = "hi";
  EXPECT_EQ(c.engine.send_response(200, 1, 2, "OK"), 1);
  EXPECT_EQ(take_all_tx(&c.engine),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nhi");
  EXPECT_EQ(c.rec.events.back(), "close");
}

TEST(HttpReceive, VersionNumbersAndContentTypes) {
  report_capture cap(1);
  struct {
    const char *text;
    int number;
  } versions[] = {{"HTTP/1.0", 10}, {"http/1.1", 11}, {"HTTP/0.9", 0}, {"HTTP/0.99999999", 20},
                  {"HTTP/2.0", 20}, {"HTTP/abc", 20}, {"HTTP/0", 20},   {"FTP/1.0", 20}};
  for (auto &k : versions)
    EXPECT_EQ(zarn_http_data_processor_oline::try_extract_http_version_number(k.text), k.number) << k.text;
  EXPECT_TRUE(cap.has_line(
      "Warning in zarn_http_data_processor_oline::try_extract_http_version_number(), got bad http version "
      "'FTP/1.0'."));

  struct {
    const char *text;
    int index;
  } types[] = {{"text/plain", 1},         {"TEXT/HTML; charset=utf-8", 2},
               {"application/json x", 13}, {"application/octet-stream", 14},
               {"text/plainer", 99},       {"", 99}};
  for (auto &k : types) {
    EXPECT_EQ(zarn_http_data_processor_oline::try_extract_content_type_index(k.text), k.index) << k.text;
    if (k.index != 99) {
      EXPECT_EQ(zarn_http_data_processor_oline::try_extract_content_type_index(
                    zarn_http_data_processor_oline::lookup_content_type_string(k.index)),
                k.index);
    }
  }
  EXPECT_STREQ(zarn_http_data_processor_oline::lookup_content_type_string(5), "binary/unknown");
  EXPECT_STREQ(zarn_http_data_processor_oline::lookup_content_type_string(10), "application/x-www-form-urlencoded");
}

TEST(HttpReceive, ZeroAndNegativeCountsFail) {
  client c;
  EXPECT_EQ(c.engine.process_rx_data_block("x", 0), -1);
  EXPECT_EQ(c.engine.process_rx_data_block("x", -5), -1);
  EXPECT_EQ(c.engine.process_rx_data_block(nullptr, 3), -1);
  EXPECT_EQ(c.engine.failed, 0);
}

TEST(HttpReceive, ResetForgetsTheConnection) {
  client c;
  feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n");
  ASSERT_EQ(c.engine.failed, 1);
  c.engine.reset();
  EXPECT_EQ(c.engine.failed, 0);
  EXPECT_EQ(c.engine.client_mode, 0);
  EXPECT_EQ(c.engine.version_number, 20);
  EXPECT_EQ(c.engine.content_length, -1);
  c.engine.want_close = 1;
  EXPECT_EQ(c.engine.start_http_GET("h", "/"), 1);
  take_all_tx(&c.engine);
  c.rec.events.clear();
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!"), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 1", "body", "close"}));
}
