// Send side of the HTTP engine: request and response heads, the shared
// header fields, the body pump and the hand-over of queued bytes.
#include <cstdio>
#include <cstring>

#include "net/http_engine.h"
#include "net/user_agent.h"
#include "platform/debug_log.h"

namespace {
// Both the size of the stack array in fill_content_body and the most it asks of the body source in
// one call, so raising it costs stack.
const int body_piece_size = 8192;

// Stores at most size-1 characters of a credential; 0 when it had to be cut.
// The report never quotes the credential.
int set_credential(char *field, int size, const char *text) {
  snprintf(field, static_cast<size_t>(size), "%s", text ? text : "");
  // A null text stores an empty field and counts as success. The field needs room for the
  // terminating NUL, so with a size of 64 a text of 63 characters fits and one of 64 is cut. A cut
  // credential stays stored; the return value is what tells the caller.
  if (!text || strnlen(text, static_cast<size_t>(size)) < static_cast<size_t>(size)) return 1;
  library_code_notify(
      "Error in zarn_http_data_processor_oline::set_basic_authenticaion_credentials(), incoming string too long.",
      report_warning, report_from_http);
  return 0;
}

void report_operation(const char *operation, const char *what) {
  Buffer b;
  b.append("Error in zarn_http_data_processor_oline::");
  b.append(operation);
  b.append("(), ");
  b.append(what);
  library_code_notify(b.text(), report_warning, report_from_http);
}
}  // namespace

// The engine fields that building a message head changes. A head that is
// refused must leave the engine as it was, or every later message on it
// would be refused (or sent with the wrong close rule) for a message that was
// never sent.
class zarn_http_data_processor_oline::head_state_backup {
 public:
  // Must be constructed before the first change to a saved field, because restore() puts back what
  // was there at this point. send_fixed_response, for one, sets want_close only afterwards.
  explicit head_state_backup(zarn_http_data_processor_oline *engine)
      : engine(engine),
        close_after_sending(engine->st.close_after_sending),
        close_after_receiving(engine->st.close_after_receiving),
        want_close(engine->st.want_close),
        outgoing_chunked(engine->st.outgoing_chunked) {
    memcpy(method, engine->st.request_method_sent, sizeof method);
  }
  // Puts the fields back; returns 0 for the caller to return.
  int restore() {
    engine->st.close_after_sending = close_after_sending;
    engine->st.close_after_receiving = close_after_receiving;
    engine->st.want_close = want_close;
    engine->st.outgoing_chunked = outgoing_chunked;
    memcpy(engine->st.request_method_sent, method, sizeof method);
    return 0;
  }

 private:
  zarn_http_data_processor_oline *engine;
  // A further engine field that head building comes to change needs a member here, a copy in the
  // constructor and a line in restore(); otherwise a refused head leaves its change behind.
  int32_t close_after_sending, close_after_receiving, want_close, outgoing_chunked;
  char method[sizeof zarn_http_engine_state::request_method_sent];
};

const char *zarn_http_data_processor_oline::get_http_version_string() const {
  return st.http_1_0_mode ? "HTTP/1.0" : "HTTP/1.1";
}

// Returns 1 when a new message must not start. A pending close or a failed engine refuses without
// a report; a body that still owes declared bytes is reported under the name of the operation.
// After a request with "Connection: close" this holds until close_after_receiving is cleared, as
// carry_out_close does.
int zarn_http_data_processor_oline::previous_message_incomplete_fail_check(const char *operation) {
  if (st.close_after_receiving || st.failed) return 1;
  if (st.outgoing_body_remaining > 0) {
    Buffer b;
    b.append("Error in zarn_http_data_processor_oline, attempt to '");
    b.append(operation);
    b.append("' without completing previous message.");
    library_code_notify(b.text(), report_warning, report_from_http);
    return 1;
  }
  return 0;
}

