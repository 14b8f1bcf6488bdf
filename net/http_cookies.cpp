// Cookie records, the cookie jar and base64.
#include "net/http_cookies.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "util/buffer.h"
#include "platform/debug_log.h"
#include "util/text_parse.h"
#include "util/text_codec.h"

namespace {
// Copies the text into a field of `size` bytes: 1 when it fits (null stores
// an empty field); otherwise the field is unchanged, the report names the
// operation and quotes the text, and the result is 0.
int set_field(char *field, int size, const char *text, const char *operation) {
  if (!text) {
    field[0] = 0;
    return 1;
  }
  if (strnlen(text, static_cast<size_t>(size)) < static_cast<size_t>(size)) {
    strcpy(field, text);
    return 1;
  }
  Buffer b;
  b.append("Error in zarn_http_cookie::");
  b.append(operation);
  b.append("() - incoming string '");
  b.append(text);
  b.append("' too long.");
  library_code_notify(b.text(), report_warning, report_from_http);
  return 0;
}

// A nonzero wordcmp means the keys match, the reverse of strcmp. The key alone decides, so one
// list cannot tell two cookies apart by domain. A null key is looked up as an empty one.
zarn_http_cookie *find_cookie(zarn_http_cookie *list, const char *key) {
  for (; list; list = list->next)
    if (wordcmp(list->key, key ? key : "")) return list;
  return nullptr;
}

// The engine's decoder reads a character outside the alphabet as 0.
int base64_value(char c) {
  const int value = zarn_base64_value(c);
  return value < 0 ? 0 : value;
}

// Shared decoder: hands each decoded byte to put(); stops when put() refuses.
// Returns 1 when every byte was taken.
template <class Put>
int base64_decode_each(const char *text, Put put) {
  // Each character adds 6 bits at the low end, and four make 24 bits, or three bytes: "TWFu" has
  // the values 19, 22, 5 and 46, which join to 0x4D616E, "Man".
  unsigned int group = 0;
  int characters = 0;
  for (; *text && *text != '='; text++) {
    group = (group << 6) | static_cast<unsigned int>(base64_value(*text));
    if (++characters == 4) {
      if (!put(static_cast<unsigned char>(group >> 16)) || !put(static_cast<unsigned char>(group >> 8)) ||
          !put(static_cast<unsigned char>(group)))
        return 0;
      group = 0;
      characters = 0;
    }
  }
  // A final group of 2 or 3 characters gives 1 or 2 bytes.
  if (characters == 2) return put(static_cast<unsigned char>(group >> 4));
  // Three characters hold 18 bits, of which the last two are padding: "TWE" joins to 79236, where
  // >> 10 gives 77 ('M') and the low byte of >> 2 gives 97 ('a'). For two characters the spare
  // bits are four. A single leftover character has too few bits for a byte and is passed over.
  if (characters == 3) return put(static_cast<unsigned char>(group >> 10)) && put(static_cast<unsigned char>(group >> 2));
  return 1;
}
}  // namespace

zarn_http_cookie::zarn_http_cookie() : next(nullptr), secure(1), max_age(300) {
  key[0] = 0;
  domain[0] = 0;
  value[0] = 0;
}

int zarn_http_cookie::set_key(const char *text) { return set_field(key, sizeof key, text, "set_key"); }
int zarn_http_cookie::set_domain(const char *text) { return set_field(domain, sizeof domain, text, "set_domain"); }
int zarn_http_cookie::set_value(const char *text) { return set_field(value, sizeof value, text, "set_value"); }

void zarn_http_free_cookie_list(zarn_http_cookie **list) {
  if (!list) return;
  // The head moves on before the record is deleted, so the caller's list is valid at each step and
  // ends as null.
  while (zarn_http_cookie *cookie = *list) {
    *list = cookie->next;
    delete cookie;
  }
}

zarn_http_cookie_jar::zarn_http_cookie_jar() : received(nullptr), outgoing(nullptr), received_count(0), received_bytes(0) {
  prefix[0] = 0;
}

zarn_http_cookie_jar::~zarn_http_cookie_jar() { clear(); }

void zarn_http_cookie_jar::clear() {
  zarn_http_free_cookie_list(&received);
  zarn_http_free_cookie_list(&outgoing);
  received_count = 0;
  received_bytes = 0;
}

void zarn_http_cookie_jar::create_cookie_internal(zarn_http_cookie **list, const char *key,
                                                            const char *value, const char *domain, int max_age,
                                                            int secure) {
  zarn_http_cookie *cookie = find_cookie(*list, key);
  if (!cookie) {
    cookie = new (std::nothrow) zarn_http_cookie;
    if (!cookie) {
      library_code_notify("Error in zarn_http_data_processor_oline::create_cookie_internal(), out of memory.",
                          report_allocation, report_from_http);
      return;
    }
    cookie->next = *list;
    *list = cookie;
    cookie->set_key(key);
  }
  cookie->set_value(value);
  cookie->set_domain(domain);
  cookie->secure = secure;
  cookie->max_age = max_age;
}

int zarn_http_cookie_jar::create_received_cookie(const char *key, const char *value) {
  if (!find_cookie(received, key)) {
    const int bytes = static_cast<int>(strlen(key ? key : "") + strlen(value ? value : ""));
    if (received_count >= received_cookie_limit || received_bytes + bytes > received_cookie_byte_limit)
      return 0;
    received_count++;
    received_bytes += bytes;
  }
  create_cookie_internal(&received, key, value, nullptr, 0, 0);
  return 1;
}

