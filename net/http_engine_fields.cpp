// Start lines and header fields of the HTTP engine: the response and request
// lines, the table of field handlers, the framing rules that refuse a
// message a proxy could frame another way, and the tables of content types,
// versions and reason phrases.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "net/http_engine.h"
#include "platform/debug_log.h"
#include "util/text_parse.h"

namespace {

// Length of the word at text (up to a space, tab, line feed or NUL).
int word_length(const char *text) { return static_cast<int>(strcspn(text, " \t\n")); }

// Copies at most n characters of text into a field of size bytes, cut to fit.
void copy_cut(char *field, size_t size, const char *text, size_t n) {
  n = strnlen(text, n);
  if (n > size - 1) n = size - 1;
  memcpy(field, text, n);
  field[n] = 0;
}
void copy_cut(char *field, size_t size, const char *text) { copy_cut(field, size, text, size); }
void copy_word(char *field, size_t size, const char *text) { copy_cut(field, size, text, word_length(text)); }

// Next word of a text whose words are separated by blanks; null at the end.
const char *skip_blanks(const char *p) {
  while (is_blank(*p)) p++;
  return *p ? p : nullptr;
}
const char *next_word(const char *p) { return skip_blanks(p + word_length(p)); }

void commas_to_spaces(char *text) {
  for (; *text; text++)
    if (*text == ',' || *text == ';') *text = ' ';
}

const char *const header_warning = "Warning in zarn_http_data_processor_oline::header_line_parse(), ";

// A Content-Length value as RFC 9112 has it: digits only, then at most
// blanks (the leading ones are already skipped).
bool is_plain_number(const char *value) {
  const char *p = value;
  while (*p >= '0' && *p <= '9') p++;
  if (p == value) return false;
  while (*p == ' ' || *p == '\t') p++;
  return *p == 0;
}

enum { codings_chunked_alone, codings_last_not_chunked, codings_other };

// Sorts a Transfer-Encoding value: chunked alone (empty list elements
// aside), a list whose last coding is not chunked (none at all included), or
// one that holds another coding, or chunked twice, before a final chunked.
int chunked_codings(const char *value) {
  int codings = 0;
  bool last_chunked = false;
  for (const char *p = value; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') p++;
    if (!*p) break;
    const size_t n = strcspn(p, " \t,;");
    last_chunked = n == 7 && strncasecmp(p, "chunked", 7) == 0;
    codings++;
    p += strcspn(p, ",");
  }
  if (!last_chunked) return codings_last_not_chunked;
  return codings == 1 ? codings_chunked_alone : codings_other;
}
}  // namespace

// ---- start lines ----

int zarn_http_data_processor_oline::parse_response_args(const char *text) {
  st.start_line.reset();
  st.start_line.append(text);
  const char *s = st.start_line.text();
  copy_word(st.version_text, sizeof st.version_text, s);
  st.version_number = try_extract_http_version_number(st.version_text);
  // The status is three digits, then a blank or the end (RFC 9112 section
  // 4): "2000", "0204" or "+200" would be read as some status a proxy on the
  // path does not see, and the status decides whether a body follows.
  const char *status = next_arg(s);
  if (!status) return 0;
  for (int i = 0; i < 3; i++)
    if (status[i] < '0' || status[i] > '9') return 0;
  if (status[3] && !is_blank(status[3])) return 0;
  st.status_code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
  if (st.status_code < 100) return 0;
  // The reason phrase may be empty or absent ("HTTP/1.1 200 ", "HTTP/1.1 301").
  const char *reason = next_arg(status);
  if (reason) copy_cut(st.reason_phrase, sizeof st.reason_phrase, reason);
  return 1;
}

int zarn_http_data_processor_oline::parse_request_args(const char *text) {
  st.start_line.reset();
  st.start_line.append(text);
  const char *s = st.start_line.text();
  copy_word(st.request_method_received, sizeof st.request_method_received, s);
  const char *uri_word = next_arg(s);
  if (!uri_word) return 0;
  const char *version_word = next_arg(uri_word);
  if (!version_word) return 0;

  char uri[Buffer::capacity];
  copy_word(uri, sizeof uri, uri_word);
  char *p = uri;
  while (*p == '/') p++;
  if (char *query = strchr(p, '?')) {
    *query = 0;
    if (query[1]) copy_cut(st.request_query, sizeof st.request_query, query + 1);
  }
  const char *scheme_end = strstr(p, "://");
  if (scheme_end && scheme_end[3]) {
    const char *host = scheme_end + 3;
    const char *slash = strchr(host, '/');
    const int host_length = slash ? static_cast<int>(slash - host) : static_cast<int>(strlen(host));
    copy_cut(st.request_host, sizeof st.request_host, host, host_length);
    if (slash && slash[1]) copy_cut(st.request_path, sizeof st.request_path, slash + 1);
  } else {
    copy_cut(st.request_path, sizeof st.request_path, p);
  }
  copy_word(st.version_text, sizeof st.version_text, version_word);
  st.version_number = try_extract_http_version_number(st.version_text);
  return 1;
}

