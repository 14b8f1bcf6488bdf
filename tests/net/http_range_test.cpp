/*
 * Checks how Content-Range values are parsed and how the engine asks for the rest of a file. The
 * table drives the parser alone. The second test takes one engine, without a socket, through a
 * range start set before the GET, the Range field in the queued request, the range read back from
 * the answer, and the reset that clears both.
 */
#include "net/http_range.h"

#include <gtest/gtest.h>

#include <string>

#include "net/http_engine.h"

namespace {

TEST(http_range, content_range_values) {
  // The last position is inclusive and must lie below the total: 0-99/100 is a whole file, while
  // 0-100/100 ends one byte past it. Blanks around the value and capitals are accepted.
  struct {
    const char *value;
    int ok;
    long long first, last, total;
  } cases[] = {
      {"bytes 0-99/100", 1, 0, 99, 100},
      {"  BYTES\t6-10/11 ", 1, 6, 10, 11},
      {"bytes 2147483647-2147483647/2147483648", 1, 2147483647LL, 2147483647LL, 2147483648LL},
      {"bytes */100", 0, 0, 0, 0},
      {"bytes 0-99/*", 0, 0, 0, 0},
      {"bytes 10-9/100", 0, 0, 0, 0},
      {"bytes 0-100/100", 0, 0, 0, 0},
      {"bytes -1-5/10", 0, 0, 0, 0},
      {"bytes +1-5/10", 0, 0, 0, 0},
      {"bytes 1-5/10 junk", 0, 0, 0, 0},
      {"bytes 1-5", 0, 0, 0, 0},
      {"items 1-5/10", 0, 0, 0, 0},
      {"bytes1-5/10", 0, 0, 0, 0},
      {"bytes 1-5/1234567890123456789", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    // No accepted row yields -7, so a refused value that still wrote its first position would
    // show.
    zarn_content_range range{-7, -7, -7};
    EXPECT_EQ(c.ok, zarn_parse_content_range(c.value, &range)) << c.value;
    if (c.ok) {
      EXPECT_EQ(c.first, range.first) << c.value;
      EXPECT_EQ(c.last, range.last) << c.value;
      EXPECT_EQ(c.total, range.total) << c.value;
    } else {
      EXPECT_EQ(-7, range.first) << c.value;  // untouched on refusal
    }
  }
  EXPECT_EQ(0, zarn_parse_content_range(nullptr, nullptr));
}

// Takes one block of up to 4096 bytes, so the request must fit in it; a result of zero or less
// gives an empty string.
std::string queued_request(zarn_http_data_processor_oline *engine) {
  char block[4096];
  int n = engine->get_tx_data_block(block, sizeof block);
  return n > 0 ? std::string(block, static_cast<size_t>(n)) : std::string();
}

TEST(http_range, get_asks_for_the_rest_and_the_answer_is_kept_per_message) {
  zarn_http_data_processor_oline engine;
  engine.set_request_range_start(6);
  ASSERT_EQ(1, engine.start_http_GET("h", "/f"));
  EXPECT_EQ("GET /f HTTP/1.1\r\nHost: h\r\nRange: bytes=6-\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n",
            queued_request(&engine));
  zarn_content_range range;
  EXPECT_EQ(0, engine.received_content_range(&range));
  const std::string answer = "HTTP/1.1 206 Partial\r\nContent-Range: bytes 6-10/11\r\nContent-Length: 5\r\n\r\nworld";
  // The receiving callbacks return 1 to accept, since a refusal would fail the engine. The body
  // has 10 - 6 + 1 = 5 bytes.
  engine.set_callbacks(
      nullptr, nullptr, [](zarn_http_data_processor_oline *, void *) { return 1; },
      [](zarn_http_data_processor_oline *, void *) { return 1; },
      [](zarn_http_data_processor_oline *, void *, const unsigned char *, int) { return 1; }, nullptr);
  ASSERT_EQ(1, engine.process_rx_data_block(answer.data(), static_cast<int>(answer.size())));
  ASSERT_EQ(1, engine.received_content_range(&range));
  EXPECT_EQ(6, range.first);
  EXPECT_EQ(11, range.total);

  // reset drops both the request and the answer; HEAD never carries a range.
  engine.reset();
  EXPECT_EQ(0, engine.received_content_range(&range));
  engine.set_request_range_start(6);
  ASSERT_EQ(1, engine.start_http_HEAD("h", "/f"));
  EXPECT_EQ(std::string::npos, queued_request(&engine).find("Range"));
}

}  // namespace
