// The HTTP engine's construction and receive loop: line assembly, body
// delivery (Content-Length, chunked, or until the connection ends), the end
// of a head, and the callbacks that report them. Start lines and header
// fields are parsed in http_engine_fields.cpp.
#include "net/http_engine.h"

#include <climits>
#include <cstring>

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
const char *const receive_error = "Error in zarn_http_data_processor_oline::process_rx_data_block(), ";
}  // namespace

void zarn_http_data_processor_oline::report(int category, const char *a, const char *b, const char *c,
                                            const char *d) {
  Buffer message;
  message.append(a);
  message.append(b);
  if (c) message.append(c);
  if (d) message.append(d);
  library_code_notify(message.text(), category, report_from_http);
}

zarn_http_data_processor_oline::zarn_http_data_processor_oline()
    : user_data(nullptr),
      connection_close_callback(nullptr),
      message_received_callback(nullptr),
      content_body_received_callback(nullptr),
      content_data_received_callback(nullptr),
      content_body_get_tx_data_callback(nullptr),
      extra_request_fields(nullptr) {
  st.basic_user_name[0] = 0;
  st.basic_password[0] = 0;
  reset();
}

zarn_http_data_processor_oline::~zarn_http_data_processor_oline() {}

void zarn_http_data_processor_oline::set_callbacks(void *user, connection_close_function connection_close,
                                                   message_received_function message_received,
                                                   content_body_received_function content_body_received,
                                                   content_data_received_function content_data_received,
                                                   get_tx_data_function get_tx_data) {
  user_data = user;
  connection_close_callback = connection_close;
  message_received_callback = message_received;
  content_body_received_callback = content_body_received;
  content_data_received_callback = content_data_received;
  content_body_get_tx_data_callback = get_tx_data;
}

void zarn_http_data_processor_oline::reset() {
  zarn_http_state_reset(&st);
  range.request_start = 0;
  range.has_received = 0;
  cookie_jar.clear();
  transmit_queue.clear();
}

void zarn_http_data_processor_oline::clear_message_header_fields() {
  zarn_http_state_clear_message(&st);
  range.has_received = 0;
}

// ---- callbacks ----

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::handle_message_header_completion() {
  if (!st.client_mode && st.version_number > 10 && !st.http_1_0_mode &&
      (st.expect_continue || !strcmp(st.request_method_received, "PUT") || !strcmp(st.request_method_received, "POST"))) {
    if (!send_response_100_continue()) {
      st.failed = 1;
      return 0;
    }
  }
  if (!message_received_callback || !message_received_callback(this, user_data)) st.failed = 1;
  return !st.failed;
}

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::handle_content_body_completion() {
  if (!content_body_received_callback || !content_body_received_callback(this, user_data)) st.failed = 1;
  return !st.failed;
}

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::handle_content_body_data(const unsigned char *data,
                                                                                  int count) {
  if (!content_data_received_callback || !content_data_received_callback(this, user_data, data, count)) st.failed = 1;
  return !st.failed;
}

OWNER_CALLBACK_CALL void zarn_http_data_processor_oline::run_connection_close_callback() {
  // Unlike the message and body callbacks this one is optional, and its result does not affect the
  // engine.
  if (connection_close_callback) connection_close_callback(this, user_data);
}

OWNER_CALLBACK_CALL int zarn_http_data_processor_oline::request_tx_data(unsigned char *buffer, int maximum) {
  // There is no null test here, so the callback must be installed before outgoing body data is
  // requested.
  return content_body_get_tx_data_callback(this, user_data, buffer, maximum);
}

// ---- receiving ----

int zarn_http_data_processor_oline::read_line(const void *data, int count) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  st.line_complete = 0;
  int taken = 0;
  while (taken < count) {
    const int c = bytes[taken];
    if ((c == '\n' && st.previous_byte == '\r') || (c == '\r' && st.previous_byte == '\n')) {
      taken++;  // the second half of a two-byte line end
      st.line_complete = 1;
      st.previous_byte = 0;
      return taken;
    }
    if (st.previous_byte == '\r' || st.previous_byte == '\n') {
      st.line_complete = 1;  // a lone CR or LF ended the line; this byte starts the next
      st.lone_cr_ended = st.previous_byte == '\r';
      st.previous_byte = 0;
      return taken;
    }
    taken++;
    if (c != '\r' && c != '\n' && st.line.length() < line_capacity) st.line.append_char(static_cast<char>(c));
    st.previous_byte = c;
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
      if (st.discard_input && !st.failed) return 0;
      continue;
    }
    bytes += used;
    count -= used;
  }
  return 1;
}

