// HTTP/1.x message engine that never touches a socket. The owner feeds it the
// received bytes (process_rx_data_block) and takes out the bytes to send
// (get_tx_data_block); the engine assembles lines, parses start lines and
// header fields, delivers bodies (Content-Length, chunked, or until the
// connection ends) through five callbacks, and builds requests and responses.
// After a request builder it is in client mode and expects responses;
// otherwise it is in server mode.
//
// Ownership: the engine owns its state (zarn_http_engine_state in
// net/http_engine_state.h, read through state()), its cookie lists (a
// zarn_http_cookie_jar) and its transmit queue; the user data, the callbacks
// and the extra request fields belong to the owner. The class spans three sources: http_engine.cpp (construction and the
// receive loop), http_engine_fields.cpp (start lines and header fields) and
// http_engine_send.cpp (requests, responses and the body pump); the chunked
// coding's rules are in net/http_chunked.h.
//
// Threads: an engine belongs to one thread; its callbacks run on that thread,
// inside process_rx_data_block or get_tx_data_block.
#pragma once

#include "net/http_cookies.h"
#include "net/http_engine_state.h"
#include "net/http_range.h"
#include "net/socket_queue.h"
#include "util/buffer.h"

class zarn_http_data_processor_oline {
 public:
  // Callbacks get the engine and the user data first. Results: connection
  // close is ignored; message received, content body received and content
  // data received go on when nonzero and make the engine fail on 0; get tx
  // data gives the bytes placed, 0 for nothing now, -1 when the body is
  // complete and below -1 for an error.
  typedef int (*connection_close_function)(zarn_http_data_processor_oline *engine, void *user_data);
  typedef int (*message_received_function)(zarn_http_data_processor_oline *engine, void *user_data);
  typedef int (*content_body_received_function)(zarn_http_data_processor_oline *engine, void *user_data);
  typedef int (*content_data_received_function)(zarn_http_data_processor_oline *engine, void *user_data,
                                                const unsigned char *data, int count);
  typedef int (*get_tx_data_function)(zarn_http_data_processor_oline *engine, void *user_data,
                                      unsigned char *buffer, int maximum);

  zarn_http_data_processor_oline();
  ~zarn_http_data_processor_oline();
  zarn_http_data_processor_oline(const zarn_http_data_processor_oline &) = delete;
  zarn_http_data_processor_oline &operator=(const zarn_http_data_processor_oline &) = delete;

  // ---- state and settings ----
  const zarn_http_engine_state &state() const { return st; }
  // Installs the user data and all five callbacks (any may be null).
  void set_callbacks(void *user, connection_close_function connection_close,
                     message_received_function message_received,
                     content_body_received_function content_body_received,
                     content_data_received_function content_data_received, get_tx_data_function get_tx_data);
  // The owner's settings; each applies to the messages built from then on.
  void set_send_expect(int on) { st.send_expect = on; }
  void set_http_1_0_mode(int on) { st.http_1_0_mode = on; }
  void set_allow_chunked_sending(int on) { st.allow_chunked_sending = on; }
  void set_want_close(int on) { st.want_close = on; }
  // Whole header lines ("Name: value\r\n") that every request built from now
  // on carries after the common fields, or null. The text belongs to the
  // owner and must outlive the request building; reset leaves it.
  void set_extra_request_fields(const char *fields) { extra_request_fields = fields; }
  // Swallows every byte received from now on, as after a 400.
  void discard_further_input() { st.discard_input = 1; }

  // Back to the constructed message state; user data, callbacks, credentials
  // and cookie prefix stay.
  void reset();
  void clear_message_header_fields();

