/*
 * Feeds hand-written bytes to the HTTP engine without a socket and compares the callbacks it makes
 * with those expected. The recorder turns callbacks into strings such as "message 200", "data 5",
 * "body" and "close", kept in call order. A client must start and drain a request first, because
 * its method decides how the response is read; a fresh engine reads requests as a server. A result
 * of 1 means the bytes were taken and -1 that they were not, while state().failed tells whether
 * the engine itself has given up. Many cases run byte by byte and whole, since the split must not
 * change the outcome.
 */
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
  // Must stay below the engine: members are built in the order of declaration, and the recorder
  // takes the engine's address.
  http_recorder rec{&engine};
  // With want_close at 1 a finished response ends in "close". Tests that let a second response
  // follow on the same connection pass 0, and their responses end in "body".
  explicit client(int want_close = 1, const char *method = "GET") {
    engine.set_want_close(want_close);
    if (std::string(method) == "HEAD")
      engine.start_http_HEAD("h", "/x");
    else
      engine.start_http_GET("h", "/x");
    // Drains the queued request, so the engine stands where a client does that has sent everything
    // and waits for the answer.
    take_all_tx(&engine);
  }
};

// No start call is made, so the engine stays out of client mode and takes what it is fed as a
// request.
struct server {
  http_recorder::engine_type engine;
  http_recorder rec{&engine};
};

// The events with the data pieces left out, whose number depends on the split.
events_t without_data(const events_t &events) {
  events_t out;
  // The comparison covers at most the first five characters of an event, so "data 12" is dropped
  // while "body" and "message 200" stay in their order.
  for (const std::string &e : events)
    if (e.compare(0, 5, "data ") != 0) out.push_back(e);
  return out;
}
}  // namespace

TEST(http_receive, ContentLengthBodyIsTheSameWhateverTheSplitAndLineEnds) {
  // The header block written with each kind of line end; the body split at
  // every point. The reported events depend on neither. (A lone CR is
  // refused: see http_framing.)
  const char *ends[] = {"\r\n", "\n", "\n\r"};
  for (const char *eol : ends) {
    std::string e(eol);
    std::string response = "HTTP/1.1 200 OK" + e + "Content-Length: 5" + e + "Content-Type: text/plain" + e + e;
    // Starts at 1 and stops one short of the full length, so that both calls get at least one
    // byte; a count of zero is an error to the engine. The splits pass through the status line,
    // the line ends, the empty line and the body.
    for (size_t split = 1; split < response.size() + 5; split++) {
      client c;
      std::string all = response + "hello";
      ASSERT_EQ(c.engine.process_rx_data_block(all.data(), static_cast<int>(split)), 1);
      ASSERT_EQ(c.engine.process_rx_data_block(all.data() + split, static_cast<int>(all.size() - split)), 1);
      EXPECT_EQ(c.rec.body, "hello") << "split " << split;
      // Guards the index size() - 2 below. The exact number of events is left open, because a
      // split inside "hello" gives two data pieces and a split before it gives one.
      ASSERT_GE(c.rec.events.size(), 3u);
      EXPECT_EQ(c.rec.events.front(), "message 200");
      EXPECT_EQ(c.rec.events[c.rec.events.size() - 2], "body");
      EXPECT_EQ(c.rec.events.back(), "close");
      EXPECT_EQ(c.engine.state().content_length, 5);
      // Index 1 is text/plain and version 11 is HTTP/1.1, the same codes that
      // VersionNumbersAndContentTypes checks directly.
      EXPECT_EQ(c.engine.state().content_type_index, 1);
      EXPECT_STREQ(c.engine.state().reason_phrase, "OK");
      EXPECT_EQ(c.engine.state().version_number, 11);
    }
  }
}

TEST(http_receive, BodyArrivingInTwoCallsGivesTwoPieces) {
  client c;
  // The head and the first three body bytes share a block. Those three are handed on at once
  // instead of being held until all five are there, so a receiver must be ready for pieces of any
  // size.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel";
  EXPECT_EQ(feed(&c.engine, head), 1);
  EXPECT_EQ(feed(&c.engine, "lo"), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 3", "data 2", "body", "close"}));
}

TEST(http_receive, BodyPiecesPointIntoTheReceivedBlock) {
  client c;
  std::string block = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b') + "trailing junk";
  // 13 is the length of "trailing junk". What remains after taking off the junk and the 5000 body
  // bytes is the offset at which the body starts.
  const size_t head_length = block.size() - 5000 - 13;
  // The bytes after the body wait as the start of the next line.
  c.engine.process_rx_data_block(block.data(), static_cast<int>(block.size()));
  ASSERT_EQ(c.rec.piece_starts.size(), 1u);
  // Equal addresses show that the data callback gets the caller's own memory and not a copy. A
  // receiver that wants the bytes later must therefore copy them before the block is reused.
  EXPECT_EQ(c.rec.piece_starts[0], reinterpret_cast<const unsigned char *>(block.data()) + head_length);
  EXPECT_EQ(c.rec.body, std::string(5000, 'b'));
}

TEST(http_receive, ChunkedBodyWithExtensions) {
  std::string response =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=value\r\nhello\r\na\r\n0123456789\r\n0\r\n\r\n";
  // Pieces of one and three bytes cut through size lines, extensions, line ends and chunk data.
  // The number of data events then varies, so the loop compares the joined body and the first and
  // last events. The second chunk's size "a" is hexadecimal for its ten digits.
  for (size_t piece : {size_t(1), size_t(3), response.size()}) {
    client c(0);
    EXPECT_EQ(feed(&c.engine, response, piece), 1) << piece;
    EXPECT_EQ(c.rec.body, "hello0123456789");
    EXPECT_EQ(c.rec.events.front(), "message 200");
    EXPECT_EQ(c.rec.events.back(), "body");
    EXPECT_EQ(c.engine.state().failed, 0);
    EXPECT_EQ(c.engine.state().in_body, 0);
  }
  // Whole block at once: one data call per chunk, each a piece of the block.
  client c(0);
  feed(&c.engine, response);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 5", "data 10", "body"}));
}

// These lines make the call return -1 but leave state().failed at 0, unlike the framing refusals
// and exceeded bounds tested further down. Code that drives the engine must therefore go by the
// result and not by the flag alone. The last row is hexadecimal 80000000, which is 2147483648, one
// more than a signed 32-bit count can hold.
TEST(http_receive, BadChunkLinesFailTheCallOnly) {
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
    // The head is fed by itself and must be accepted, so the -1 that follows can come from the
    // chunk line alone.
    ASSERT_EQ(feed(&c.engine, head), 1);
    EXPECT_EQ(feed(&c.engine, k.body), -1) << k.body;
    EXPECT_EQ(c.engine.state().failed, 0) << k.body;
  }
}

