// The chunked transfer coding (RFC 9112 section 7.1) as the HTTP engine
// (net/http_engine.h) reads and writes it: where a reader of a chunked body
// stands, the rule for a chunk-size line, and the framing of an outgoing
// chunk and of the body's end. Pure functions and one enum; the engine owns
// the state and the queue these work on. Any thread.
#pragma once

#include <cstdint>

class zarn_socket_data_queue;

// Where the reader of a chunked body stands.
enum zarn_http_chunk_state : int32_t {
  chunk_none = 0,       // no chunked body is being read
  chunk_size_line = 1,  // a chunk-size line (with any extensions) is expected
  chunk_data = 2,       // chunk_remaining bytes of chunk data follow
  chunk_data_end = 3,   // the line end after a chunk's data is expected
  chunk_trailer = 4     // after the last chunk: trailer fields up to the empty line
};

// A chunk-size line without its line end: a hexadecimal number read the way
// "%20x" reads it (after leading white space; an optional '+' and "0x" count
// towards the 20 characters), anything after it (chunk extensions) ignored.
// 1 with *size set (0: the last chunk); 0 when the line holds no size, or a
// '-' sign, or a size above INT_MAX.
int zarn_http_chunk_size(const char *line, int *size);

// The last chunk and the empty line that end a chunked body.
extern const char *const zarn_http_last_chunk;
// Queues count bytes as one chunk: the size line (lowercase hexadecimal), the
// bytes, the line end. count must be above 0.
void zarn_http_queue_chunk(zarn_socket_data_queue *queue, const unsigned char *data, int count);
