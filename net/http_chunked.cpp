#include "net/http_chunked.h"

#include <cctype>
#include <climits>
#include <cstdio>

#include "net/socket_queue.h"

const char *const zarn_http_last_chunk = "0\r\n\r\n";

int zarn_http_chunk_size(const char *line, int *size) {
  const char *p = line;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  const char *field = p;
  if (*p == '+') p++;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  const int width = 20 - static_cast<int>(p - field);
  long long value = 0;
  int digits = 0;
  for (; digits < width && isxdigit(static_cast<unsigned char>(p[digits])); digits++) {
    const char c = p[digits];
    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (value > INT_MAX) break;
  }
  if (digits == 0 || value > INT_MAX) return 0;
  *size = static_cast<int>(value);
  return 1;
}

void zarn_http_queue_chunk(zarn_socket_data_queue *queue, const unsigned char *data, int count) {
  char size_line[16];
  snprintf(size_line, sizeof size_line, "%x%s", count, "\r\n");
  queue->store(size_line);
  queue->store(data, count);
  queue->store("\r\n");
}
