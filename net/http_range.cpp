#include "net/http_range.h"
#include "util/text_codec.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace {

// Reads 1 to 18 decimal digits (no sign): the position after them, or null.
const char *read_number(const char *p, long long *value) {
  const size_t digits = strspn(p, "0123456789");
  if (digits > 18 || !zarn_parse_decimal(p, digits, LLONG_MAX, value)) return nullptr;
  return p + digits;
}

const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

int zarn_parse_content_range(const char *value, zarn_content_range *out) {
  if (!value || !out) return 0;
  const char *p = skip_blanks(value);
  if (strncasecmp(p, "bytes", 5) != 0 || (p[5] != ' ' && p[5] != '\t')) return 0;
  zarn_content_range range;
  p = read_number(skip_blanks(p + 5), &range.first);
  if (!p || *p != '-') return 0;
  p = read_number(p + 1, &range.last);
  if (!p || *p != '/') return 0;
  p = read_number(p + 1, &range.total);
  if (!p || *skip_blanks(p) != 0) return 0;
  // Positions count from 0: "bytes 100-199/200" passes, "bytes 100-200/200" does not.
  if (range.first > range.last || range.last >= range.total) return 0;
  *out = range;
  return 1;
}