  // ---- receiving ----
  // Bounds of one message head (start line and fields): past either the
  // engine fails, so that a peer sending header lines without end is cut off
  // instead of being read for as long as it sends. The bytes include the line
  // ends, the empty line that ends the head and any empty lines before the
  // start line; the lines are the start line and the field lines. Trailer
  // fields after a chunked body have the same bounds.
  enum { head_byte_limit = 65536, head_line_limit = 100 };
  // Bound of one line of chunked framing (a chunk-size line with its
  // extensions, or the line end after chunk data), line end included: the
  // bytes of such a line are not body bytes, so no size limit of the owner
  // would ever stop a peer that sends one without end.
  enum { chunk_line_byte_limit = 4096 };
  // Interim (1xx) responses before the final one are read and dropped in
  // client mode, at most this many per request; their heads and the final
  // head share the head bounds above.
  enum { interim_response_limit = 10 };
  // 1 all bytes taken (also while discarding input); 0 this call queued a 400
  // response and discarding has begun (server mode); -1 failure.
  int process_rx_data_block(const void *data, int count);
  // The owner reports that the connection has closed.
  void indicate_connection_closed();
  int expecting_content_body();
  // 1 once the engine refused a message whose framing a peer or a proxy on
  // the path could read another way (Content-Length with Transfer-Encoding,
  // two Content-Length values, one that is not a plain number, a transfer
  // coding other than chunked alone, a lone CR in a head). The engine has
  // failed then: the owner must not use the connection for anything more.
  int framing_refused() const { return st.framing_refused; }
  static const char *lookup_content_type_string(int index);
  static int try_extract_content_type_index(const char *text);
  static int try_extract_http_version_number(const char *text);
  // Line assembler: bytes taken; sets line_complete when the line has ended.
  int read_line(const void *data, int count);
  int parse_request_args(const char *start_line_text);
  int parse_response_args(const char *start_line_text);
  // 0 accepted, 1 fatal, 2 bad field line.
  int header_line_parse(const char *line_text);
  int handle_message_header_completion();
  int handle_content_body_completion();
  int handle_content_body_data(const unsigned char *data, int count);
  void run_connection_close_callback();

  // ---- sending ----
  int start_http_GET(const char *host, const char *path);
  int start_http_HEAD(const char *host, const char *path);
  int start_http_POST(const char *host, const char *path, int content_type_index, int content_length);
  int send_response(int status_code, int content_type_index, int content_length, const char *reason);
  int send_response_100_continue();
  int send_response_301_moved_permanently(const char *location);
  int send_response_400_bad_request(const char *text);
  int send_response_413_content_too_large(const char *text);
  int send_response_415_bad_content_type(const char *text);
  int send_response_501_unimplemented();
  void print_global_header_fields(Buffer *out, int request, int content_length);
  int fill_content_body();
  // Bytes placed in buffer; 0 nothing to send now; -1 failure.
  int get_tx_data_block(void *buffer, int maximum);
  // 1 refuse the new message; 0 go ahead.
  int previous_message_incomplete_fail_check(const char *operation);
  const char *get_http_version_string() const;

  // ---- byte ranges ----
  // The next GET asks for the body from offset on ("Range: bytes=<offset>-");
  // 0 asks for all of it. reset clears it.
  void set_request_range_start(long long offset);
  // 1 with *out set when the current response carried a well-formed
  // Content-Range; 0 otherwise (none, or one that does not parse).
  int received_content_range(zarn_content_range *out) const;

  // ---- cookies and basic authentication ----
  // The cookie lists and prefix live in the jar; these are its operations
  // under the engine's names.
  zarn_http_cookie_jar &cookies() { return cookie_jar; }
  const zarn_http_cookie_jar &cookies() const { return cookie_jar; }
  enum {
    received_cookie_limit = zarn_http_cookie_jar::received_cookie_limit,
    received_cookie_byte_limit = zarn_http_cookie_jar::received_cookie_byte_limit
  };
  void create_cookie_internal(zarn_http_cookie **list, const char *key, const char *value, const char *domain,
                              int max_age, int secure) {
    cookie_jar.create_cookie_internal(list, key, value, domain, max_age, secure);
  }
  int create_received_cookie(const char *key, const char *value) {
    return cookie_jar.create_received_cookie(key, value);
  }
  void create_outgoing_cookie(const char *key, const char *value, const char *domain, int max_age, int secure) {
    cookie_jar.create_outgoing_cookie(key, value, domain, max_age, secure);
  }
  void destroy_outgoing_cookie(const char *key, const char *domain) { cookie_jar.destroy_outgoing_cookie(key, domain); }
  void destroy_received_cookie(const char *key) { cookie_jar.destroy_received_cookie(key); }
  const char *get_received_cookie_value(const char *key) const { return cookie_jar.get_received_cookie_value(key); }
  const char *get_outgoing_cookie_value(const char *key) const { return cookie_jar.get_outgoing_cookie_value(key); }
  int set_cookie_prefix(const char *text) { return cookie_jar.set_cookie_prefix(text); }
  int extract_received_cookies(const char *text) { return cookie_jar.extract_received_cookies(text); }
  void print_outgoing_cookies(Buffer *out) const { cookie_jar.print_outgoing_cookies(out); }
  int set_basic_authenticaion_credentials(const char *user_name, const char *password);

 private:
  // One entry of the header field table: the name with its colon, and the
  // handler of the field's value (null when the line has none). A handler
  // gives what header_line_parse gives.
  struct field_handler {
    const char *name;
    int (zarn_http_data_processor_oline::*handle)(const char *line_text, const char *value);
  };
  static const field_handler field_handlers[];