void zarn_http_data_processor_oline::apply_connection_close_rule() {
  if (!st.close_after_receiving || (st.status_code >= 100 && st.status_code <= 199)) return;
  carry_out_close();
}

void zarn_http_data_processor_oline::complete_message() {
  st.in_header = 0;
  st.in_body = 0;
  if (handle_content_body_completion()) apply_connection_close_rule();
}

int zarn_http_data_processor_oline::receive_step(const unsigned char *data, int count) {
  if (count <= 0 || st.failed) return -1;
  if (st.discard_input) return count;
  if (st.in_body && !st.incoming_chunked) return receive_plain_body(data, count);
  if (st.in_body && st.chunk_state == chunk_data) return receive_chunk_data(data, count);

  const int taken = assemble_bounded_line(data, count);
  if (taken < 0) return taken;
  if (!st.line_complete) {
    // An empty line that a bare LF ends would complete only with the next
    // byte, which a server waiting for the next request never sends. After
    // the last chunk it ends the message at once; the LF stays the previous
    // byte, so that a CR right after it still belongs to this line end.
    if (st.in_body && st.chunk_state == chunk_trailer && st.line.length() == 0 && st.previous_byte == '\n')
      return receive_trailer_line(0) ? taken : 0;
    return taken;
  }
  st.line_complete = 0;
  st.chunk_line_bytes = 0;
  const int lone_cr = st.lone_cr_ended;
  st.lone_cr_ended = 0;
  if (!st.in_body) return receive_head_line(taken, lone_cr);
  if (lone_cr && st.chunk_state != chunk_trailer) {
    // As in a head: a proxy may read the CR as part of the chunk size or of
    // its extensions, and so find another end of the body than this engine.
    st.line.reset();
    answer_bad_line(refuse_framing("a lone CR in the chunk framing", nullptr));
    return 0;
  }
  switch (st.chunk_state) {
    case chunk_size_line: return receive_chunk_size_line(taken);
    case chunk_trailer: return receive_trailer_line(lone_cr) ? taken : 0;
    default: return receive_chunk_data_end(taken);
  }
}

// A body that Content-Length or the connection's end delimits.
int zarn_http_data_processor_oline::receive_plain_body(const unsigned char *data, int count) {
  int piece = count;
  if (st.content_length >= 0) {
    const int missing = st.content_length - st.body_received;
    if (missing <= 0) {
      // Declared empty but announced by a transfer coding: nothing to deliver.
      complete_message();
      return 0;
    }
    if (piece > missing) piece = missing;
  }
  if (!handle_content_body_data(data, piece)) return 0;
  // A body delimited by the connection end may pass 2 GiB: the counter stops at INT_MAX.
  st.body_received = st.body_received > INT_MAX - piece ? INT_MAX : st.body_received + piece;
  if (st.content_length >= 0 && st.body_received >= st.content_length) {
    complete_message();
    if (st.failed) return 0;
  }
  return piece;
}

int zarn_http_data_processor_oline::receive_chunk_data(const unsigned char *data, int count) {
  const int piece = count < st.chunk_remaining ? count : st.chunk_remaining;
  if (!handle_content_body_data(data, piece)) return 0;
  st.chunk_remaining -= piece;
  if (st.chunk_remaining == 0) {
    st.chunk_state = chunk_data_end;
    st.line.reset();
  }
  return piece;
}

// Feeds the line assembler, holding a head (or trailer section) to its byte
// bound and a chunk framing line to its own: bytes taken, or -1 past a bound.
int zarn_http_data_processor_oline::assemble_bounded_line(const unsigned char *data, int count) {
  const int taken = read_line(data, count);
  if (!st.in_body || st.chunk_state == chunk_trailer) {
    st.head_bytes += taken;
    if (st.head_bytes > head_byte_limit) {
      head_over_limit("64 KiB");
      return -1;
    }
  } else {
    st.chunk_line_bytes += taken;
    if (st.chunk_line_bytes > chunk_line_byte_limit) {
      report(report_bad_field, receive_error, "chunk line over 4 KiB.");
      st.failed = 1;
      return -1;
    }
  }
  return taken;
}

int zarn_http_data_processor_oline::receive_chunk_size_line(int taken) {
  // Anything after the size (chunk extensions) is ignored; a line without
  // a size is an error.
  int size = 0;
  const int valid = zarn_http_chunk_size(st.line.text(), &size);
  st.line.reset();
  if (!valid) return -1;
  if (size == 0) {
    st.chunk_state = chunk_trailer;
    st.head_bytes = 0;
    st.trailer_lines = 0;
    return taken;
  }
  st.chunk_remaining = size;
  st.chunk_state = chunk_data;
  return taken;
}