TEST(http_receive, ChunkSizeLinesAreReadAsTwentyCharacterHexNumbers) {
  // A plus sign, a leading blank and a 0x prefix are read as part of the number, and leading zeros
  // count towards the 20 characters: nineteen zeros and a 5 just fit. A negative size fails the
  // call without failing the engine.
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
    EXPECT_EQ(c.engine.state().failed, 0) << k.chunks;
    // An empty string and null mean different things here. With "" the body was completed without
    // a byte, so "body" is the last event; with null it never completed, and the message is still
    // the last thing reported.
    if (k.body) {
      EXPECT_EQ(c.rec.body, k.body) << k.chunks;
      EXPECT_EQ(c.rec.events.back(), "body") << k.chunks;
    } else {
      EXPECT_EQ(c.rec.events.back(), "message 200") << k.chunks;
    }
  }
}

TEST(http_receive, TrailerFieldsAfterTheLastChunkAreDropped) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n";
  // The third trailer mixes line ends and holds a line that looks like a status line. Up to the
  // empty line it is still a trailer, so it must be dropped and must not start a new message.
  const std::string trailers[] = {"", "X-Checksum: 1\r\n", "A: 1\r\nB: 2\nHTTP/1.1 200 OK\r\n"};
  for (const std::string &t : trailers) {
    for (size_t piece : {size_t(1), size_t(4096)}) {
      client c(1);
      // The "0" line and the trailer fields are sent without the empty line that closes them. The
      // size 0 ends the data but not the message, so "body" may not be reported yet; the owner
      // would otherwise reuse a connection with trailer bytes still to come.
      EXPECT_EQ(feed(&c.engine, head + "0\r\n" + t, piece), 1) << t;
      EXPECT_EQ(without_data(c.rec.events), (events_t{"message 200"})) << "the message ends with the empty line";
      EXPECT_EQ(feed(&c.engine, "\r\n", piece), 1) << t;
      EXPECT_EQ(without_data(c.rec.events), (events_t{"message 200", "body", "close"})) << t;
      EXPECT_EQ(c.rec.body, "abc");
      EXPECT_EQ(c.engine.state().failed, 0);
      EXPECT_EQ(c.engine.state().in_body, 0);
    }
  }
  // Two responses on one connection, the first with trailers.
  client two(0);
  // Both responses come in one block, so the engine must leave the trailer fields exactly at the
  // empty line and read the very next byte as the start of a status line.
  EXPECT_EQ(feed(&two.engine, head + "0\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), 1);
  EXPECT_EQ(two.rec.events, (events_t{"message 200", "data 3", "body", "message 200", "data 2", "body"}));
}

// A chunked body ends with the byte that ends its last line, whichever line
// ends the server uses: a server waiting for the next request sends nothing
// after it. The next response on the connection is read as usual.
TEST(http_receive, ChunkedBodiesEndWithTheirLastByteWhateverTheLineEnds) {
  struct {
    const char *name;
    // eol ends the lines of the response up to the last; last_eol is for the empty line that
    // closes the body. The fourth row needs them apart, as it closes a CR LF response with a bare
    // LF.
    std::string eol, last_eol;
  } ends[] = {
      {"CR LF", "\r\n", "\r\n"}, {"LF", "\n", "\n"}, {"LF CR", "\n\r", "\n\r"}, {"CR LF, then a bare LF", "\r\n", "\n"}};
  for (const auto &k : ends) {
    for (const std::string trailer : {"", "X-Checksum: 1"}) {
      SCOPED_TRACE(std::string(k.name) + (trailer.empty() ? "" : ", with a trailer field"));
      const std::string &e = k.eol;
      std::string response = "HTTP/1.1 200 OK" + e + "Transfer-Encoding: chunked" + e + e + "5" + e + "hello" + e +
                             "0" + e + (trailer.empty() ? "" : trailer + e) + k.last_eol;
      for (size_t piece : {size_t(1), response.size()}) {
        client c(0);
        // The events are checked before any further byte is fed. An engine that looked one byte
        // beyond the last line end to tell LF from LF CR would report "body" too late here, though
        // it would pass with both responses in one block.
        EXPECT_EQ(feed(&c.engine, response, piece), 1);
        EXPECT_EQ(without_data(c.rec.events), (events_t{"message 200", "body"})) << piece;
        EXPECT_EQ(c.rec.body, "hello");
        // After an LF CR body the final CR has to count as part of that line end. If it were
        // carried into the next response, it could be taken for a lone CR, which is refused.
        EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK" + e + "Content-Length: 2" + e + e + "ok", piece), 1);
        EXPECT_EQ(without_data(c.rec.events), (events_t{"message 200", "body", "message 200", "body"})) << piece;
        // The recorder's body is not emptied between the two responses, so it holds both joined
        // together.
        EXPECT_EQ(c.rec.body, "hellook");
      }
    }
  }
}

// Trailer fields are bounded like a head: 100 lines and 64 KiB.
TEST(http_receive, TrailerFieldsAreBoundedLikeAHead) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
  std::string hundred;
  // Gives the fields "T: 0" to "T: 99". With the empty line added they are still accepted below,
  // so the limit of 100 counts the fields and not the line that closes them.
  for (int i = 0; i < 100; i++) hundred += "T: " + std::to_string(i) + "\r\n";
  {
    client c(0);
    EXPECT_EQ(feed(&c.engine, head + hundred + "\r\n", 512), 1);
    EXPECT_EQ(c.rec.events.back(), "body");
  }
  // The second row has 3 + 65530 + 2 + 2 = 65537 bytes, so the closing empty line does count
  // towards the 64 KiB. The third row never ends its line: the bound must act on bytes as they
  // arrive, since a check made at line ends would never run.
  struct {
    const char *name;
    std::string trailer;
    const char *report;
  } over[] = {
      {"101 lines", hundred + "T: 100\r\n\r\n",
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), trailer fields over 100 lines."},
      {"64 KiB and a byte", "T: " + std::string(65536 - 6, 't') + "\r\n\r\n",
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), trailer fields over 64 KiB."},
      {"an endless trailer line", "T: " + std::string(1 << 20, 't'),
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), trailer fields over 64 KiB."},
  };
  for (const auto &o : over) {
    SCOPED_TRACE(o.name);
    client c(0);
    report_capture cap(3);
    EXPECT_EQ(feed(&c.engine, head + o.trailer, 4096), -1);
    EXPECT_EQ(c.engine.state().failed, 1);
    // The two body bytes were delivered before the trailer went over its bound. Without a "body"
    // event the receiver must not take what it has as complete.
    EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 2"}));
    EXPECT_TRUE(cap.has_line(o.report)) << cap.text();
  }
}