  static void report(int category, const char *a, const char *b, const char *c = nullptr, const char *d = nullptr);

  zarn_http_engine_state st;
  void *user_data;
  connection_close_function connection_close_callback;
  message_received_function message_received_callback;
  content_body_received_function content_body_received_callback;
  content_data_received_function content_data_received_callback;
  get_tx_data_function content_body_get_tx_data_callback;
  zarn_http_cookie_jar cookie_jar;
  zarn_socket_data_queue transmit_queue;
  const char *extra_request_fields;
  zarn_http_range range;

  // Receive steps (http_engine.cpp); each gives the bytes it took, 0 when
  // the step ended without taking any (the next one goes on or fails), -1
  // on failure.
  int receive_step(const unsigned char *data, int count);
  int receive_plain_body(const unsigned char *data, int count);
  int receive_chunk_data(const unsigned char *data, int count);
  int assemble_bounded_line(const unsigned char *data, int count);
  int receive_chunk_size_line(int taken);
  int receive_chunk_data_end(int taken);
  int receive_trailer_line(int lone_cr);
  int receive_head_line(int taken, int lone_cr);
  int receive_header_line();
  int complete_header_block();
  int skip_interim_response();
  void complete_message();
  void apply_connection_close_rule();
  // Reports a message head past one of its bounds and fails the engine.
  void head_over_limit(const char *what);
  // What a bad head line leads to (result as header_line_parse gives it):
  // 1 go on, 0 the step ends (a 400 queued, or the engine failed).
  int answer_bad_line(int result);

  // Header fields (http_engine_fields.cpp).
  // Reports a message whose framing is ambiguous and marks it refused;
  // returns 1, the fatal result of header_line_parse.
  int refuse_framing(const char *what, const char *line_text);
  int parse_start_line(const char *line_text);
  int content_length_field(const char *line_text, const char *value);
  int content_type_field(const char *line_text, const char *value);
  int connection_field(const char *line_text, const char *value);
  int expect_field(const char *line_text, const char *value);
  int transfer_encoding_field(const char *line_text, const char *value);
  int host_field(const char *line_text, const char *value);
  int content_range_field(const char *line_text, const char *value);
  int cookie_field(const char *line_text, const char *value);

  // Sending (http_engine_send.cpp).
  class head_state_backup;
  int request_tx_data(unsigned char *buffer, int maximum);
  int start_bodiless_request(const char *method, const char *operation, const char *host, const char *path,
                             int escape);
  void append_request_line(Buffer *head, const char *method, const char *host, const char *path, int escape);
  int queue_message_head(Buffer *head, const char *operation);
  int send_fixed_response(const char *operation, const char *status_text, const char *extra_line, int close);
  // Runs the connection close callback and clears the close flags.
  void carry_out_close();
};

// Typed face of the engine for an owner of type T: callbacks receive the
// engine as zarn_http_data_processor<T> * and the user data as T *. The
// pointers are passed through unchanged; the class adds no data.
template <class T>
class zarn_http_data_processor : public zarn_http_data_processor_oline {
 public:
  typedef int (*connection_close_function)(zarn_http_data_processor<T> *engine, T *user_data);
  typedef int (*message_received_function)(zarn_http_data_processor<T> *engine, T *user_data);
  typedef int (*content_body_received_function)(zarn_http_data_processor<T> *engine, T *user_data);
  typedef int (*content_data_received_function)(zarn_http_data_processor<T> *engine, T *user_data,
                                                const unsigned char *data, int count);
  typedef int (*get_tx_data_function)(zarn_http_data_processor<T> *engine, T *user_data, unsigned char *buffer,
                                      int maximum);

  // Installs the user data and all five callbacks (any may be null).
  void set_callbacks(T *user, connection_close_function connection_close, message_received_function message_received,
                     content_body_received_function content_body_received,
                     content_data_received_function content_data_received, get_tx_data_function get_tx_data) {
    typedef zarn_http_data_processor_oline base;
    base::set_callbacks(user, reinterpret_cast<base::connection_close_function>(connection_close),
                        reinterpret_cast<base::message_received_function>(message_received),
                        reinterpret_cast<base::content_body_received_function>(content_body_received),
                        reinterpret_cast<base::content_data_received_function>(content_data_received),
                        reinterpret_cast<base::get_tx_data_function>(get_tx_data));
  }
};

// The standard reason phrase of a status code ("Not Found" for 404), or null
// for a code this table does not hold. Status lines that a player reads use
// it instead of the phrase a peer sent, which a hostile server could fill
// with any text.
const char *zarn_http_standard_reason(int status);