// The first line of a message: a response line in client mode, a request
// line otherwise (the kind is checked at the end of the head).
int zarn_http_data_processor_oline::parse_start_line(const char *text) {
  clear_message_header_fields();
  st.header_line_count = 1;
  st.in_header = 1;
  if (strncasecmp(text, "HTTP/", 5) == 0) {
    if (parse_response_args(text)) return 0;
    report(report_bad_field,
           "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line '", text,
           "'.");
    return 1;
  }
  return parse_request_args(text) ? 0 : 1;
}

// ---- header fields ----

// Tried in this order; the name is the line's first word, compared without
// regard to case, colon included. Other fields are ignored.
const zarn_http_data_processor_oline::field_handler zarn_http_data_processor_oline::field_handlers[] = {
    {"Content-Length:", &zarn_http_data_processor_oline::content_length_field},
    {"Content-Type:", &zarn_http_data_processor_oline::content_type_field},
    {"Connection:", &zarn_http_data_processor_oline::connection_field},
    {"Expect:", &zarn_http_data_processor_oline::expect_field},
    {"Transfer-Encoding:", &zarn_http_data_processor_oline::transfer_encoding_field},
    {"Host:", &zarn_http_data_processor_oline::host_field},
    {"Content-Range:", &zarn_http_data_processor_oline::content_range_field},
    {"Cookie:", &zarn_http_data_processor_oline::cookie_field},
    {nullptr, nullptr},
};

int zarn_http_data_processor_oline::header_line_parse(const char *text) {
  if (!text) return 1;
  if (!st.in_header) return parse_start_line(text);
  for (const field_handler *h = field_handlers; h->name; h++)
    if (wordcmp(text, h->name)) return (this->*h->handle)(text, next_arg(text));
  // A framing field with its value glued to the colon ("Content-Length:5")
  // is valid HTTP, and a proxy reads it as such: ignored, it would leave this
  // engine framing the body another way.
  if (strncasecmp(text, "Content-Length:", 15) == 0) return content_length_field(text, skip_blanks(text + 15));
  if (strncasecmp(text, "Transfer-Encoding:", 18) == 0) return transfer_encoding_field(text, skip_blanks(text + 18));
  return 0;
}

int zarn_http_data_processor_oline::refuse_framing(const char *what, const char *line_text) {
  report(report_bad_field, "Error in zarn_http_data_processor_oline::header_line_parse(), framing refused: ", what,
         line_text ? ", line: " : ".", line_text);
  st.framing_refused = 1;
  return 1;
}

int zarn_http_data_processor_oline::content_length_field(const char *text, const char *value) {
  int length = 0;
  // is_int reads the number with atoi; values past INT_MAX are refused
  // instead of being wrapped into some other length.
  if (!value || !is_int(value, &length) || length < 0 || strtoll(value, nullptr, 10) > INT_MAX) {
    report(report_bad_field, header_warning, "got bad content length, line: ", text);
    st.framing_refused = 1;
    return 1;
  }
  if (!is_plain_number(value)) return refuse_framing("a Content-Length that is not a plain number", text);
  if (st.content_length >= 0 && st.content_length != length)
    return refuse_framing("two different Content-Length values", text);
  if (st.transfer_coding[0]) return refuse_framing("Content-Length together with Transfer-Encoding", text);
  st.content_length = length;
  return 0;
}

int zarn_http_data_processor_oline::content_type_field(const char *text, const char *value) {
  if (!value) {
    report(report_bad_field, header_warning, "got bad content type line: ", text);
    return 2;
  }
  copy_cut(st.content_type, sizeof st.content_type, value);
  st.content_type_index = try_extract_content_type_index(st.content_type);
  return 0;
}

int zarn_http_data_processor_oline::connection_field(const char *text, const char *value) {
  if (!value) {
    report(report_bad_field, header_warning, "got bad Connection: line: ", text);
    return 2;
  }
  char words[Buffer::capacity];
  copy_cut(words, sizeof words, value);
  commas_to_spaces(words);
  for (const char *w = skip_blanks(words); w; w = next_word(w)) {
    if (wordcmp(w, "close")) {
      if (st.status_code > 0) {
        st.close_after_receiving = 1;
      } else {
        st.close_after_sending = 1;
        st.want_close = 1;
      }
    } else if (!wordcmp(w, "te") && !wordcmp(w, "keep-alive")) {
      report(report_protocol_alert, header_warning, "got questionable Connection: line: ", text);
    }
  }
  return 0;
}

