// Blocking HTTP/1.1 GET of one resource: the body goes to a file (file mode)
// or piece by piece to a data callback (callback mode). Two ways to reach the
// server:
//  - set_connection resolves an IPv4 server once, and each download opens
//    a connection of its own and closes it afterwards ("Connection: close");
//  - get with a zarn_server_connection borrows that per-server connection
//    (IPv6, every address, proxies, keep-alive, TLS resumption: see
//    net/server_connection.h). The request leaves the connection open when
//    the server allows; a kept-alive connection that the server had closed
//    is opened again once, transparently.
// Every transfer is bounded by the values in `bounds` (a phase deadline and a
// minimum average rate) besides the idle limit. failure() and failure_text()
// say why the last download failed, as a reason code and a ready status line.
// The downloader owns its own connection and, during a download, the output
// file; it closes that file on every way out of download and removes it when
// the download failed (unless keep_partial_file asked to keep it). A
// borrowed connection stays its owner's.
#pragma once

#include <netinet/in.h>

#include <cerrno>

#include <cstdio>

#include "net/server_endpoint.h"
#include "net/tcp_socket.h"
#include "net/transfer_pace.h"
#include "util/buffer.h"

template <class T>
class zarn_http_data_processor;
class zarn_server_connection;


class zarn_http_downloader {
 public:
  typedef zarn_http_data_processor<zarn_http_downloader> engine_type;
  // Receives each piece of body; 0 stops the download.
  typedef int (*data_callback_function)(void *user_data, const unsigned char *data, int count);
  // Told (0, expected) before the first piece and (received, expected) after
  // each one; expected is -1 without a Content-Length. The result is ignored.
  typedef int (*progress_callback_function)(void *user_data, int received, int expected);

  zarn_http_downloader();
  ~zarn_http_downloader();
  zarn_http_downloader(const zarn_http_downloader &) = delete;
  zarn_http_downloader &operator=(const zarn_http_downloader &) = delete;

  // Resolves the host into the server address: 1 when found. Until a lookup
  // has succeeded, download refuses to connect (an all-zero address would
  // reach this machine).
  int set_connection(const char *host, int port, int use_tls);
  // The same for a parsed server setting; the Host line for download() is
  // then zarn_server_endpoint_host_field of the same endpoint.
  int set_connection(const zarn_server_endpoint &server);
  // host is used only for the request's Host line ("host" or "host:port").
  int download(const char *host, const char *path, const char *destination_file_name);
  int download(const char *host, const char *path);
  // Connect and download in one call, for every caller that fetches from a
  // parsed server setting: set_connection, then download with the server's
  // Host field, into destination_file_name (file mode) or, when it is null,
  // through the data callback. 1 on success; 0 when the lookup or the
  // download failed (the lookup failure is reported by set_connection).
  int get(const zarn_server_endpoint &server, const char *path, const char *destination_file_name = nullptr);
  // The same over a per-server connection that the caller keeps (and that
  // must outlive the call): opened when it is not, left open for the next
  // request when the server keeps it alive. The Host field and, through a
  // proxy, the absolute request target and the proxy's credentials come from
  // the connection. 1 on success; 0 with failure() set.
  int get(zarn_server_connection *server, const char *path, const char *destination_file_name = nullptr);

  // Why the last download failed.
  enum transfer_failure {
    failed_none = 0,
    failed_connect = 1,   // no connection (failure_text is the connection's)
    failed_proxy = 2,     // the proxy refused or could not be used (the connection's text)
    failed_too_slow = 3,  // below bounds.minimum_rate over a whole window
    failed_deadline = 4,  // bounds.deadline_ms passed
    failed_idle = 5,      // nothing received or sent for idle_limit_ms
    failed_status = 6,    // the server answered with another status than asked for
    failed_transfer = 7,  // anything else: a broken answer, a size limit, the disk
    failed_cancelled = 8  // the owner's bounds.cancelled hook asked to stop
  };
  int failure() const { return failure_code; }
  // The status of the last response the server sent, or 0 when none came.
  int status() const { return response_status; }
  // 1 when the last download failed because the disk (or the user's quota)
  // had no room for the file.
  int disk_full() const { return output_error_number == ENOSPC || output_error_number == EDQUOT; }
  // One status line ("Download stopped: the server sent less than 1 KiB/s
  // for 30 s."); empty after a success.
  const char *failure_text() const { return failure_line.text(); }

  // ---- resuming and size limits ----
  // What a download that asked to resume got from the server.
  enum range_outcome {
    range_not_asked = 0,  // no resume was asked for
    range_appended = 1,   // 206 with the matching Content-Range: the body was appended
    range_restarted = 2,  // 200: the whole body replaced the file
    range_refused = 3     // any other status, or a 206 whose range does not match
  };
  // The next download asks for the body from offset on and appends it to the
  // destination file, which must hold exactly offset bytes (checked); 0 asks
  // for the whole body. With a size_limit, a 206 must answer
  // "bytes <offset>-<size_limit - 1>/<size_limit>".
  void resume_from(int offset);
  // 1: a failed or cut download leaves what it wrote, for a later resume;
  // 0 (the default): it removes the file it created or truncated.
  void keep_partial_file(int keep);
  // 1: size_limit is an upper bound for the body, not its exact size.
  void size_limit_is_maximum(int maximum);
  int resume_result() const { return options.outcome; }

