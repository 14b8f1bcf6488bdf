// The number and byte codings the project reads and writes in several places:
// unsigned decimal numbers, lowercase hexadecimal, and base64 with the
// standard alphabet and '=' padding (RFC 4648). Stateless; any thread.
#pragma once

#include <cstddef>

class Buffer;

// Reads text[0..length) as a decimal number: 1 with *value when every
// character is a digit and the value is at most maximum; 0 otherwise (an
// empty text, a sign, a blank, or a value past maximum or LLONG_MAX).
int zarn_parse_decimal(const char *text, size_t length, long long maximum, long long *value);

// Writes the bytes as 2 * count lowercase hexadecimal digits and a NUL.
void zarn_hex_text(const unsigned char *bytes, size_t count, char *out);

// The base64 character for a 6-bit value; '=' for any other value.
char zarn_base64_digit(int value);
// The value of a base64 character, or -1 outside the alphabet ('=' included).
int zarn_base64_value(char c);
// Appends the base64 text of the bytes; 1 when the Buffer then holds fewer
// than Buffer::capacity - 1 characters (nothing was cut), else 0.
int zarn_base64_append(Buffer *out, const void *data, size_t count);
// Strict decoding into exactly size bytes: 1 when text[0..length) is whole
// groups of four alphabet characters, with '=' only as the padding at its
// end, that decode to exactly size bytes; 0 otherwise.
int zarn_base64_decode_exact(const char *text, size_t length, unsigned char *out, size_t size);

// Appends at most maximum characters of text for a line that quotes a peer:
// printable ASCII as it is, any other byte as '?'. Null appends nothing.
void zarn_append_printable(Buffer *out, const char *text, size_t maximum);
