// Receive side of the HTTP engine: line assembly, start lines, header fields,
// body delivery and the callbacks that report them.
#include "net/http_engine.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/debug_log.h"
#include "util/text_parse.h"

// Owners install typed callbacks through zarn_http_data_processor<T>; the
// engine and user data pointers they receive are the same addresses, so the
// calls below are sound on every ABI we build for. Clang's function-type
// check would still flag them, hence the attribute.
#if defined(__clang__)
#define OWNER_CALLBACK_CALL __attribute__((no_sanitize("function")))
#else
#define OWNER_CALLBACK_CALL
#endif

namespace {
const int line_capacity = Buffer::capacity - 1;

void report(int category, const char *a, const char *b, const char *c = nullptr, const char *d = nullptr) {
  Buffer message;
  message.append(a);
  message.append(b);
  if (c) message.append(c);
  if (d) message.append(d);
  library_code_notify(message.text(), category, report_from_http);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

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

zarn_http_data_processor_oline::zarn_http_data_processor_oline()
    : user_data(nullptr),
      connection_close_callback(nullptr),
      message_received_callback(nullptr),
      content_body_received_callback(nullptr),
      content_data_received_callback(nullptr),
      content_body_get_tx_data_callback(nullptr),
      received_cookies(nullptr),
      outgoing_cookies(nullptr),
      extra_request_fields(nullptr),
      head_bytes(0),
      chunk_line_bytes(0),
      received_cookie_count(0),
      received_cookie_bytes(0),
      lone_cr_ended(0),
      interim_responses(0),
      trailer_lines(0),
      framing_was_refused(0) {
  basic_user_name[0] = 0;
  basic_password[0] = 0;
  cookie_prefix[0] = 0;
  reset();
}

zarn_http_data_processor_oline::~zarn_http_data_processor_oline() {
  zarn_http_free_cookie_list(&received_cookies);
  zarn_http_free_cookie_list(&outgoing_cookies);
}

void zarn_http_data_processor_oline::reset() {
  send_expect = 0;
  http_1_0_mode = 0;
  allow_chunked_sending = 0;
  failed = 0;
  discard_input = 0;
  client_mode = 0;
  outgoing_body_remaining = 0;
  close_after_sending = 0;
  close_after_receiving = 0;
  want_close = 0;
  outgoing_chunked = 0;
  in_body = 0;
  body_received = 0;
  request_method_sent[0] = 0;
  range.request_start = 0;
  line.reset();
  line_complete = 0;
  previous_byte = 0;
  head_bytes = 0;
  chunk_line_bytes = 0;
  lone_cr_ended = 0;
  interim_responses = 0;
  trailer_lines = 0;
  framing_was_refused = 0;
  clear_message_header_fields();
  zarn_http_free_cookie_list(&received_cookies);
  zarn_http_free_cookie_list(&outgoing_cookies);
  received_cookie_count = 0;
  received_cookie_bytes = 0;
  transmit_queue.clear();
}

void zarn_http_data_processor_oline::clear_message_header_fields() {
  incoming_chunked = 0;
  chunk_state = 0;
  chunk_remaining = 0;
  version_text[0] = 0;
  version_number = 20;
  expect_continue = 0;
  transfer_coding[0] = 0;
  content_type[0] = 0;
  content_type_index = 0;
  content_length = -1;
  status_code = 0;
  reason_phrase[0] = 0;
  request_method_received[0] = 0;
  request_host[0] = 0;
  request_path[0] = 0;
  request_query[0] = 0;
  header_line_count = 0;
  in_header = 0;
  start_line.reset();
  range.has_received = 0;
}

void zarn_http_data_processor_oline::set_request_range_start(long long offset) {
  range.request_start = offset > 0 ? offset : 0;
}

int zarn_http_data_processor_oline::received_content_range(zarn_content_range *out) const {
  if (!range.has_received || !out) return 0;
  *out = range.received;
  return 1;
}

// ---- content types and versions ----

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

// ---- callbacks ----

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::handle_message_header_completion() {
  if (!client_mode && version_number > 10 && !http_1_0_mode &&
      (expect_continue || !strcmp(request_method_received, "PUT") || !strcmp(request_method_received, "POST"))) {
    if (!send_response_100_continue()) {
      failed = 1;
      return 0;
    }
  }
  if (!message_received_callback || !message_received_callback(this, user_data)) failed = 1;
  return !failed;
}

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::handle_content_body_completion() {
  if (!content_body_received_callback || !content_body_received_callback(this, user_data)) failed = 1;
  return !failed;
}

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::handle_content_body_data(const unsigned char *data,
                                                                                  int count) {
  if (!content_data_received_callback || !content_data_received_callback(this, user_data, data, count)) failed = 1;
  return !failed;
}

OWNER_CALLBACK_CALL void zarn_http_data_processor_oline::run_connection_close_callback() {
  if (connection_close_callback) connection_close_callback(this, user_data);
}

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::request_tx_data(unsigned char *buffer, int maximum) {
  return content_body_get_tx_data_callback(this, user_data, buffer, maximum);
}

// ---- receiving ----

int zarn_http_data_processor_oline::read_line(const void *data, int count) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  line_complete = 0;
  int taken = 0;
  while (taken < count) {
    const int c = bytes[taken];
    if ((c == '\n' && previous_byte == '\r') || (c == '\r' && previous_byte == '\n')) {
      taken++;  // the second half of a two-byte line end
      line_complete = 1;
      previous_byte = 0;
      return taken;
    }
    if (previous_byte == '\r' || previous_byte == '\n') {
      line_complete = 1;  // a lone CR or LF ended the line; this byte starts the next
      lone_cr_ended = previous_byte == '\r';
      previous_byte = 0;
      return taken;
    }
    taken++;
    if (c != '\r' && c != '\n' && line.length() < line_capacity) line.append_char(static_cast<char>(c));
    previous_byte = c;
  }
  return taken;
}

int zarn_http_data_processor_oline::process_rx_data_block(const void *data, int count) {
  if (!data || count <= 0) return -1;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  while (count > 0) {
    const int used = receive_step(bytes, count);
    if (used < 0) return -1;
    if (used == 0) {
      // A line that ended without taking a byte, or a callback that failed
      // (the next step then returns -1), or a 400 that started discarding.
      if (discard_input && !failed) return 0;
      continue;
    }
    bytes += used;
    count -= used;
  }
  return 1;
}

void zarn_http_data_processor_oline::apply_connection_close_rule() {
  if (!close_after_receiving || (status_code >= 100 && status_code <= 199)) return;
  run_connection_close_callback();
  close_after_sending = 0;
  close_after_receiving = 0;
  want_close = 0;
  in_header = 0;
}

void zarn_http_data_processor_oline::complete_message() {
  in_header = 0;
  in_body = 0;
  if (handle_content_body_completion()) apply_connection_close_rule();
}

int zarn_http_data_processor_oline::receive_step(const unsigned char *data, int count) {
  if (count <= 0 || failed) return -1;
  if (discard_input) return count;

  if (in_body && !incoming_chunked) {
    int piece = count;
    if (content_length >= 0) {
      const int missing = content_length - body_received;
      if (missing <= 0) {
        // Declared empty but announced by a transfer coding: nothing to deliver.
        complete_message();
        return 0;
      }
      if (piece > missing) piece = missing;
    }
    if (!handle_content_body_data(data, piece)) return 0;
    // A body delimited by the connection end may pass 2 GiB: the counter stops at INT_MAX.
    body_received = body_received > INT_MAX - piece ? INT_MAX : body_received + piece;
    if (content_length >= 0 && body_received >= content_length) {
      complete_message();
      if (failed) return 0;
    }
    return piece;
  }

  if (in_body && chunk_state == 2) {
    const int piece = count < chunk_remaining ? count : chunk_remaining;
    if (!handle_content_body_data(data, piece)) return 0;
    chunk_remaining -= piece;
    if (chunk_remaining == 0) {
      chunk_state = 3;
      line.reset();
    }
    return piece;
  }

  const int taken = read_line(data, count);
  if (!in_body || chunk_state == 4) {
    head_bytes += taken;
    if (head_bytes > head_byte_limit) {
      head_over_limit("64 KiB");
      return -1;
    }
  } else {
    chunk_line_bytes += taken;
    if (chunk_line_bytes > chunk_line_byte_limit) {
      report(report_bad_field, "Error in zarn_http_data_processor_oline::process_rx_data_block(), ", "chunk line over 4 KiB.");
      failed = 1;
      return -1;
    }
  }
  if (!line_complete) return taken;
  line_complete = 0;
  chunk_line_bytes = 0;
  const int lone_cr = lone_cr_ended;
  lone_cr_ended = 0;

  if (in_body && chunk_state == 1) {
    // Chunk-size line: a hexadecimal number read the way "%20x" reads it (an
    // optional '+' and "0x" count towards the 20 characters); anything after
    // it (chunk extensions) is ignored. A '-' sign, or a size that does not fit
    // the counter, is as bad as no size at all.
    const char *p = line.text();
    while (isspace(static_cast<unsigned char>(*p))) p++;
    const char *field = p;
    if (*p == '+') p++;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    const int width = 20 - static_cast<int>(p - field);
    long long size = 0;
    int digits = 0;
    for (; digits < width && isxdigit(static_cast<unsigned char>(p[digits])); digits++) {
      const char c = p[digits];
      size = size * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      if (size > INT_MAX) break;
    }
    line.reset();
    if (digits == 0 || size > INT_MAX) return -1;
    if (size == 0) {
      chunk_state = 4;  // trailer fields, if any, then the empty line
      head_bytes = 0;
      trailer_lines = 0;
      return taken;
    }
    chunk_remaining = static_cast<int>(size);
    chunk_state = 2;
    return taken;
  }

  if (in_body && chunk_state == 4) return receive_trailer_line(lone_cr) ? taken : 0;

  if (in_body) {
    // The line end after chunk data.
    const int empty = line.length() == 0;
    line.reset();
    if (!empty) return -1;
    chunk_state = 1;
    return taken;
  }

  if (lone_cr) {
    // A proxy on the path may read a lone CR as part of a field, or as
    // nothing, and so frame the message another way than this engine.
    line.reset();
    answer_bad_line(refuse_framing("a lone CR in the head", nullptr));
    return 0;
  }
  if (line.length() > 0) return receive_header_line() ? taken : 0;
  if (!in_header) return taken;  // empty lines between messages
  if (!complete_header_block()) return 0;
  return taken;
}

void zarn_http_data_processor_oline::head_over_limit(const char *what) {
  report(report_bad_field, "Error in zarn_http_data_processor_oline::process_rx_data_block(), ",
         in_body ? "trailer fields over " : client_mode ? "response head over " : "request head over ", what, ".");
  failed = 1;
}

int zarn_http_data_processor_oline::refuse_framing(const char *what, const char *line_text) {
  report(report_bad_field, "Error in zarn_http_data_processor_oline::header_line_parse(), framing refused: ", what,
         line_text ? ", line: " : ".", line_text);
  framing_was_refused = 1;
  return 1;
}

// Trailer fields after the last chunk are read and dropped, bounded like a
// head; the empty line after them ends the message.
int zarn_http_data_processor_oline::receive_trailer_line(int lone_cr) {
  const int empty = line.length() == 0;
  line.reset();
  if (lone_cr) {
    answer_bad_line(refuse_framing("a lone CR in the trailer fields", nullptr));
    return 0;
  }
  if (!empty) {
    if (++trailer_lines > head_line_limit) {
      head_over_limit("100 lines");
      return 0;
    }
    return 1;
  }
  head_bytes = 0;
  complete_message();
  return !failed;
}

int zarn_http_data_processor_oline::receive_header_line() {
  if (in_header && header_line_count >= head_line_limit) {
    head_over_limit("100 lines");
    return 0;  // the next step fails
  }
  header_line_count++;
  const int result = header_line_parse(line.text());
  line.reset();
  return answer_bad_line(result);
}

int zarn_http_data_processor_oline::answer_bad_line(int result) {
  if (result == 0) return 1;
  if (!client_mode) {
    if (send_response_400_bad_request("Bad Request")) {
      close_after_sending = 1;
      discard_input = 1;
    } else {
      failed = 1;
    }
    return 0;
  }
  if (result == 1) {
    failed = 1;
    return 0;
  }
  return 1;
}

int zarn_http_data_processor_oline::complete_header_block() {
  if (client_mode ? status_code <= 0 : status_code > 0) {
    failed = 1;  // a request in client mode, or a response in server mode
    return 0;
  }
  if (client_mode && status_code >= 100 && status_code <= 199) return skip_interim_response();
  if (expecting_content_body()) {
    in_body = 1;
    body_received = 0;
    line.reset();
    previous_byte = 0;
  }
  if (!handle_message_header_completion()) return 0;
  if (!in_body) {
    if (!handle_content_body_completion()) return 0;
    apply_connection_close_rule();
  }
  in_header = 0;
  head_bytes = 0;
  interim_responses = 0;
  return 1;
}

// An interim response ("100 Continue", "103 Early Hints") is no answer: it is
// dropped and the final response is read. Its bytes stay counted in the head,
// so a peer cannot send interims without end.
int zarn_http_data_processor_oline::skip_interim_response() {
  if (status_code == 101) {
    report(report_protocol_alert, "Error in zarn_http_data_processor_oline::process_rx_data_block(), ",
           "the server switched protocols unasked.");
    failed = 1;
    return 0;
  }
  if (++interim_responses > interim_response_limit) {
    report(report_protocol_alert, "Error in zarn_http_data_processor_oline::process_rx_data_block(), ",
           "more than 10 interim responses.");
    failed = 1;
    return 0;
  }
  in_header = 0;
  return 1;
}

int zarn_http_data_processor_oline::expecting_content_body() {
  if (status_code > 0) {
    if ((status_code >= 100 && status_code <= 199) || status_code == 204 || status_code == 304) return 0;
    if (!strcmp(request_method_sent, "HEAD")) return 0;
  }
  if (version_number > 10 && transfer_coding[0] && !multiword_wordcmp("identity", transfer_coding)) return 1;
  if (content_length > 0) return 1;
  if (content_length == 0) return 0;
  return status_code > 0;
}

void zarn_http_data_processor_oline::indicate_connection_closed() {
  if (failed) return;
  if (outgoing_body_remaining == 0 && outgoing_chunked) transmit_queue.store("0\r\n\r\n");
  // Only a body that the connection end delimits is complete now; a
  // Content-Length or chunked body cut short by the peer is not.
  if (in_body && body_received > 0 && !incoming_chunked && content_length < 0) {
    in_body = 0;
    in_header = 0;
    // The callback's result is of no consequence here (the engine was not
    // failed on entry, so undoing what the wrapper records on 0 is exact).
    if (content_body_received_callback) handle_content_body_completion();
    failed = 0;
  }
}

// ---- start lines and header fields ----

int zarn_http_data_processor_oline::parse_response_args(const char *text) {
  start_line.reset();
  start_line.append(text);
  const char *s = start_line.text();
  copy_word(version_text, sizeof version_text, s);
  version_number = try_extract_http_version_number(version_text);
  const char *status = next_arg(s);
  if (!status) return 0;
  const long long value = strtoll(status, nullptr, 10);
  status_code = value > INT_MAX ? INT_MAX : value < 0 ? 0 : static_cast<int>(value);
  if (status_code <= 0) return 0;
  // The reason phrase may be empty or absent ("HTTP/1.1 200 ", "HTTP/1.1 301").
  const char *reason = next_arg(status);
  if (reason) copy_cut(reason_phrase, sizeof reason_phrase, reason);
  return 1;
}

int zarn_http_data_processor_oline::parse_request_args(const char *text) {
  start_line.reset();
  start_line.append(text);
  const char *s = start_line.text();
  copy_word(request_method_received, sizeof request_method_received, s);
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
    if (query[1]) copy_cut(request_query, sizeof request_query, query + 1);
  }
  const char *scheme_end = strstr(p, "://");
  if (scheme_end && scheme_end[3]) {
    const char *host = scheme_end + 3;
    const char *slash = strchr(host, '/');
    const int host_length = slash ? static_cast<int>(slash - host) : static_cast<int>(strlen(host));
    copy_cut(request_host, sizeof request_host, host, host_length);
    if (slash && slash[1]) copy_cut(request_path, sizeof request_path, slash + 1);
  } else {
    copy_cut(request_path, sizeof request_path, p);
  }
  copy_word(version_text, sizeof version_text, version_word);
  version_number = try_extract_http_version_number(version_text);
  return 1;
}