// Writes the fields shared by requests and responses and settles how the body is framed and
// whether the connection closes after it. A negative length means the length is not known in
// advance. It changes engine state as well as the text, which is why callers take a
// head_state_backup first.
void zarn_http_data_processor_oline::print_global_header_fields(Buffer *out, int request, int length) {
  // The flag survives from the previous message, and fill_content_body goes by it, so each head
  // has to decide it anew.
  st.outgoing_chunked = 0;
  // version_number is 10 for HTTP/1.0 and 11 for HTTP/1.1, taken from the start line last parsed.
  // A peer at 10 or below gets neither chunked framing nor a kept connection.
  const int old_peer = st.version_number <= 10 || st.http_1_0_mode;
  if (length == 0) {
    out->append("Content-Length: 0\r\n");
  } else if (!st.allow_chunked_sending || old_peer) {
    if (length > 0) buffer_append_format(out, "Content-Length: %d\r\n", length);
  } else {
    // Chunked is chosen here even when the length is known, and the length is then not announced.
    // With 500 bytes to send, an HTTP/1.1 peer sees chunks and an HTTP/1.0 peer sees
    // "Content-Length: 500".
    st.outgoing_chunked = 1;
    out->append("Transfer-Encoding: chunked\r\n");
  }
  if (request) {
    // One non-empty half is enough to send the field. The two are joined by a colon before
    // encoding, so user "a" with password "b" goes out as "YTpi".
    if (st.basic_user_name[0] || st.basic_password[0]) {
      Buffer credentials;
      credentials.append(st.basic_user_name);
      credentials.append(":");
      credentials.append(st.basic_password);
      out->append("Authorization: Basic ");
      base64_encode(out, credentials.text());
      out->append("\r\n");
    }
    out->append("Accept-Encoding: identity\r\n");
    zarn_append_user_agent_field(out);
    if (st.send_expect) out->append("Expect: 100-continue\r\n");
    // The requesting side has to read the answer before closing, hence close_after_receiving; a
    // response sets close_after_sending instead.
    if (st.want_close || old_peer) {
      out->append("Connection: close\r\n");
      st.close_after_receiving = 1;
    }
  } else if (st.want_close || old_peer || length < 0) {
    out->append("Connection: close\r\n");
    st.close_after_sending = 1;
  }
}

int zarn_http_data_processor_oline::queue_message_head(Buffer *head, const char *operation) {
  // A head that filled the Buffer may have been cut: sending it would leave
  // the peer waiting for the rest of a message that never comes.
  if (head->length() >= Buffer::capacity - 1) {
    // The limit also refuses a head that fits exactly, since by its length it cannot be told from
    // one that was cut.
    report_operation(operation, "message head too long.");
    return 0;
  }
  transmit_queue.store(head->text(), head->length());
  return 1;
}

void zarn_http_data_processor_oline::append_request_line(Buffer *head, const char *method, const char *host,
                                                         const char *path, int escape) {
  head->append(method);
  head->append(" ");
  // Reading the path as unsigned char keeps bytes above 0x7f positive, so they pass the range test
  // and print as two hex digits: 0xc3 becomes "%c3" and a space "%20". The percent sign lies
  // inside the range and stays as it is, so a path that is already escaped is not escaped twice.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++) {
    if (escape && (*p < 0x21 || *p > 0x7e)) {
      buffer_append_format(head, "%%%02x", *p);
    } else {
      head->append_char(static_cast<char>(*p));
    }
  }
  head->append(" ");
  head->append(get_http_version_string());
  head->append("\r\nHost: ");
  head->append(host);
  head->append("\r\n");
}

int zarn_http_data_processor_oline::start_bodiless_request(const char *method, const char *operation,
                                                           const char *host, const char *path, int escape) {
  if (previous_message_incomplete_fail_check(operation)) return 0;
  if (!path || !*path) path = "/";
  head_state_backup before(this);
  // Kept for the answer: expecting_content_body looks for "HEAD" here to know that no body
  // follows, whatever length the response declares.
  snprintf(st.request_method_sent, sizeof st.request_method_sent, "%s", method);
  Buffer head;
  append_request_line(&head, method, host, path, escape);
  // An offset of 500 asks for "bytes=500-", everything from byte 500 to the end. With an offset of
  // 0 the field is left out and the whole resource is requested.
  if (range.request_start > 0 && !strcmp(method, "GET")) buffer_append_format(&head, "Range: bytes=%lld-\r\n", range.request_start);
  print_global_header_fields(&head, 1, 0);
  // Goes out verbatim, directly before the cookies and the blank line that ends the head, so each
  // field in it must bring its own CRLF, and it must not hold an empty line.
  if (extra_request_fields) head.append(extra_request_fields);
  print_outgoing_cookies(&head);
  head.append("\r\n");
  if (!queue_message_head(&head, operation)) return before.restore();
  // Set after the head is queued, because head_state_backup does not cover client_mode and a
  // refused request must not change it.
  st.client_mode = 1;
  return 1;
}