  // Engine callbacks, installed by download with this downloader as user data.
  static int callback_connection_close(engine_type *engine, zarn_http_downloader *self);
  static int callback_message_received(engine_type *engine, zarn_http_downloader *self);
  static int callback_content_body_received(engine_type *engine, zarn_http_downloader *self);
  static int callback_content_data_received(engine_type *engine, zarn_http_downloader *self,
                                            const unsigned char *data, int count);
  static int callback_content_body_get_tx_data(engine_type *engine, zarn_http_downloader *self,
                                               unsigned char *buffer, int maximum);

  int use_tls;
  int port;
  struct sockaddr_in server_address;
  Buffer destination_file_name;
  FILE *output_file;
  int expected_length;
  int received_length;
  zarn_tcp_socket connection;
  data_callback_function data_callback;
  progress_callback_function progress_callback;
  void *user_data;

  // The body size the caller expects, or -1 (the default) for any: a
  // response whose Content-Length differs, or whose body grows past it, is
  // aborted at once.
  int size_limit;
  // A download fails when no byte arrives, or no request byte can be
  // written, for this long (milliseconds).
  int idle_limit_ms;
  // Deadline and minimum rate of the next downloads; zarn_default_transfer_bounds() at first.
  zarn_transfer_bounds bounds;

 private:
  // File mode into file_name; refused (reported) after a data callback was set.
  int set_destination(const char *file_name);
  // Refuses a download without a destination or data callback (reported).
  int destination_ready();
  // Clears the per-download state and the last failure.
  void begin_transfer();
  // One request and its response on `link`; with keep_alive the request
  // does not ask to close, and the connection is closed afterwards only when
  // the response said so or cannot be followed by another.
  int exchange(const char *host_field, const char *target, int keep_alive, const char *extra_fields);
  // The output file's end of a download: closed, or discarded on failure.
  int finish(int result);
  void set_failure(int code, const char *text);
  // One wait: the per-wait limit, no longer than the idle limit, the rate
  // check's step or the time left to the deadline (net/transfer_pace.h).
  int wait_ms() const;
  // Reports an idle limit that passed ("<report_words> for N ms.") and sets
  // the failure ("Download stopped: the server <status_words> for 30 s.");
  // returns 0.
  int fail_idle(const char *report_words, const char *status_words);
  // 1 (with the failure set) when the deadline passed, the rate stayed too
  // low (net/transfer_pace.h) or the owner cancelled the transfer.
  int out_of_bounds(long long now);
  // The body bytes still to come, or -1 when not known.
  long long body_remaining() const;
  int receive_response(engine_type *engine);
  int send_request(engine_type *engine);
  // The failure line for a file that could not be written.
  const char *write_failure_text() const;
  // Closes the output file (flushing it); 0 when the flush or close failed.
  int close_output_file();
  // Ends a download that failed after it may have written the file.
  void discard_output_file();
  // 0 (with a report) when the declared length contradicts size_limit.
  int length_acceptable();

  int address_resolved;    // the last set_connection found the server

  // Options of the next file-mode download and the outcome of its resume.
  struct transfer_options {
    int resume_offset;
    int keep_partial;
    int limit_is_maximum;
    int outcome;
  };
  transfer_options options;
  // 0 (with a report) unless a 206 answers exactly the resume that was asked.
  int content_range_acceptable(engine_type *engine);
  // Opens the destination for a 200 (truncating) or an accepted 206 (appending).
  int open_output_file(int append);
  // The limit for this response's body: size_limit less what is kept.
  int body_limit() const;

  int output_error_number;          // errno of the last failed write or close of the file, or 0
  int response_status;              // the status of the last response, or 0
  zarn_tcp_socket *link;            // the connection of the current download
  zarn_server_connection *borrowed; // the per-server connection, during get() with one
  int failure_code;
  Buffer failure_line;
  long long response_bytes;         // bytes received in the current exchange
  int unasked_response;             // a second response followed the first in this exchange
  // The rate and deadline rule of the current exchange.
  zarn_transfer_pace pace;
  int overtime_told;  // bounds.overtime was told 1 for this exchange

  // An error answer on a kept connection whose body is framed (a length or
  // chunks) and small: its body is read and dropped, so that the connection
  // can carry the next request; error_answer_read once it ended.
  enum { error_body_limit = 64 * 1024 };
  int reading_error_body;
  int error_body_bytes;
  int error_answer_read;

  int opened_output_file;  // this download created or truncated the file
  int body_complete;       // the engine delivered the whole body
  int headers_received;    // a response header block arrived
  char *file_buffer;       // stdio buffer of the output file (heap, owned)
};

// Appends the Host field value for a server: the host, and ":port" unless
// the port is 80.
void zarn_http_host_field(Buffer *out, const char *host, int port);