int zarn_http_data_processor_oline::header_line_parse(const char *text) {
  if (!text) return 1;
  if (!in_header) {
    clear_message_header_fields();
    header_line_count = 1;
    in_header = 1;
    if (strncasecmp(text, "HTTP/", 5) == 0) {
      if (parse_response_args(text)) return 0;
      report(report_bad_field, "Warning in zarn_http_data_processor_oline::header_line_parse(), failed to parse response line '", text,
             "'.");
      return 1;
    }
    return parse_request_args(text) ? 0 : 1;
  }

  const char *value = next_arg(text);
  if (wordcmp(text, "Content-Length:")) {
    int length = 0;
    // is_int reads the number with atoi; values past INT_MAX are refused
    // instead of being wrapped into some other length.
    if (!value || !is_int(value, &length) || length < 0 || strtoll(value, nullptr, 10) > INT_MAX) {
      report(report_bad_field, header_warning, "got bad content length, line: ", text);
      framing_was_refused = 1;
      return 1;
    }
    if (!is_plain_number(value)) return refuse_framing("a Content-Length that is not a plain number", text);
    if (content_length >= 0 && content_length != length)
      return refuse_framing("two different Content-Length values", text);
    if (transfer_coding[0]) return refuse_framing("Content-Length together with Transfer-Encoding", text);
    content_length = length;
    return 0;
  }
  if (wordcmp(text, "Content-Type:")) {
    if (!value) {
      report(report_bad_field, header_warning, "got bad content type line: ", text);
      return 2;
    }
    copy_cut(content_type, sizeof content_type, value);
    content_type_index = try_extract_content_type_index(content_type);
    return 0;
  }
  if (wordcmp(text, "Connection:")) {
    if (!value) {
      report(report_bad_field, header_warning, "got bad Connection: line: ", text);
      return 2;
    }
    char words[Buffer::capacity];
    copy_cut(words, sizeof words, value);
    commas_to_spaces(words);
    for (const char *w = skip_blanks(words); w; w = next_word(w)) {
      if (wordcmp(w, "close")) {
        if (status_code > 0) {
          close_after_receiving = 1;
        } else {
          close_after_sending = 1;
          want_close = 1;
        }
      } else if (!wordcmp(w, "te") && !wordcmp(w, "keep-alive")) {
        report(report_protocol_alert, header_warning, "got questionable Connection: line: ", text);
      }
    }
    return 0;
  }
  if (wordcmp(text, "Expect:")) {
    for (const char *w = value; w; w = next_word(w)) {
      const int n = static_cast<int>(strcspn(w, " \t\n;"));
      if (n == 12 && strncasecmp(w, "100-continue", 12) == 0) {
        expect_continue = 1;
        return 0;
      }
    }
    report(report_bad_field, header_warning, "got bad Expect: line: ", text);
    return 2;
  }
  if (wordcmp(text, "Transfer-Encoding:")) {
    if (!value) {
      report(report_bad_field, header_warning, "got bad transfer encoding line: ", text);
      return 2;
    }
    if (content_length >= 0) return refuse_framing("Transfer-Encoding together with Content-Length", text);
    // Only chunked is decoded here; a coding after it would leave the body's
    // end to the connection, one before it would reach the file undecoded.
    // A second field line continues the list of the first (RFC 9110 5.3).
    const int codings = chunked_codings(value);
    if (codings == codings_last_not_chunked)
      return refuse_framing("a Transfer-Encoding whose last coding is not chunked", text);
    if (codings != codings_chunked_alone || transfer_coding[0])
      return refuse_framing("a transfer coding before the final chunked", text);
    copy_cut(transfer_coding, sizeof transfer_coding, value);
    commas_to_spaces(transfer_coding);
    incoming_chunked = 1;
    chunk_state = 1;
    return 0;
  }
  if (wordcmp(text, "Host:")) {
    if (!value) {
      report(report_protocol_alert, header_warning, "got empty host line '", text, "'.");
      return 0;
    }
    char host[sizeof request_host];
    copy_cut(host, sizeof host, value);
    if (request_host[0] && strcmp(request_host, host) != 0) return 2;
    memcpy(request_host, host, sizeof host);
    return 0;
  }
  if (wordcmp(text, "Content-Range:")) {
    // A malformed value is kept as "none": the owner decides what a 206
    // without a usable range means.
    range.has_received = value && zarn_parse_content_range(value, &range.received);
    return 0;
  }
  if (wordcmp(text, "Cookie:")) {
    if (value) extract_received_cookies(value);
    return 0;
  }
  return 0;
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