// The line end after chunk data: anything else on the line is an error.
int zarn_http_data_processor_oline::receive_chunk_data_end(int taken) {
  const int empty = st.line.length() == 0;
  st.line.reset();
  if (!empty) return -1;
  st.chunk_state = chunk_size_line;
  return taken;
}

// Trailer fields after the last chunk are read and dropped, bounded like a
// head; the empty line after them ends the message.
int zarn_http_data_processor_oline::receive_trailer_line(int lone_cr) {
  const int empty = st.line.length() == 0;
  st.line.reset();
  if (lone_cr) {
    answer_bad_line(refuse_framing("a lone CR in the trailer fields", nullptr));
    return 0;
  }
  if (!empty) {
    if (++st.trailer_lines > head_line_limit) {
      head_over_limit("100 lines");
      return 0;
    }
    return 1;
  }
  st.head_bytes = 0;
  complete_message();
  return !st.failed;
}

// A line of a head, or an empty line between messages.
int zarn_http_data_processor_oline::receive_head_line(int taken, int lone_cr) {
  if (lone_cr) {
    // A proxy on the path may read a lone CR as part of a field, or as
    // nothing, and so frame the message another way than this engine.
    st.line.reset();
    answer_bad_line(refuse_framing("a lone CR in the head", nullptr));
    return 0;
  }
  if (st.line.length() > 0) return receive_header_line() ? taken : 0;
  if (!st.in_header) return taken;  // empty lines between messages
  if (!complete_header_block()) return 0;
  return taken;
}

void zarn_http_data_processor_oline::head_over_limit(const char *what) {
  report(report_bad_field, receive_error,
         st.in_body ? "trailer fields over " : st.client_mode ? "response head over " : "request head over ", what,
         ".");
  st.failed = 1;
}

int zarn_http_data_processor_oline::receive_header_line() {
  if (st.in_header && st.header_line_count >= head_line_limit) {
    head_over_limit("100 lines");
    return 0;  // the next step fails
  }
  st.header_line_count++;
  const int result = header_line_parse(st.line.text());
  st.line.reset();
  return answer_bad_line(result);
}

int zarn_http_data_processor_oline::answer_bad_line(int result) {
  if (result == 0) return 1;
  if (!st.client_mode) {
    if (send_response_400_bad_request("Bad Request")) {
      st.close_after_sending = 1;
      st.discard_input = 1;
    } else {
      st.failed = 1;
    }
    return 0;
  }
  if (result == 1) {
    st.failed = 1;
    return 0;
  }
  return 1;
}

int zarn_http_data_processor_oline::complete_header_block() {
  if (st.client_mode ? st.status_code <= 0 : st.status_code > 0) {
    st.failed = 1;  // a request in client mode, or a response in server mode
    return 0;
  }
  if (st.client_mode && st.status_code >= 100 && st.status_code <= 199) return skip_interim_response();
  if (expecting_content_body()) {
    st.in_body = 1;
    st.body_received = 0;
    st.line.reset();
    st.previous_byte = 0;
  }
  if (!handle_message_header_completion()) return 0;
  if (!st.in_body) {
    if (!handle_content_body_completion()) return 0;
    apply_connection_close_rule();
  }
  st.in_header = 0;
  st.head_bytes = 0;
  st.interim_responses = 0;
  return 1;
}

// An interim response ("100 Continue", "103 Early Hints") is no answer: it is
// dropped and the final response is read. Its bytes stay counted in the head,
// so a peer cannot send interims without end.
int zarn_http_data_processor_oline::skip_interim_response() {
  if (st.status_code == 101) {
    report(report_protocol_alert, receive_error, "the server switched protocols unasked.");
    st.failed = 1;
    return 0;
  }
  if (++st.interim_responses > interim_response_limit) {
    report(report_protocol_alert, receive_error, "more than 10 interim responses.");
    st.failed = 1;
    return 0;
  }
  st.in_header = 0;
  return 1;
}

void zarn_http_data_processor_oline::indicate_connection_closed() {
  if (st.failed) return;
  if (st.outgoing_body_remaining == 0 && st.outgoing_chunked) transmit_queue.store(zarn_http_last_chunk);
  // Only a body that the connection end delimits is complete now; a
  // Content-Length or chunked body cut short by the peer is not.
  if (st.in_body && st.body_received > 0 && !st.incoming_chunked && st.content_length < 0) {
    st.in_body = 0;
    st.in_header = 0;
    // The callback's result is of no consequence here (the engine was not
    // failed on entry, so undoing what the wrapper records on 0 is exact).
    if (content_body_received_callback) handle_content_body_completion();
    st.failed = 0;
  }
}