int zarn_http_data_processor_oline::expect_field(const char *text, const char *value) {
  for (const char *w = value; w; w = next_word(w)) {
    const int n = static_cast<int>(strcspn(w, " \t\n;"));
    if (n == 12 && strncasecmp(w, "100-continue", 12) == 0) {
      st.expect_continue = 1;
      return 0;
    }
  }
  report(report_bad_field, header_warning, "got bad Expect: line: ", text);
  return 2;
}

int zarn_http_data_processor_oline::transfer_encoding_field(const char *text, const char *value) {
  if (!value) {
    report(report_bad_field, header_warning, "got bad transfer encoding line: ", text);
    return 2;
  }
  if (st.content_length >= 0) return refuse_framing("Transfer-Encoding together with Content-Length", text);
  // Only chunked is decoded here; a coding after it would leave the body's
  // end to the connection, one before it would reach the file undecoded.
  // A second field line continues the list of the first (RFC 9110 5.3).
  const int codings = chunked_codings(value);
  if (codings == codings_last_not_chunked)
    return refuse_framing("a Transfer-Encoding whose last coding is not chunked", text);
  if (codings != codings_chunked_alone || st.transfer_coding[0])
    return refuse_framing("a transfer coding before the final chunked", text);
  copy_cut(st.transfer_coding, sizeof st.transfer_coding, value);
  commas_to_spaces(st.transfer_coding);
  st.incoming_chunked = 1;
  st.chunk_state = chunk_size_line;
  return 0;
}

int zarn_http_data_processor_oline::host_field(const char *text, const char *value) {
  if (!value) {
    report(report_protocol_alert, header_warning, "got empty host line '", text, "'.");
    return 0;
  }
  char host[sizeof st.request_host];
  copy_cut(host, sizeof host, value);
  if (st.request_host[0] && strcmp(st.request_host, host) != 0) return 2;
  memcpy(st.request_host, host, sizeof host);
  return 0;
}

int zarn_http_data_processor_oline::content_range_field(const char *, const char *value) {
  // A malformed value is kept as "none": the owner decides what a 206
  // without a usable range means.
  range.has_received = value && zarn_parse_content_range(value, &range.received);
  return 0;
}

int zarn_http_data_processor_oline::cookie_field(const char *, const char *value) {
  if (value) extract_received_cookies(value);
  return 0;
}

int zarn_http_data_processor_oline::expecting_content_body() {
  if (st.status_code > 0) {
    if ((st.status_code >= 100 && st.status_code <= 199) || st.status_code == 204 || st.status_code == 304) return 0;
    if (!strcmp(st.request_method_sent, "HEAD")) return 0;
  }
  if (st.version_number > 10 && st.transfer_coding[0] && !multiword_wordcmp("identity", st.transfer_coding)) return 1;
  if (st.content_length > 0) return 1;
  if (st.content_length == 0) return 0;
  return st.status_code > 0;
}

// ---- byte ranges, content types, versions, reason phrases ----

void zarn_http_data_processor_oline::set_request_range_start(long long offset) {
  range.request_start = offset > 0 ? offset : 0;
}

int zarn_http_data_processor_oline::received_content_range(zarn_content_range *out) const {
  if (!range.has_received || !out) return 0;
  *out = range.received;
  return 1;
}

const char *zarn_http_data_processor_oline::lookup_content_type_string(int index) {
  switch (index) {
    case 1: return "text/plain";
    case 2: return "text/html";
    case 10: return "application/x-www-form-urlencoded";
    case 11: return "application/xml";
    case 12: return "application/rss+xml";
    case 13: return "application/json";
    case 14: return "application/octet-stream";
    default: return "binary/unknown";
  }
}

int zarn_http_data_processor_oline::try_extract_content_type_index(const char *text) {
  static const int candidates[] = {1, 2, 10, 11, 12, 13, 14};
  if (!text) return 99;
  const size_t n = strcspn(text, "\t ;");
  for (int index : candidates) {
    const char *name = lookup_content_type_string(index);
    if (strlen(name) == n && strncasecmp(text, name, n) == 0) return index;
  }
  return 99;
}

int zarn_http_data_processor_oline::try_extract_http_version_number(const char *text) {
  if (!text || strncasecmp(text, "HTTP/", 5) != 0) {
    report(report_bad_field, "Warning in zarn_http_data_processor_oline::try_extract_http_version_number(), got bad http version '",
           text, "'.");
    return 20;
  }
  const char *rest = text + 5;
  if (wordcmp(rest, "1.0")) return 10;
  if (wordcmp(rest, "1.1")) return 11;
  const double v = strtod(rest, nullptr);
  if (v <= 0) return 20;
  if (v + 0.000001 < 1) return 0;
  return 20;
}

const char *zarn_http_standard_reason(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}