// Status 204 and 304 and the HEAD method rule out a body whatever the fields say. An engine that
// believed the length of 12 would wait for bytes that never come, or eat the start of the next
// response.
TEST(http_receive, ResponsesWithoutBody) {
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
    // Skips the nine characters of "HTTP/1.1 " and then keeps eleven in all, the eight of "message
    // " and the three digits: "message 204 No Content" becomes "message 204".
    std::string status = std::string("message ") + (k.response + 9);
    status.resize(11);
    // "body" is reported although no data came, so the owner has one sign for the end of a
    // response, with or without content.
    EXPECT_EQ(c.rec.events, (events_t{status, "body", "close"})) << k.response;
    EXPECT_EQ(c.engine.state().in_body, 0);
  }
}

// Interim responses are no answer: the owner hears only of the final one,
// and the connection closes only after it.
TEST(http_receive, InterimResponsesAreSkippedForTheFinalOne) {
  const std::string final_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // The third entry has an interim without a reason phrase and one with a Content-Length of 7.
  // That length belongs to the interim and may not survive into the final response, whose length
  // is checked to be 2. The fourth has a spare empty line before the final status line, which is
  // skipped.
  const std::string interims[] = {
      "HTTP/1.1 100 Continue\r\n\r\n",
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\nLink: </a.js>; rel=preload\r\n\r\n",
      "HTTP/1.1 100\r\n\r\nHTTP/1.1 103 Early Hints\r\nContent-Length: 7\r\n\r\n",
      "HTTP/1.1 102 Processing\r\nConnection: keep-alive\r\n\r\n\r\n",
  };
  for (const std::string &interim : interims) {
    for (size_t piece : {size_t(1), size_t(4096)}) {
      client c(1);
      EXPECT_EQ(feed(&c.engine, interim + final_response, piece), 1) << interim;
      EXPECT_EQ(without_data(c.rec.events), (events_t{"message 200", "body", "close"})) << interim;
      EXPECT_EQ(c.rec.body, "ok");
      EXPECT_EQ(c.engine.state().status_code, 200);
      EXPECT_EQ(c.engine.state().content_length, 2);
    }
  }
  std::string ten;
  for (int i = 0; i < 10; i++) ten += "HTTP/1.1 103 Early Hints\r\nLink: </" + std::to_string(i) + ">\r\n\r\n";
  client c(0);
  // Twenty interims pass here although more than ten are refused, because the count starts again
  // after a final response.
  EXPECT_EQ(feed(&c.engine, ten + final_response + ten + final_response), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 2", "body", "message 200", "data 2", "body"}));
}

TEST(http_receive, InterimResponsesAreBoundedInCountAndSize) {
  const std::string final_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  std::string eleven;
  for (int i = 0; i < 11; i++) eleven += "HTTP/1.1 100 Continue\r\n\r\n";
  // Interims that are each small but together pass the head's 64 KiB.
  std::string large;
  // One such head is 26 + 6 + 15000 + 4 = 15036 bytes. Four make 60144 and five make 75180, so the
  // 65536 are passed within the fifth. The byte count must run on from interim to interim; counted
  // one by one, none of them would come near the bound.
  for (int i = 0; i < 5; i++) large += "HTTP/1.1 103 Early Hints\r\nLink: " + std::string(15000, 'l') + "\r\n\r\n";
  // A 101 would mean that the following bytes belong to another protocol, which this client never
  // asked for, so it is refused and not skipped like the other interims.
  struct {
    const char *name;
    std::string response;
    const char *report;
  } cases[] = {
      {"eleven interims", eleven + final_response,
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), more than 10 interim responses."},
      {"interims past 64 KiB", large + final_response,
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), response head over 64 KiB."},
      {"an unasked protocol switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + final_response,
       "Error in zarn_http_data_processor_oline::process_rx_data_block(), the server switched protocols unasked."},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    client c(1);
    report_capture cap(3);
    EXPECT_EQ(feed(&c.engine, k.response, 4096), -1);
    EXPECT_EQ(c.engine.state().failed, 1);
    // The final response at the end of the data is never reached, so the owner hears of no message
    // at all and learns of the failure from the result.
    EXPECT_TRUE(c.rec.events.empty());
    if (k.report) {
      EXPECT_TRUE(cap.has_line(k.report)) << cap.text();
    }
  }
}

TEST(http_receive, StatusLinesWithoutAReasonPhraseAreAccepted) {
  struct {
    const char *status_line;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 ", 200}, {"HTTP/1.1 200", 200}, {"HTTP/1.1 301", 301}, {"HTTP/1.0 404\t", 404},
  };
  for (auto &k : cases) {
    client c(1);
    EXPECT_EQ(feed(&c.engine, std::string(k.status_line) + "\r\nContent-Length: 2\r\n\r\nok"), 1) << k.status_line;
    EXPECT_EQ(c.engine.state().status_code, k.status);
    // A missing reason phrase is stored as an empty string and not as null, so it can be printed
    // or compared without a check.
    EXPECT_STREQ(c.engine.state().reason_phrase, "");
    EXPECT_EQ(c.rec.events, (events_t{"message " + std::to_string(k.status), "data 2", "body", "close"}));
  }
}

TEST(http_receive, ConnectionDelimitedBodyEndsOnlyWithTheConnection) {
  client c(0);
  // With neither a length nor chunked coding the body runs until the connection closes. Nothing
  // inside it can end it, so even a complete response head in the next call is passed on as 19
  // bytes of data.
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\n\r\nfirst "), 1);
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\n\r\n"), 1);  // just more body
  EXPECT_EQ(c.rec.body, "first HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(c.rec.events.back(), "data 19");
  c.engine.indicate_connection_closed();
  EXPECT_EQ(c.rec.events.back(), "body");
  size_t count = c.rec.events.size();
  // The event count taken before must not grow: a second notice of the same close may not report
  // the body complete again.
  c.engine.indicate_connection_closed();  // once only
  EXPECT_EQ(c.rec.events.size(), count);

  // No body byte arrived: the body is not reported complete.
  client empty(0);
  feed(&empty.engine, "HTTP/1.1 200 OK\r\n\r\n");
  empty.engine.indicate_connection_closed();
  EXPECT_EQ(empty.rec.events, (events_t{"message 200"}));
}

TEST(http_receive, BodiesCutShortByTheConnectionAreNotComplete) {
  const char *responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
  };
  for (const char *r : responses) {
    client c(0);
    feed(&c.engine, r);
    c.engine.indicate_connection_closed();
    // The bytes that did arrive were delivered, 3 of 10 and 2 of 5, and the close adds no "body"
    // after them. A download that is cut off can be told from a finished one by that missing
    // event.
    EXPECT_EQ(c.rec.events.back().substr(0, 4), "data") << r;
  }
}

TEST(http_receive, LongLinesAreCutAt5999Characters) {
  client c(0);
  std::string reason(7000, 'r');
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 " + reason + "\r\nContent-Length: 1\r\n\r\nz"), 1);
  // The status line has 13 + 7000 characters. What exceeds 5999 is dropped but still consumed up
  // to the line end, so the next line is read as a field and the body byte is found. The reason
  // phrase is cut a second time, to the 255 characters of its own field.
  EXPECT_EQ(c.engine.state().start_line.length(), 5999);
  EXPECT_EQ(std::string(c.engine.state().reason_phrase), reason.substr(0, 255));
  EXPECT_EQ(c.rec.body, "z");
}

TEST(http_receive, OverlongFieldValuesAreCutToTheirFields) {
  server s;
  std::string host(1000, 'h');
  std::string type(1000, 't');
  // Commas with nothing between them are empty list elements, so the coding still reads as
  // chunked. The body at the end is therefore parsed as a chunked one and ends at its size 0, even
  // though the stored text is cut to 255 characters.
  std::string coding = "chunked" + std::string(1000, ',');
  // The request line comes to 5 + 1000 + 1 + 1000 + 9 + 2000 = 4015 characters, below the 5999 at
  // which a line is cut. The limits checked below are thus those of the single fields and not a
  // result of the line having been shortened.
  std::string request = "GET /" + std::string(1000, 'p') + "?" + std::string(1000, 'q') + " HTTP/1.1" +
                        std::string(2000, 'v') + "\r\nHost: " + host + "\r\nContent-Type: " + type +
                        "\r\nTransfer-Encoding: " + coding + "\r\n\r\n0\r\n\r\n";
  EXPECT_EQ(feed(&s.engine, request), 1);
  EXPECT_EQ(strlen(s.engine.state().request_path), 255u);
  EXPECT_EQ(strlen(s.engine.state().request_query), 255u);
  EXPECT_EQ(strlen(s.engine.state().request_host), 255u);
  EXPECT_EQ(strlen(s.engine.state().content_type), 63u);
  EXPECT_EQ(strlen(s.engine.state().version_text), 31u);
  EXPECT_EQ(strlen(s.engine.state().transfer_coding), 255u);
  EXPECT_EQ(s.engine.state().content_type_index, 99);
  EXPECT_EQ(s.rec.events, (events_t{"message 0", "body"}));
}

TEST(http_receive, FatalResponsesInClientMode) {
  // 4294967301 is 2^32 + 5, which would turn into a believable 5 if it were cut to 32 bits. 099
  // has its three digits but lies below 100, and 0204 has a digit too many although its value
  // would be a valid status.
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
      // The status is three digits (RFC 9112 section 4), then a blank or the end.
      {"HTTP/1.1 2000 OK\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 2000 "
       "OK'."},
      {"HTTP/1.1 200abc\r\nContent-Length: 0\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 "
       "200abc'."},
      {"HTTP/1.1 0204 No Content\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 0204 No "
       "Content'."},
      {"HTTP/1.1 +200 OK\r\nContent-Length: 0\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 +200 "
       "OK'."},
      {"HTTP/1.1 099 Low\r\n\r\n",
       "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/1.1 099 "
       "Low'."},
      {"GET / HTTP/1.1\r\n\r\n", nullptr},  // a request where a response belongs
  };
  for (auto &k : cases) {
    report_capture cap(1);
    client c;
    EXPECT_EQ(feed(&c.engine, k.response), -1) << k.response;
    EXPECT_EQ(c.engine.state().failed, 1);
    if (k.report) {
      EXPECT_TRUE(cap.has_line(k.report)) << cap.text();
    }
    // After a fatal response both directions return -1, even for a harmless byte, so the owner
    // cannot go on with this connection by accident. Only a reset makes the engine usable again.
    EXPECT_EQ(c.engine.process_rx_data_block("x", 1), -1);
    char out[16];
    EXPECT_EQ(c.engine.get_tx_data_block(out, sizeof out), -1);
  }
}

