#include "util/text_codec.h"

#include <climits>

#include "util/buffer.h"

namespace {
const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char hex_digits[] = "0123456789abcdef";
}  // namespace

int zarn_parse_decimal(const char *text, size_t length, long long maximum, long long *value) {
  if (!text || length == 0) return 0;
  long long result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    const int digit = text[i] - '0';
    if (result > (LLONG_MAX - digit) / 10) return 0;
    result = result * 10 + digit;
  }
  if (result > maximum) return 0;
  *value = result;
  return 1;
}

void zarn_hex_text(const unsigned char *bytes, size_t count, char *out) {
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = hex_digits[bytes[i] >> 4];
    out[2 * i + 1] = hex_digits[bytes[i] & 15];
  }
  out[2 * count] = 0;
}

char zarn_base64_digit(int value) { return value >= 0 && value < 64 ? base64_alphabet[value] : '='; }

int zarn_base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int zarn_base64_append(Buffer *out, const void *data, size_t count) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < count; i += 3) {
    const size_t left = count - i;
    const unsigned int group = (static_cast<unsigned int>(bytes[i]) << 16) |
                               (left > 1 ? static_cast<unsigned int>(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? bytes[i + 2] : 0);
    out->append_char(zarn_base64_digit((group >> 18) & 63));
    out->append_char(zarn_base64_digit((group >> 12) & 63));
    out->append_char(left > 1 ? zarn_base64_digit((group >> 6) & 63) : '=');
    out->append_char(left > 2 ? zarn_base64_digit(group & 63) : '=');
  }
  return out->length() < Buffer::capacity - 1;
}

int zarn_base64_decode_exact(const char *text, size_t length, unsigned char *out, size_t size) {
  if (!text || length == 0 || length % 4 != 0) return 0;
  size_t padding = 0;
  if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  if (length / 4 * 3 - padding != size) return 0;
  size_t written = 0;
  for (size_t i = 0; i < length; i += 4) {
    unsigned value = 0;
    for (size_t j = 0; j < 4; ++j) {
      int v = 0;
      if (i + j < length - padding) {
        v = zarn_base64_value(text[i + j]);
        if (v < 0) return 0;
      }
      value = value << 6 | static_cast<unsigned>(v);
    }
    for (int shift = 16; shift >= 0 && written < size; shift -= 8) out[written++] = (value >> shift) & 0xff;
  }
  return 1;
}

void zarn_append_printable(Buffer *out, const char *text, size_t maximum) {
  for (size_t i = 0; text && text[i] && i < maximum; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out->append_char(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
}
