// Cookie records, the jar of received and outgoing cookies that the HTTP
// engine owns (net/http_engine.h), and the base64 coding used for basic
// authentication. The jar owns both lists and frees their records; records
// handed out by its accessors stay the jar's. A jar belongs to the thread of
// its engine; the base64 functions are stateless and safe on any thread.
#pragma once

#include <cstdint>

class Buffer;

class zarn_http_cookie {
 public:
  zarn_http_cookie();

  // Each stores the text (null stores an empty field) and returns 1, or leaves
  // the field unchanged, reports and returns 0 when the text does not fit.
  int set_key(const char *text);
  int set_domain(const char *text);
  int set_value(const char *text);

  zarn_http_cookie *next;
  int32_t secure;
  int32_t max_age;
  char key[64];
  char domain[64];
  char value[256];
};

// Frees every record of the list and sets its head to null.
void zarn_http_free_cookie_list(zarn_http_cookie **list);

// The received cookies (parsed from "Cookie:" fields) and the outgoing ones
// (written as "Set-Cookie:" lines), with the name prefix that lets several
// applications share one host. Keys match case-insensitively up to a blank;
// new records go to the front of their list.
class zarn_http_cookie_jar {
 public:
  zarn_http_cookie_jar();
  ~zarn_http_cookie_jar();
  zarn_http_cookie_jar(const zarn_http_cookie_jar &) = delete;
  zarn_http_cookie_jar &operator=(const zarn_http_cookie_jar &) = delete;

  // Frees both lists; the prefix stays.
  void clear();

  // Received cookies are capped (received_cookie_limit records, and
  // received_cookie_byte_limit bytes of keys and values), so a peer that
  // sends endless Cookie pairs costs linear time.
  enum { received_cookie_limit = 64, received_cookie_byte_limit = 8192 };
  // Adds a record to the list at *list, or updates the one with that key.
  void create_cookie_internal(zarn_http_cookie **list, const char *key, const char *value, const char *domain,
                              int max_age, int secure);
  // 1 stored or updated, 0 refused by the caps (counted, not reported here).
  int create_received_cookie(const char *key, const char *value);
  void create_outgoing_cookie(const char *key, const char *value, const char *domain, int max_age, int secure);
  // Keeps the record with an empty value and max age 0, so the peer is told
  // to delete the cookie.
  void destroy_outgoing_cookie(const char *key, const char *domain);
  void destroy_received_cookie(const char *key);
  // The value of the first record with that key, or null.
  const char *get_received_cookie_value(const char *key) const;
  const char *get_outgoing_cookie_value(const char *key) const;
  // 1 stored (null stores an empty prefix); 0 when it has 32 characters or more.
  int set_cookie_prefix(const char *text);
  // Parses a Cookie field's value; the number of cookies stored.
  int extract_received_cookies(const char *text);
  // One "Set-Cookie:" line per outgoing cookie, newest first.
  void print_outgoing_cookies(Buffer *out) const;

  const zarn_http_cookie *received_cookies() const { return received; }
  const zarn_http_cookie *outgoing_cookies() const { return outgoing; }
  const char *cookie_prefix() const { return prefix; }

 private:
  char prefix[32];
  zarn_http_cookie *received;
  zarn_http_cookie *outgoing;
  int received_count;  // records in the received list
  int received_bytes;  // key and value bytes stored when they were added
};

// The base64 character for a 6-bit value; '=' for any other value.
char base64_encode_byte(int value);
// Appends the base64 text of the bytes; 1 when the Buffer then holds fewer
// than 5999 characters, else 0. Null data appends nothing and returns 0.
int base64_encode(Buffer *destination, const void *data, int count);
int base64_encode(Buffer *destination, const char *text);
// Decodes up to the end of the text or the first '='; characters outside the
// alphabet count as 0. Returns the bytes written, or 0 when the array is full
// while characters other than '=' remain.
int base64_decode(unsigned char *output, int size, const char *text);
// The same decoding appended to the Buffer; 1 when it holds fewer than 5999
// characters afterwards, else 0.
int base64_decode(Buffer *destination, const char *text);