TEST(http_receive, BadFieldLinesAreReportedAndIgnoredInClientMode) {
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
    // The bad field stands before Content-Length, so a body read correctly proves that the engine
    // dropped one line and went on with the next. The same engine fails on a bad length, because
    // the end of the body depends on that.
    EXPECT_EQ(feed(&c.engine, std::string("HTTP/1.1 200 OK\r\n") + k.field + "\r\nContent-Length: 2\r\n\r\nok"), 1);
    EXPECT_EQ(c.rec.body, "ok") << k.field;
    EXPECT_TRUE(cap.has_line(std::string("Warning in zarn_http_data_processor_oline::header_line_parse(), ") +
                             k.report))
        << cap.text();
  }
}

TEST(http_receive, RefusingCallbacksFailTheEngine) {
  // 0 refuses the message, 1 the data and 2 the end of the body. In all three the engine fails and
  // reports no "close" afterwards, so a refusing receiver is not told that the exchange ended in
  // order.
  for (int which = 0; which < 3; which++) {
    client c;
    c.rec.refuse_message = which == 0;
    c.rec.refuse_data = which == 1;
    c.rec.refuse_body = which == 2;
    EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), -1) << which;
    EXPECT_EQ(c.engine.state().failed, 1);
    EXPECT_NE(c.rec.events.back(), "close");
  }
  // Missing callbacks count as refusals.
  zarn_http_data_processor_oline bare;
  bare.start_http_GET("h", "/");
  EXPECT_EQ(feed(&bare, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), -1);
}

