// Blocking HTTP/1.1 GET of one resource: the body goes to a file (file mode)
// or piece by piece to a data callback (callback mode). Every download goes
// through a per-server connection (net/server_connection.h: IPv6, every
// address, proxies, TLS resumption), in one of two ways:
//  - get borrows the caller's connection and leaves it open for the next
//    request when the server allows (keep-alive); a kept-alive connection
//    that the server had closed is opened again once, transparently;
//  - set_connection makes the downloader's own connection to a host and
//    looks the name up once; each download then opens it, asks the server to
//    close it ("Connection: close") and closes it afterwards.
// Every transfer is bounded by the values in `bounds` (a phase deadline and a
// minimum average rate) besides the idle limit. failure() and failure_text()
// say why the last download failed, as a reason code and a ready status line.
// The downloader keeps the request and response loop; the body's bytes leave
// it through one output object (net/transfer_output.h), which owns the file
// during a download, closes it on every way out of download and removes it
// when the download failed (unless keep_partial_file asked to keep it). The
// downloader owns the connection set_connection made; a borrowed connection
// stays its owner's. One thread at a time.
#pragma once

#include "net/tcp_socket.h"
#include "net/transfer_output.h"
#include "net/transfer_pace.h"
#include "util/buffer.h"

template <class T>
class zarn_http_data_processor;
class zarn_server_connection;

class zarn_http_downloader {
 public:
  typedef zarn_http_data_processor<zarn_http_downloader> engine_type;
  // Receives each piece of body; 0 stops the download.
  typedef zarn_transfer_output::data_function data_callback_function;
  // Told (0, expected) before the first piece and (received, expected) after
  // each one; expected is -1 without a Content-Length. The result is ignored.
  typedef zarn_transfer_output::progress_function progress_callback_function;

  zarn_http_downloader();
  ~zarn_http_downloader();
  zarn_http_downloader(const zarn_http_downloader &) = delete;
  zarn_http_downloader &operator=(const zarn_http_downloader &) = delete;

  // Makes the downloader's own connection to the server (the default
  // connection settings) and looks its name up (or decides its proxy):
  // 1 when found. Until a lookup has succeeded, download refuses to connect.
  int set_connection(const char *host, int port, int use_tls);
  // One download over the connection set_connection made, opened for it
  // (within one wait of the idle limit, the TLS handshake included) and
  // closed after it. host is used only for the request's Host line ("host"
  // or "host:port").
  int download(const char *host, const char *path, const char *destination_file_name);
  int download(const char *host, const char *path);
  // A download over a per-server connection that the caller keeps (and that
  // must outlive the call), into destination_file_name (file mode) or, when
  // it is null, through the data callback: opened when it is not, left open
  // for the next request when the server keeps it alive. The Host field and,
  // through a proxy, the absolute request target and the proxy's credentials
  // come from the connection (for download as well). 1 on success; 0 with
  // failure() set.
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
  int disk_full() const { return output.disk_full(); }
  // One status line ("Download stopped: the server sent less than 1 KiB/s
  // for 30 s."); empty after a success.
  const char *failure_text() const { return failure_line.text(); }

  // ---- resuming and size limits (kept in the output, net/transfer_output.h) ----
  // What a download that asked to resume got from the server.
  enum range_outcome {
    range_not_asked = zarn_range_not_asked,
    range_appended = zarn_range_appended,
    range_restarted = zarn_range_restarted,
    range_refused = zarn_range_refused
  };
  void resume_from(int offset) { output.resume_from(offset); }
  void keep_partial_file(int keep) { output.keep_partial_file(keep); }
  void size_limit_is_maximum(int maximum) { output.size_limit_is_maximum(maximum); }
  int resume_result() const { return output.range_outcome(); }

  // Engine callbacks, installed by download with this downloader as user data.
  static int callback_connection_close(engine_type *engine, zarn_http_downloader *self);
  static int callback_message_received(engine_type *engine, zarn_http_downloader *self);
  static int callback_content_body_received(engine_type *engine, zarn_http_downloader *self);
  static int callback_content_data_received(engine_type *engine, zarn_http_downloader *self,
                                            const unsigned char *data, int count);
  static int callback_content_body_get_tx_data(engine_type *engine, zarn_http_downloader *self,
                                               unsigned char *buffer, int maximum);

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
  // Where the body goes: the destination file name, the open file, the
  // lengths of the current response, the resume options and their outcome.
  zarn_transfer_output output;

 private:
  // File mode into file_name; refused (reported) after a data callback was set.
  int set_destination(const char *file_name);
  // Refuses a download without a destination or data callback (reported).
  int destination_ready();
  // Clears the per-download state and the last failure.
  void begin_transfer();
  // The download over server with host_field as the Host line: opened when
  // it is not (with keep_alive, by the transfer's open deadline; without,
  // within one wait as well), one exchange, and with keep_alive one retry on
  // a new connection when the kept one turned out closed; without
  // keep_alive the connection is closed afterwards.
  int transfer(zarn_server_connection *server, const char *host_field, const char *path, int keep_alive);
  // One request and its response on `link`; with keep_alive the request
  // does not ask to close, and the connection is closed afterwards only when
  // the response said so or cannot be followed by another.
  int exchange(const char *host_field, const char *target, const char *extra_fields);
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
  // 0 after an output result that ends the download, with the failure set
  // for a file that could not be written.
  int output_accepts(int result);
  // The head of the current response, as the output judges it.
  static zarn_output_answer answer_of(engine_type *engine, zarn_content_range *range);

  zarn_server_connection *own_server;  // made by set_connection when its lookup succeeded, or null

  int response_status;              // the status of the last response, or 0
  zarn_tcp_socket *link;            // the socket of the current download
  zarn_server_connection *server;   // the connection of the current download
  int keep_alive;                   // the current download may leave its connection open
  int failure_code;
  Buffer failure_line;
  long long response_bytes;         // bytes received in the current exchange
  int unasked_response;             // a second response followed the first in this exchange
  // The rate and deadline rule of the current exchange.
  zarn_transfer_pace pace;
  int overtime_told;  // bounds.overtime was told 1 for this exchange

  int error_answer_read;   // an error answer was read to its end (the connection may stay)
  int body_complete;       // the engine delivered the whole body
  int headers_received;    // a response header block arrived
};

// Appends the Host field value for a server: the host, and ":port" unless
// the port is 80.
void zarn_http_host_field(Buffer *out, const char *host, int port);