void zarn_http_cookie_jar::create_outgoing_cookie(const char *key, const char *value, const char *domain,
                                                            int max_age, int secure) {
  create_cookie_internal(&outgoing, key, value, domain, max_age, secure);
}

void zarn_http_cookie_jar::destroy_outgoing_cookie(const char *key, const char *domain) {
  create_cookie_internal(&outgoing, key, "", domain, 0, 0);
}

void zarn_http_cookie_jar::destroy_received_cookie(const char *key) {
  for (zarn_http_cookie **link = &received; *link; link = &(*link)->next) {
    if (wordcmp((*link)->key, key ? key : "")) {
      zarn_http_cookie *cookie = *link;
      *link = cookie->next;
      received_count--;
      received_bytes -= static_cast<int>(strlen(cookie->key) + strlen(cookie->value));
      if (received_bytes < 0) received_bytes = 0;
      delete cookie;
      return;
    }
  }
}

const char *zarn_http_cookie_jar::get_received_cookie_value(const char *key) const {
  zarn_http_cookie *cookie = find_cookie(received, key);
  return cookie ? cookie->value : nullptr;
}

const char *zarn_http_cookie_jar::get_outgoing_cookie_value(const char *key) const {
  zarn_http_cookie *cookie = find_cookie(outgoing, key);
  return cookie ? cookie->value : nullptr;
}

int zarn_http_cookie_jar::set_cookie_prefix(const char *text) {
  return set_field(prefix, sizeof prefix, text, "set_cookie_prefix");
}

int zarn_http_cookie_jar::extract_received_cookies(const char *text) {
  if (!text) return 0;
  const size_t prefix_length = strlen(prefix);
  int count = 0;
  int refused = 0;
  const char *p = text;
  // Separators before the first pair make no (empty) pair of their own.
  while (*p == ' ' || *p == ';') p++;
  while (*p) {
    Buffer key;
    Buffer value;
    Buffer *part = &key;
    for (; *p && *p != ' ' && *p != ';'; p++) {
      if (*p == '=' && part == &key) {
        part = &value;  // the first '=' divides; later ones belong to the value
        continue;
      }
      part->append_char(*p);
    }
    while (*p == ' ' || *p == ';') p++;
    if (prefix_length && strncasecmp(key.text(), prefix, prefix_length) != 0) continue;
    if (create_received_cookie(key.text() + prefix_length, value.text()))
      count++;
    else
      refused++;
  }
  if (refused) {
    Buffer text;
    buffer_append_format(&text,
                         "Warning in zarn_http_data_processor_oline::extract_received_cookies(), cookie limit "
                         "reached, %d cookies dropped.",
                         refused);
    library_code_notify(text.text(), report_warning, report_from_http);
  }
  return count;
}

void zarn_http_cookie_jar::print_outgoing_cookies(Buffer *out) const {
  for (zarn_http_cookie *cookie = outgoing; cookie; cookie = cookie->next) {
    out->append("Set-Cookie: ");
    out->append(prefix);
    out->append(cookie->key);
    out->append("=");
    out->append(cookie->value);
    out->append("; Domain=");
    out->append(cookie->domain);
    out->append("; Path=/;");
    buffer_append_format(out, " Max-Age=%d;", cookie->max_age);
    out->append(" HttpOnly");
    if (cookie->secure) out->append("; Secure");
    out->append("\r\n");
  }
}

char base64_encode_byte(int value) { return zarn_base64_digit(value); }

int base64_encode(Buffer *destination, const void *data, int count) {
  if (!destination || !data) return 0;
  return zarn_base64_append(destination, data, count > 0 ? static_cast<size_t>(count) : 0);
}

int base64_encode(Buffer *destination, const char *text) {
  if (!text) return 0;
  return base64_encode(destination, text, static_cast<int>(strlen(text)));
}

// The output gets no terminator, so the returned count is the only mark of its end. On a result of
// 0 for a text that is too long, the array has already been filled with the leading bytes. An
// empty text gives 0 as well.
int base64_decode(unsigned char *output, int size, const char *text) {
  if (!output || !text || size <= 0) return 0;
  int written = 0;
  const int complete = base64_decode_each(text, [&](unsigned char byte) {
    if (written >= size) return 0;
    output[written++] = byte;
    return 1;
  });
  if (!complete) return 0;
  // A full array with characters still left before the first '=' (even one,
  // too few for a byte) means the text did not fit.
  const long long used = (4LL * written + 2) / 3;
  // used is the number of characters that written bytes need, rounded up: 2 for 1 byte, 3 for 2, 4
  // for 3. With size 3, "TWFu" returns 3, while "TWFuT" has 5 characters against 4 and returns 0,
  // although its last character never reached the callback above.
  if (written == size && static_cast<long long>(strcspn(text, "=")) > used) return 0;
  return written;
}

int base64_decode(Buffer *destination, const char *text) {
  if (!destination || !text) return 0;
  base64_decode_each(text, [&](unsigned char byte) {
    destination->append_char(static_cast<char>(byte));
    return 1;
  });
  return destination->length() < Buffer::capacity - 1;
}
