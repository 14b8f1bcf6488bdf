// Cookie records kept by the HTTP engine (received and outgoing lists) and the
// base64 coding used for basic authentication. The engine owns both lists and
// frees their records; the list operations themselves are engine members
// (net/http_engine.h).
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