int zarn_http_data_processor_oline::start_http_GET(const char *host, const char *path) {
  return start_bodiless_request("GET", "start_http_GET", host, path, 1);
}

// Unlike GET, the path of HEAD and POST goes out as given.
int zarn_http_data_processor_oline::start_http_HEAD(const char *host, const char *path) {
  return start_bodiless_request("HEAD", "start_http_HEAD", host, path, 0);
}

int zarn_http_data_processor_oline::start_http_POST(const char *host, const char *path, int content_type_index,
                                                    int length) {
  if (previous_message_incomplete_fail_check("start_http_POST")) return 0;
  if (!path || !*path) path = "/";
  head_state_backup before(this);
  snprintf(st.request_method_sent, sizeof st.request_method_sent, "POST");
  Buffer head;
  append_request_line(&head, "POST", host, path, 0);
  head.append("Content-Type: ");
  head.append(lookup_content_type_string(content_type_index));
  head.append("; charset=utf-8\r\n");
  print_global_header_fields(&head, 1, length);
  print_outgoing_cookies(&head);
  head.append("\r\n");
  if (!queue_message_head(&head, "start_http_POST")) return before.restore();
  st.client_mode = 1;
  // Must follow print_global_header_fields, which decides how fill_content_body frames these
  // bytes. A negative length stays in place until the source reports the end.
  st.outgoing_body_remaining = length;
  return fill_content_body();
}

int zarn_http_data_processor_oline::send_response(int status, int content_type_index, int length,
                                                  const char *reason) {
  if (previous_message_incomplete_fail_check("send_response")) return 0;
  head_state_backup before(this);
  Buffer head;
  head.append(get_http_version_string());
  buffer_append_format(&head, " %d ", status);
  head.append(reason);
  head.append("\r\nContent-Type: ");
  head.append(lookup_content_type_string(content_type_index));
  head.append("; charset=utf-8\r\n");
  print_global_header_fields(&head, 0, length);
  print_outgoing_cookies(&head);
  head.append("\r\n");
  if (!queue_message_head(&head, "send_response")) return before.restore();
  // The answer to HEAD carries the same head as the full response, but its body counts as already
  // sent. With a length of 5000 the head may announce 5000 bytes, and fill_content_body returns at
  // once without asking the source.
  st.outgoing_body_remaining = strcmp(st.request_method_received, "HEAD") ? length : 0;
  return fill_content_body();
}

// Sends a response without a body. status_text follows the version directly, so it starts with a
// blank, as in " 400 Bad request"; extra_line, if given, must end in CRLF.
int zarn_http_data_processor_oline::send_fixed_response(const char *operation, const char *status_text,
                                                        const char *extra_line, int close) {
  if (previous_message_incomplete_fail_check(operation)) return 0;
  head_state_backup before(this);
  if (close) st.want_close = 1;
  Buffer head;
  head.append(get_http_version_string());
  head.append(status_text);
  head.append("\r\n");
  if (extra_line) head.append(extra_line);
  print_global_header_fields(&head, 0, 0);
  head.append("\r\n");
  return queue_message_head(&head, operation) ? 1 : before.restore();
}

namespace {
// " <status> <text>", the default text standing in for a null or empty one.
void status_with_text(Buffer *out, const char *status, const char *text, const char *default_text) {
  out->append(status);
  out->append(text && *text ? text : default_text);
}
}  // namespace

int zarn_http_data_processor_oline::send_response_100_continue() {
  return send_fixed_response("send_response_100", " 100 continue", nullptr, 0);
}

int zarn_http_data_processor_oline::send_response_301_moved_permanently(const char *location) {
  Buffer extra;
  extra.append("Location: ");
  extra.append(location);
  extra.append("\r\n");
  return send_fixed_response("send_response_301", " 301 Moved Permanently", extra.text(), 0);
}

int zarn_http_data_processor_oline::send_response_400_bad_request(const char *text) {
  Buffer status;
  status_with_text(&status, " 400 ", text, "Bad request");
  // The last argument asks for the connection to close after this response. The 413, 415 and 501
  // responses pass 0 and leave want_close as it was.
  return send_fixed_response("send_response_400", status.text(), nullptr, 1);
}

int zarn_http_data_processor_oline::send_response_413_content_too_large(const char *text) {
  Buffer status;
  status_with_text(&status, " 413 ", text, "Content Body Too Large");
  return send_fixed_response("send_response_413", status.text(), nullptr, 0);
}