TEST(http_receive, KeepAliveCarriesSeveralResponses) {
  client c(0);
  std::string two =
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
      "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\ntwo";
  // The second status line follows the last body byte directly, and the length of 3 is what
  // separates the two. The state is overwritten by each response, so the reason phrase checked at
  // the end is that of the second.
  EXPECT_EQ(feed(&c.engine, two), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 3", "body", "message 404", "data 3", "body"}));
  EXPECT_STREQ(c.engine.state().reason_phrase, "Not Found");
}

// A response head may hold 100 lines and 64 KiB in all. The bounds hold for
// each message on its own, however the bytes arrive; empty lines before a
// status line count towards the bytes, so they cannot run on without end.
TEST(http_receive, ResponseHeadsAreBoundedPerMessage) {
  const std::string largest = padded_response_head(100, 65536) + "ok";
  for (size_t piece : {size_t(1), size_t(8192)}) {
    SCOPED_TRACE(piece);
    client c(0);
    // Shows that the padded head is exactly 65536 bytes with the two of "ok" on top. It is thus at
    // both limits at once, 100 lines and 64 KiB, and must still be accepted.
    ASSERT_EQ(largest.size(), 65538u);
    // Two such responses in a row pass only if the line and byte counts start again with the
    // second one.
    EXPECT_EQ(feed(&c.engine, largest + largest, piece), 1);
    events_t without_data;
    for (const std::string &e : c.rec.events)
      if (e.compare(0, 5, "data ") != 0) without_data.push_back(e);
    EXPECT_EQ(without_data, (events_t{"message 200", "body", "message 200", "body"}));
    EXPECT_EQ(c.rec.body, "okok");
  }
  // In the last row a head of 65535 bytes would pass by itself; the two bytes of the empty line in
  // front bring it to 65537.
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
    EXPECT_EQ(c.engine.state().failed, 1);
    // The owner hears of a message once its head is complete, and none of these heads gets that
    // far.
    EXPECT_TRUE(c.rec.events.empty());
    EXPECT_TRUE(cap.has_line(o.report)) << cap.text();
  }
}

TEST(http_receive, ChunkFramingLinesAreBounded) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 2 + 4092 + 2 = 4096, so the size, the extension and the line end count together. The first row
  // of the table below has one more x and comes to 4097.
  const std::string longest_extension = "2;" + std::string(4096 - 4, 'x') + "\r\n";  // 4096 bytes in all
  {
    client c(0);
    EXPECT_EQ(feed(&c.engine, head + longest_extension + "ok\r\n0\r\n\r\n", 512), 1);
    EXPECT_EQ(c.rec.body, "ok");
  }
  // The two endless rows never send a line end, so the bound has to act while the line is still
  // open. The third shows that it also covers the rest of the line after chunk data, where blanks
  // alone would otherwise be read on and on.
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
    EXPECT_EQ(c.engine.state().failed, 1);
    EXPECT_TRUE(
        cap.has_line("Error in zarn_http_data_processor_oline::process_rx_data_block(), chunk line over 4 KiB."))
        << cap.text();
  }
}

