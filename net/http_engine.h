// HTTP/1.x message engine that never touches a socket. The owner feeds it the
// received bytes (process_rx_data_block) and takes out the bytes to send
// (get_tx_data_block); the engine assembles lines, parses start lines and
// header fields, delivers bodies (Content-Length, chunked, or until the
// connection ends) through five callbacks, and builds requests and responses.
// After a request builder it is in client mode and expects responses;
// otherwise it is in server mode. The engine owns its cookie lists and its
// transmit queue; the user data and the callbacks belong to the owner.
#pragma once

#include <cstdint>

#include "net/http_cookies.h"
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

  // Back to the constructed message state; user data, callbacks, credentials
  // and cookie prefix stay.
  void reset();
  void clear_message_header_fields();

  // ---- receiving ----
  // Bounds of one message head (start line and fields): past either the
  // engine fails, so that a peer sending header lines without end is cut off
  // instead of being read for as long as it sends. The bytes include the line
  // ends, the empty line that ends the head and any empty lines before the
  // start line; the lines are the start line and the field lines.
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
  // 1 once the engine refused a message whose framing a peer or a proxy on
  // the path could read another way (Content-Length with Transfer-Encoding,
  // two Content-Length values, one that is not a plain number, a transfer
  // coding other than chunked alone, a lone CR in a head). The engine has
  // failed then: the owner must not use the connection for anything more.
  int framing_refused() const { return framing_was_refused; }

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
  void create_cookie_internal(zarn_http_cookie **list, const char *key, const char *value, const char *domain,
                              int max_age, int secure);
  // Received cookies are capped (received_cookie_limit records, and
  // received_cookie_byte_limit bytes of keys and values), so a peer that
  // sends endless Cookie pairs costs linear time: 1 stored or updated, 0
  // refused (counted, not reported here).
  enum { received_cookie_limit = 64, received_cookie_byte_limit = 8192 };
  int create_received_cookie(const char *key, const char *value);
  void create_outgoing_cookie(const char *key, const char *value, const char *domain, int max_age, int secure);
  void destroy_outgoing_cookie(const char *key, const char *domain);
  void destroy_received_cookie(const char *key);
  const char *get_received_cookie_value(const char *key);
  const char *get_outgoing_cookie_value(const char *key);
  int set_cookie_prefix(const char *text);
  int extract_received_cookies(const char *text);
  void print_outgoing_cookies(Buffer *out);
  int set_basic_authenticaion_credentials(const char *user_name, const char *password);

  // ---- state (fields in declared order) ----
  int32_t send_expect;
  int32_t http_1_0_mode;
  int32_t allow_chunked_sending;
  int32_t failed;
  int32_t discard_input;
  int32_t client_mode;
  int32_t outgoing_body_remaining;
  int32_t close_after_sending;
  int32_t close_after_receiving;
  int32_t want_close;
  int32_t outgoing_chunked;
  int32_t incoming_chunked;
  int32_t chunk_state;  // 1 size line expected, 2 chunk data, 3 line end after the data, 4 trailer fields
  int32_t chunk_remaining;
  int32_t in_body;
  int32_t body_received;
  char request_method_sent[32];
  Buffer line;
  int32_t line_complete;
  int32_t previous_byte;
  char version_text[32];
  int32_t version_number;  // 10, 11, 0 below 1.0, 20 otherwise and before any start line
  int32_t expect_continue;
  char transfer_coding[256];
  char content_type[64];
  int32_t content_type_index;
  int32_t status_code;
  char reason_phrase[256];
  char request_method_received[32];
  char request_host[256];
  char request_path[256];
  char request_query[256];
  int32_t content_length;  // -1 when the message has none
  int32_t header_line_count;
  int32_t in_header;
  Buffer start_line;
  void *user_data;
  connection_close_function connection_close_callback;
  message_received_function message_received_callback;
  content_body_received_function content_body_received_callback;
  content_data_received_function content_data_received_callback;
  get_tx_data_function content_body_get_tx_data_callback;
  char basic_user_name[64];
  char basic_password[64];
  char cookie_prefix[32];
  zarn_http_cookie *received_cookies;
  zarn_http_cookie *outgoing_cookies;
  zarn_socket_data_queue transmit_queue;
  // Whole header lines ("Name: value\r\n") that every request built from now
  // on carries after the common fields, or null. The text belongs to the
  // owner and must outlive the request building; reset leaves it.
  const char *extra_request_fields;

 private:
  zarn_http_range range;

  int receive_step(const unsigned char *data, int count);
  int receive_header_line();
  int complete_header_block();
  void complete_message();
  void apply_connection_close_rule();
  int request_tx_data(unsigned char *buffer, int maximum);
  int start_bodiless_request(const char *method, const char *operation, const char *host, const char *path,
                             int escape);
  void append_request_line(Buffer *head, const char *method, const char *host, const char *path, int escape);
  int queue_message_head(Buffer *head, const char *operation);
  int send_fixed_response(const char *operation, const char *status_text, const char *extra_line, int close);

  // Reports a message head past one of its bounds and fails the engine.
  void head_over_limit(const char *what);
  // Reports a message whose framing is ambiguous and marks it refused;
  // returns 1, the fatal result of header_line_parse.
  int refuse_framing(const char *what, const char *line_text);
  // What a bad head line leads to (result as header_line_parse gives it):
  // 1 go on, 0 the step ends (a 400 queued, or the engine failed).
  int answer_bad_line(int result);
  int skip_interim_response();
  int receive_trailer_line(int lone_cr);

  int head_bytes;             // bytes of the current message head so far
  int chunk_line_bytes;       // bytes of the current chunk framing line so far
  int received_cookie_count;  // records in received_cookies
  int received_cookie_bytes;  // key and value bytes stored when they were added
  int lone_cr_ended;          // the line just completed ended with a CR not followed by LF
  int interim_responses;      // 1xx responses skipped since the last final one
  int trailer_lines;          // trailer field lines of the current chunked body
  int framing_was_refused;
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
    user_data = user;
    connection_close_callback = reinterpret_cast<base::connection_close_function>(connection_close);
    message_received_callback = reinterpret_cast<base::message_received_function>(message_received);
    content_body_received_callback = reinterpret_cast<base::content_body_received_function>(content_body_received);
    content_data_received_callback = reinterpret_cast<base::content_data_received_function>(content_data_received);
    content_body_get_tx_data_callback = reinterpret_cast<base::get_tx_data_function>(get_tx_data);
  }
};

// The standard reason phrase of a status code ("Not Found" for 404), or null
// for a code this table does not hold. Status lines that a player reads use
// it instead of the phrase a peer sent, which a hostile server could fill
// with any text.
const char *zarn_http_standard_reason(int status);