int zarn_http_data_processor_oline::send_response_415_bad_content_type(const char *text) {
  Buffer status;
  status_with_text(&status, " 415 ", text, "Content Body in Unsupported Format");
  return send_fixed_response("send_response_415", status.text(), nullptr, 0);
}

int zarn_http_data_processor_oline::send_response_501_unimplemented() {
  return send_fixed_response("send_response_501", " 501 Unimplemented", nullptr, 0);
}

// Moves body bytes from the source into the transmit queue until the body is complete or the
// source has nothing more for now. A source that always has data is therefore drained in one call;
// one that wants pacing returns 0 in between. Returns 0 on failure.
int zarn_http_data_processor_oline::fill_content_body() {
  if (st.outgoing_body_remaining == 0) return 1;
  if (!content_body_get_tx_data_callback) {
    report_operation("fill_content_body", "tx callback function was NULL.");
    return 0;
  }
  unsigned char scratch[body_piece_size];
  for (;;) {
    // Never asks for more than is still owed: with 10000 bytes left the requests are 8192 and then
    // 1808. A negative count, for an unknown length, asks for full pieces.
    const int ask = st.outgoing_body_remaining >= 1 && st.outgoing_body_remaining <= body_piece_size
                        ? st.outgoing_body_remaining
                        : body_piece_size;
    const int got = request_tx_data(scratch, ask);
    // The source answers with a byte count up to ask, 0 for nothing yet or -1 for the end;
    // anything else is an error. The upper bound also keeps the subtraction below from going
    // negative, which would turn a declared length into an unknown one.
    if (got < -1 || got > ask) return 0;
    if (got == 0) return 1;  // the rest is asked for at the next get_tx_data_block
    if (got == -1) {
      // A chunked body may end before the length given by the caller, because the peer was never
      // told that length and the last chunk closes the body properly.
      if (st.outgoing_chunked) {
        transmit_queue.store(zarn_http_last_chunk);
        st.outgoing_body_remaining = 0;
        return 1;
      }
      if (st.outgoing_body_remaining > 0) return 0;  // declared bytes are missing
      st.outgoing_body_remaining = 0;                // an undeclared length has ended
      return 1;
    }
    if (st.outgoing_chunked)
      zarn_http_queue_chunk(&transmit_queue, scratch, got);
    else
      transmit_queue.store(scratch, got);
    if (st.outgoing_body_remaining > 0) st.outgoing_body_remaining -= got;
    if (st.outgoing_chunked) {
      if (st.outgoing_body_remaining == 0) {
        transmit_queue.store(zarn_http_last_chunk);
        return 1;
      }
    } else if (st.outgoing_body_remaining == 0) {
      return 1;
    }
  }
}

// Returns the number of bytes put in buffer, 0 when there is nothing to send now, or -1 when the
// engine has failed, the arguments are unusable or the body cannot be supplied.
int zarn_http_data_processor_oline::get_tx_data_block(void *buffer, int maximum) {
  if (!buffer || maximum < 1 || st.failed) return -1;
  if (st.outgoing_body_remaining != 0 && !fill_content_body()) return -1;
  // While a body is still being received this returns even with an empty queue, so the close below
  // cannot cut off the incoming message.
  if (st.in_body || !transmit_queue.is_empty()) return transmit_queue.read_block(buffer, maximum);
  if (st.close_after_sending) carry_out_close();
  // Takes effect once the queue is empty, so a response already queued still goes out; this call
  // returns 0 and the next one -1.
  if (st.discard_input) st.failed = 1;
  return 0;
}

void zarn_http_data_processor_oline::carry_out_close() {
  // The callback runs before the flags are cleared and can still see them. Clearing in_header
  // afterwards makes header_line_parse treat the next line as a start line.
  run_connection_close_callback();
  st.close_after_sending = 0;
  st.close_after_receiving = 0;
  st.want_close = 0;
  st.in_header = 0;
}

int zarn_http_data_processor_oline::set_basic_authenticaion_credentials(const char *user_name, const char *password) {
  // Two separate statements, so that the password is stored even when the user name was cut;
  // joining the calls with && would skip the second and leave the old password in place.
  const int user_ok = set_credential(st.basic_user_name, sizeof st.basic_user_name, user_name);
  const int password_ok = set_credential(st.basic_password, sizeof st.basic_password, password);
  return user_ok && password_ok;
}