TEST(http_receive, ServerAnswersABadRequestWith400AndDiscards) {
  // The rows lack a version, give a length that is no number, name two different hosts, combine a
  // length with chunked coding, and end the request line with a lone CR.
  const char *requests[] = {
      "GET /only-two-words\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: many\r\n\r\n",
      "GET http://one.example/ HTTP/1.1\r\nHost: two.example\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
      "GET / HTTP/1.1\rHost: x\r\n\r\n",
  };
  for (const char *r : requests) {
    server s;
    std::string request = r;
    // 0 stands between success and failure: the request is rejected but the engine still has its
    // 400 answer to send. The owner must go on sending, and gets no "message" for this request.
    EXPECT_EQ(s.engine.process_rx_data_block(request.data(), static_cast<int>(request.size())), 0) << r;
    EXPECT_EQ(s.engine.state().discard_input, 1);
    // While the answer waits, further input is accepted with 1 and thrown away. A second request
    // sent behind the bad one is neither reported nor answered.
    EXPECT_EQ(feed(&s.engine, "GET / HTTP/1.1\r\n\r\n"), 1);  // swallowed
    EXPECT_EQ(s.rec.events, events_t{});
    // The order of the checks matters from here on. Draining the answer is what brings the "close"
    // event and sets failed; after that, input is no longer swallowed but returns -1.
    EXPECT_EQ(take_all_tx(&s.engine),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(s.rec.events, events_t{"close"});
    EXPECT_EQ(s.engine.state().failed, 1);
    EXPECT_EQ(feed(&s.engine, "x"), -1);
  }
}

TEST(http_receive, ServerParsesRequestLines) {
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
    EXPECT_STREQ(s.engine.state().request_method_received, k.method);
    EXPECT_STREQ(s.engine.state().request_host, k.host);
    EXPECT_STREQ(s.engine.state().request_path, k.path);
    EXPECT_STREQ(s.engine.state().request_query, k.query);
    EXPECT_EQ(s.engine.state().version_number, k.version) << k.line;
    // Requests have no status, so the field stays 0; this is why server tests expect "message 0".
    // Without a length or chunked coding a request has no body, and "body" follows at once without
    // waiting for a close.
    EXPECT_EQ(s.engine.state().status_code, 0);
    EXPECT_EQ(s.rec.events, (events_t{"message 0", "body"}));
  }
}

