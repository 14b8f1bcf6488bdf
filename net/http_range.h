// HTTP byte ranges, as far as resuming a download needs them: the
// "Range: bytes=N-" request field and the Content-Range field of a 206
// answer. The engine keeps one zarn_http_range per message behind accessors
// (http_engine.h); this pair holds the value type and the parser, which are
// stateless and safe on any thread.
#pragma once

// "bytes first-last/total": the body holds bytes first to last (inclusive)
// of a whole of total bytes.
struct zarn_content_range {
  long long first;
  long long last;
  long long total;
};

// The range state of one engine: what the next GET asks for and what the
// current response said.
struct zarn_http_range {
  long long request_start;  // > 0: the next GET carries "Range: bytes=<start>-"
  int has_received;         // the current response carried a well-formed Content-Range
  zarn_content_range received;
};

// Parses a Content-Range value: 1 with *out set for "bytes first-last/total"
// with first <= last < total (blanks around the value allowed, unit in any
// case); 0 for anything else ("bytes */total", an unknown total "*", signs,
// numbers of more than 18 digits, trailing text).
int zarn_parse_content_range(const char *value, zarn_content_range *out);
