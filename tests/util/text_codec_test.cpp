#include "util/text_codec.h"

#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "util/buffer.h"

TEST(text_codec, DecimalNumbers) {
  struct {
    const char *text;
    long long maximum;
    int ok;
    long long value;
  } cases[] = {
      {"0", 10, 1, 0},
      {"65535", 65535, 1, 65535},
      {"65536", 65535, 0, 0},
      {"0080", 65535, 1, 80},
      {"", 10, 0, 0},
      {"+5", 10, 0, 0},
      {"-5", 10, 0, 0},
      {" 5", 10, 0, 0},
      {"5 ", 10, 0, 0},
      {"1x", 10, 0, 0},
      {"9223372036854775807", LLONG_MAX, 1, LLONG_MAX},
      {"9223372036854775808", LLONG_MAX, 0, 0},
      {"99999999999999999999", LLONG_MAX, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    long long value = -7;
    EXPECT_EQ(zarn_parse_decimal(c.text, strlen(c.text), c.maximum, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -7);  // untouched on failure
  }
  // Only the given length counts.
  long long value = 0;
  EXPECT_EQ(zarn_parse_decimal("12x", 2, 100, &value), 1);
  EXPECT_EQ(value, 12);
}

TEST(text_codec, Hexadecimal) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  char text[9];
  zarn_hex_text(bytes, sizeof bytes, text);
  EXPECT_STREQ(text, "000fa5ff");
  zarn_hex_text(bytes, 0, text);
  EXPECT_STREQ(text, "");
}

TEST(text_codec, Base64RoundTripAndStrictDecoding) {
  // The test vectors of RFC 4648, section 10.
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto &[plain, text] : vectors) {
    Buffer encoded;
    ASSERT_EQ(zarn_base64_append(&encoded, plain.data(), plain.size()), 1);
    EXPECT_EQ(text, encoded.text()) << plain;
    if (plain.empty()) continue;
    unsigned char decoded[8] = {0};
    EXPECT_EQ(zarn_base64_decode_exact(text.data(), text.size(), decoded, plain.size()), 1) << plain;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(decoded), plain.size()), plain);
  }

  struct {
    const char *text;
    size_t size;
  } refused[] = {
      {"Zm9vYmFy", 5},   // decodes to 6 bytes, not 5
      {"Zm9vYmF", 5},    // not whole groups of four
      {"Zm9v!mFy", 6},   // a character outside the alphabet
      {"Zm=vYmFy", 6},   // '=' before the end
      {"Zm9vYm==", 5},   // padding that leaves 4 bytes
      {"", 0},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.text);
    unsigned char out[8];
    EXPECT_EQ(zarn_base64_decode_exact(r.text, strlen(r.text), out, r.size), 0);
  }
  EXPECT_EQ(zarn_base64_value('='), -1);
  EXPECT_EQ(zarn_base64_digit(64), '=');
}

TEST(text_codec, Base64AppendSaysWhenTheBufferIsFull) {
  Buffer out;
  std::string big(5000, 'x');  // 6668 characters of base64
  EXPECT_EQ(zarn_base64_append(&out, big.data(), big.size()), 0);
}