TEST(http_receive, ServerTakesRequestBodiesAndContinues) {
  server s;
  std::string request =
      "POST /form HTTP/1.1\r\nHost: me\r\nExpect: 100-continue\r\nContent-Length: 4\r\n"
      "Cookie: a=1; b=2\r\n\r\n";
  EXPECT_EQ(feed(&s.engine, request), 1);
  EXPECT_EQ(s.engine.state().expect_continue, 1);
  EXPECT_EQ(s.engine.state().in_body, 1);
  // The interim answer is queued as soon as the head is complete, before any body byte. A client
  // that sent Expect holds its body back until it hears this, so the owner must send what is
  // queued before it waits for more input.
  EXPECT_EQ(take_all_tx(&s.engine), "HTTP/1.1 100 continue\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(feed(&s.engine, "data"), 1);
  EXPECT_EQ(s.rec.body, "data");
  // The cookies of the head can still be read after the body has ended.
  EXPECT_STREQ(s.engine.get_received_cookie_value("b"), "2");
  EXPECT_EQ(s.rec.events, (events_t{"message 0", "data 4", "body"}));

  // HTTP/1.0, or the engine's HTTP/1.0 mode, gets no 100 Continue.
  server old;
  feed(&old.engine, "POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\n");
  server mode;
  mode.engine.set_http_1_0_mode(1);
  feed(&mode.engine, "PUT / HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
  EXPECT_EQ(take_all_tx(&old.engine), "");
  EXPECT_EQ(take_all_tx(&mode.engine), "");
}

TEST(http_receive, ServerRefusesResponsesAndClosesOnRequest) {
  server s;
  // A response sent to a server fails the engine at once with -1, without the 400 answer that a
  // malformed request gets.
  EXPECT_EQ(feed(&s.engine, "HTTP/1.1 200 OK\r\n\r\n"), -1);
  EXPECT_EQ(s.engine.state().failed, 1);

  server c;
  // A close anywhere in the Connection list counts, even after a keep-alive. It does not end the
  // exchange yet: the response below is still sent, carries Connection: close itself, and "close"
  // is reported after its last byte.
  EXPECT_EQ(feed(&c.engine, "GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n"), 1);
  EXPECT_EQ(c.engine.state().want_close, 1);
  EXPECT_EQ(c.engine.state().close_after_sending, 1);
  c.rec.tx_body = "hi";
  // The arguments give the status, content type index 1 for text/plain, the body length of 2 and
  // the reason phrase. The recorder supplies the body from tx_body, whose size must match the
  // length announced.
  EXPECT_EQ(c.engine.send_response(200, 1, 2, "OK"), 1);
  EXPECT_EQ(take_all_tx(&c.engine),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nhi");
  EXPECT_EQ(c.rec.events.back(), "close");
}

TEST(http_receive, VersionNumbersAndContentTypes) {
  report_capture cap(1);
  // Text that is not understood gives 20, and so does 0.99999999; exactly 0.9 gives 0. A caller
  // cannot tell an unreadable version from HTTP/2.0 by the number.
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

  // A type ends at a semicolon or a blank, so parameters do not matter, but text/plainer must not
  // match by its beginning. 99 is the answer for a type that is not known.
  struct {
    const char *text;
    int index;
  } types[] = {{"text/plain", 1},         {"TEXT/HTML; charset=utf-8", 2},
               {"application/json x", 13}, {"application/octet-stream", 14},
               {"text/plainer", 99},       {"", 99}};
  for (auto &k : types) {
    EXPECT_EQ(zarn_http_data_processor_oline::try_extract_content_type_index(k.text), k.index) << k.text;
    // Turns the index into its string and back, which catches a table whose two directions
    // disagree. 99 stands for no particular type and is left out.
    if (k.index != 99) {
      EXPECT_EQ(zarn_http_data_processor_oline::try_extract_content_type_index(
                    zarn_http_data_processor_oline::lookup_content_type_string(k.index)),
                k.index);
    }
  }
  EXPECT_STREQ(zarn_http_data_processor_oline::lookup_content_type_string(5), "binary/unknown");
  EXPECT_STREQ(zarn_http_data_processor_oline::lookup_content_type_string(10), "application/x-www-form-urlencoded");
}

// A bad count or a null block costs the call and not the connection, as failed stays 0. A recv
// result of 0 must therefore not be passed on as a block; the end of the connection is told
// through indicate_connection_closed.
TEST(http_receive, ZeroAndNegativeCountsFail) {
  client c;
  EXPECT_EQ(c.engine.process_rx_data_block("x", 0), -1);
  EXPECT_EQ(c.engine.process_rx_data_block("x", -5), -1);
  EXPECT_EQ(c.engine.process_rx_data_block(nullptr, 3), -1);
  EXPECT_EQ(c.engine.state().failed, 0);
}

TEST(http_receive, ResetForgetsTheConnection) {
  client c;
  feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n");
  ASSERT_EQ(c.engine.state().failed, 1);
  c.engine.reset();
  EXPECT_EQ(c.engine.state().failed, 0);
  EXPECT_EQ(c.engine.state().client_mode, 0);
  // 20 and -1 are the values before any message: no version read yet and no length known. -1 keeps
  // a missing length apart from a length of 0, which is a complete empty body.
  EXPECT_EQ(c.engine.state().version_number, 20);
  EXPECT_EQ(c.engine.state().content_length, -1);
  // The steps follow the client constructor: the close wish, the start, then draining the request.
  // The callbacks are not set again, yet the events below arrive, so reset leaves them in place.
  c.engine.set_want_close(1);
  EXPECT_EQ(c.engine.start_http_GET("h", "/"), 1);
  take_all_tx(&c.engine);
  c.rec.events.clear();
  EXPECT_EQ(feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!"), 1);
  EXPECT_EQ(c.rec.events, (events_t{"message 200", "data 1", "body", "close"}));
}

// Response cases of the kind public HTTP parser suites hold, written from
// RFC 9112 sections 2.2, 6.1, 6.3 and 11.2: raw bytes and what the client
// engine must make of them. A refused response fails the engine, is marked
// framing_refused (the owner then drops the connection) and reports what
// was ambiguous; an accepted one delivers its body.
TEST(http_framing, PeersResponseCases) {
  const char *const refused = nullptr;
  // The line in a report is the one at which the conflict became visible, the second of the two,
  // so swapping the fields changes the report. An equal repeated length passes. Chunked must be
  // the one coding in use: gzip before it is refused too, as the engine undoes no other coding.
  struct {
    const char *name;
    const char *response;
    const char *body;    // refused: the response is refused
    const char *report;  // for a refused one: the end of its report
  } cases[] = {
      {"length with chunked", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       refused, "Transfer-Encoding together with Content-Length, line: Transfer-Encoding: chunked"},
      {"chunked with length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       refused, "Content-Length together with Transfer-Encoding, line: Content-Length: 5"},
      {"HTTP/1.0 with both", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", refused,
       "Content-Length together with Transfer-Encoding, line: Content-Length: 5"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", refused,
       "two different Content-Length values, line: Content-Length: 6"},
      {"a length list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!", refused,
       "a Content-Length that is not a plain number, line: Content-Length: 5, 6"},
      {"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", refused,
       "a Content-Length that is not a plain number, line: Content-Length: +5"},
      {"a length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\nhello", refused,
       "a Content-Length that is not a plain number, line: Content-Length: 5abc"},
      {"a length of two numbers", "HTTP/1.1 200 OK\r\nContent-Length: 4 2\r\n\r\nhello", refused,
       "a Content-Length that is not a plain number, line: Content-Length: 4 2"},
      {"a hexadecimal length", "HTTP/1.1 200 OK\r\nContent-Length: 0x5\r\n\r\nhello", refused,
       "a Content-Length that is not a plain number, line: Content-Length: 0x5"},
      {"chunked then gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       refused, "a Transfer-Encoding whose last coding is not chunked, line: Transfer-Encoding: chunked, gzip"},
      {"gzip alone", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhello", refused,
       "a Transfer-Encoding whose last coding is not chunked, line: Transfer-Encoding: gzip"},
      {"identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello", refused,
       "a Transfer-Encoding whose last coding is not chunked, line: Transfer-Encoding: identity"},
      {"chunked on two lines", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       refused, "a transfer coding before the final chunked, line: Transfer-Encoding: chunked"},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", refused,
       "a transfer coding before the final chunked, line: Transfer-Encoding: chunked, chunked"},
      {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", refused,
       "a transfer coding before the final chunked, line: Transfer-Encoding: gzip, chunked"},
      {"a lone CR ending a field", "HTTP/1.1 200 OK\r\nContent-Length: 5\rX: y\r\n\r\nhello", refused,
       "a lone CR in the head."},
      {"a lone CR inside a field", "HTTP/1.1 200 OK\r\nX-A: a\rContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", refused,
       "a lone CR in the head."},
      {"a lone CR ending the status line", "HTTP/1.1 200 OK\rContent-Length: 5\r\n\r\nhello", refused,
       "a lone CR in the head."},
      {"CR CR LF", "HTTP/1.1 200 OK\r\r\nContent-Length: 5\r\n\r\nhello", refused, "a lone CR in the head."},
      {"a lone CR as the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\rhello", refused, "a lone CR in the head."},
      {"a lone CR in a trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: 1\rY: 2\r\n\r\n",
       refused, "a lone CR in the trailer fields."},
      {"chunked glued to its name, with a length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n", refused,
       "Content-Length together with Transfer-Encoding, line: Content-Length: 5"},
      {"a glued length and another", "HTTP/1.1 200 OK\r\nContent-Length:5\r\nContent-Length: 6\r\n\r\nhello!", refused,
       "two different Content-Length values, line: Content-Length: 6"},
      // Accepted: what RFC 9112 allows a recipient to take.
      {"a length glued to its name", "HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nhello", "hello", nullptr},
      {"chunked glued to its name", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "hello", nullptr},
      {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "hello", nullptr},
      {"a length with blanks after it", "HTTP/1.1 200 OK\r\nContent-Length: 5 \t\r\n\r\nhello", "hello", nullptr},
      {"a length with leading zeros", "HTTP/1.1 200 OK\r\nContent-Length: 005\r\n\r\nhello", "hello", nullptr},
      {"chunked in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello", nullptr},
      {"chunked among empty list elements", "HTTP/1.1 200 OK\r\nTransfer-Encoding: , chunked ,\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "hello", nullptr},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", "hello", nullptr},
      {"LF CR line ends", "HTTP/1.1 200 OK\n\rContent-Length: 5\n\r\n\rhello", "hello", nullptr},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello", "hello", nullptr},
      {"an interim first", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       "hello", nullptr},
      {"trailer fields", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: 1\r\n\r\n", "hello", nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    // 4096 exceeds every response in the table and gives it whole. With one byte per call a CR can
    // be the last byte received so far; whether it stands alone is decided by the next byte, so
    // that knowledge has to carry over between calls.
    for (size_t piece : {size_t(1), size_t(4096)}) {
      client c(1);
      report_capture cap(3);
      const int result = feed(&c.engine, k.response, piece);
      if (k.body) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(c.rec.body, k.body);
        ASSERT_FALSE(c.rec.events.empty());
        EXPECT_EQ(c.rec.events.back(), "close");
        EXPECT_EQ(c.engine.framing_refused(), 0);
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(c.engine.state().failed, 1);
        EXPECT_EQ(c.engine.framing_refused(), 1);
        // A trailer comes after the data, so in this one case the chunk was already delivered when
        // the fault appeared; the heads of the other refused cases fail before any body byte.
        // Building a std::string makes this a comparison of text, as comparing the two char
        // pointers would compare addresses.
        EXPECT_EQ(c.rec.body, k.name == std::string("a lone CR in a trailer") ? "hello" : "");
        EXPECT_TRUE(cap.has_line(std::string("Error in zarn_http_data_processor_oline::header_line_parse(), "
                                             "framing refused: ") + k.report))
            << cap.text();
      }
    }
  }
}

// A lone CR in a chunk's framing lines is refused as in a head: a proxy may
// take it as part of the size or of its extensions and find another end of
// the body. The bytes before it stay delivered.
TEST(http_framing, ALoneCrInTheChunkFramingIsRefused) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // In the first row the CR is followed by h, in the last by another CR; neither completes a line
  // end. The second has its CR in front of an extension, and the third has it where the line after
  // the data should end.
  struct {
    const char *name;
    std::string chunks;
    const char *body;
  } cases[] = {
      {"ending a chunk-size line", "5\rhello\r\n0\r\n\r\n", ""},
      {"inside a chunk-size line", "5\r;x\r\nhello\r\n0\r\n\r\n", ""},
      {"after the chunk data", "5\r\nhello\r0\r\n\r\n", "hello"},
      {"ending the last chunk's line", "5\r\nhello\r\n0\r\r\n", "hello"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    for (size_t piece : {size_t(1), size_t(4096)}) {
      client c(1);
      report_capture cap(3);
      EXPECT_EQ(feed(&c.engine, head + k.chunks, piece), -1);
      EXPECT_EQ(c.engine.state().failed, 1);
      EXPECT_EQ(c.engine.framing_refused(), 1);
      EXPECT_EQ(c.rec.body, k.body);
      // In the last two rows all five data bytes are there, yet the body must not be reported
      // complete, because the framing that would confirm its end was refused.
      EXPECT_NE(c.rec.events.back(), "body");
      EXPECT_TRUE(cap.has_line("Error in zarn_http_data_processor_oline::header_line_parse(), framing refused: a lone "
                               "CR in the chunk framing."))
          << cap.text();
    }
  }
}

// Bad lengths of the older kind (no number at all, negative, too large) are
// framing refusals too; the other refusals of a response are not.
TEST(http_framing, OnlyFramingFaultsAreMarkedRefused) {
  // Each of these responses fails the engine, so failed cannot tell them apart; framing_refused
  // can. A bad status line or a request in the wrong place leaves the mark at 0, as the end of a
  // body is not in question there.
  struct {
    const char *response;
    int refused;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", 1},
      {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", 1},
      {"HTTP/1.1 0 Zero\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\n\r\n", 0},
  };
  for (auto &k : cases) {
    client c;
    EXPECT_EQ(feed(&c.engine, k.response), -1) << k.response;
    EXPECT_EQ(c.engine.framing_refused(), k.refused) << k.response;
  }
  client c;
  feed(&c.engine, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n");
  ASSERT_EQ(c.engine.framing_refused(), 1);
  // The mark belongs to one connection. If it outlived reset, an owner that reuses the engine
  // would drop the next connection as well.
  c.engine.reset();
  EXPECT_EQ(c.engine.framing_refused(), 0);
}
