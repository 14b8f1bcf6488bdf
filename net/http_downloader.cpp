#include "net/http_downloader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/http_engine.h"
#include "net/name_lookup.h"
#include "net/server_connection.h"
#include "platform/debug_log.h"
#include "util/text_codec.h"

namespace {

const int block_size = 8192;
const int wait_limit_ms = 5000;
const size_t file_buffer_size = 256 * 1024;

void notify(const char *message, int category) { library_code_notify(message, category, report_from_downloader); }

// One wait (connect, handshake, write, read): at most wait_limit_ms, and no
// longer than the idle limit, so that a short idle limit is kept.
int single_wait_ms(int idle_limit_ms) {
  if (idle_limit_ms >= wait_limit_ms) return wait_limit_ms;
  return idle_limit_ms > 0 ? idle_limit_ms : 1;
}

// "1 KiB/s" or "700 bytes/s"; "30 s" or "1500 ms".
void append_rate(Buffer *out, int rate) {
  if (rate % 1024 == 0)
    buffer_append_format(out, "%d KiB/s", rate / 1024);
  else
    buffer_append_format(out, "%d bytes/s", rate);
}

void append_duration(Buffer *out, int ms) {
  if (ms % 1000 == 0)
    buffer_append_format(out, "%d s", ms / 1000);
  else
    buffer_append_format(out, "%d ms", ms);
}

}  // namespace

void zarn_http_host_field(Buffer *out, const char *host, int port) {
  out->append(host);
  if (port != 80) buffer_append_format(out, ":%d", port);
}

zarn_http_downloader::zarn_http_downloader()
    : use_tls(0),
      port(0),
      output_file(nullptr),
      expected_length(-1),
      received_length(0),
      data_callback(nullptr),
      progress_callback(nullptr),
      user_data(nullptr),
      size_limit(-1),
      idle_limit_ms(30000),
      bounds(zarn_default_transfer_bounds()),
      address_resolved(0),
      options{0, 0, 0, range_not_asked},
      output_error_number(0),
      response_status(0),
      link(&connection),
      borrowed(nullptr),
      failure_code(failed_none),
      response_bytes(0),
      unasked_response(0),
      overtime_told(0),
      reading_error_body(0),
      error_body_bytes(0),
      error_answer_read(0),
      opened_output_file(0),
      body_complete(0),
      headers_received(0),
      file_buffer(nullptr) {
  memset(&server_address, 0, sizeof server_address);
  zarn_pace_start(&pace, 0);
}

zarn_http_downloader::~zarn_http_downloader() {
  close_output_file();
  free(file_buffer);
}

int zarn_http_downloader::set_connection(const char *host, int port_number, int tls) {
  if (!host) {
    notify("Error in zarn_http_downloader::set_connection(), NULL host name.", report_error);
    return 0;
  }
  port = port_number;
  use_tls = tls;
  if (tls) connection.set_peer_host_name(host);
  address_resolved = zarn_dns_blocking_lookup(host, &server_address);
  if (!address_resolved) {
    memset(&server_address, 0, sizeof server_address);
    Buffer text;
    text.append("Error in zarn_http_downloader::set_connection(), unable to look up host '");
    text.append(host);
    text.append("'.");
    notify(text.text(), report_protocol_alert);
  }
  return address_resolved;
}

int zarn_http_downloader::set_connection(const zarn_server_endpoint &server) {
  return set_connection(server.host, server.port, server.use_tls);
}

int zarn_http_downloader::get(const zarn_server_endpoint &server, const char *path, const char *file_name) {
  if (!set_connection(server)) return 0;
  Buffer host_field;
  zarn_server_endpoint_host_field(server, &host_field);
  return file_name ? download(host_field.text(), path, file_name) : download(host_field.text(), path);
}

int zarn_http_downloader::download(const char *host, const char *path, const char *file_name) {
  if (!host) {
    notify("Error in zarn_http_downloader::download(), NULL host.", report_error);
    return 0;
  }
  if (!path) {
    notify("Error in zarn_http_downloader::download(), NULL path.", report_error);
    return 0;
  }
  if (!file_name) {
    notify("Error in zarn_http_downloader::download(), NULL destination file name.", report_error);
    return 0;
  }
  return set_destination(file_name) && download(host, path);
}

int zarn_http_downloader::set_destination(const char *file_name) {
  if (data_callback) {
    notify(
        "Error in zarn_http_downloader::download(), attempt to do file based download after setting data callback.",
        report_error);
    return 0;
  }
  destination_file_name.reset();
  destination_file_name.append(file_name);
  return 1;
}

int zarn_http_downloader::get(zarn_server_connection *server, const char *path, const char *file_name) {
  if (!server || !path) {
    notify("Error in zarn_http_downloader::get(), NULL connection or path.", report_error);
    return 0;
  }
  if ((file_name && !set_destination(file_name)) || !destination_ready()) return 0;
  Buffer host_field;
  zarn_server_endpoint_host_field(server->server(), &host_field);
  borrowed = server;
  link = &server->socket();
  int result = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int reused = server->is_open();
    begin_transfer();
    // Every step of opening gets only what is left of the transfer's time:
    // an installed game that is waiting bounds them as the deadline does.
    if (!server->open(zarn_transfer_open_deadline(bounds))) {
      const int reason = server->failure();
      set_failure(reason == zarn_server_connection::failure_deadline ? failed_deadline
                  : reason >= zarn_server_connection::failure_proxy_setting ? failed_proxy
                                                                            : failed_connect,
                  server->failure_text());
      notify("Error in zarn_http_downloader::download(), connect failed.", report_protocol_alert);
      break;
    }
    // The target's form depends on the proxy, decided by the first open.
    Buffer target;
    server->request_target(path, &target);
    result = exchange(host_field.text(), target.text(), 1, server->extra_request_fields());
    // An error answer read to its end leaves the connection as a 200 does.
    if (!result && !error_answer_read) server->close();
    // A kept-alive connection that the server had closed (or reset) before
    // answering: the request never reached it, so it is sent again on a new
    // connection, once.
    const int retry = !result && reused && response_bytes == 0 && failure_code == failed_transfer;
    if (!retry) break;
    notify("Warning in zarn_http_downloader::download(), the kept-alive connection was closed; opening a new one.",
           report_note);
  }
  borrowed = nullptr;
  link = &connection;
  return finish(result);
}

int zarn_http_downloader::destination_ready() {
  if (destination_file_name.length() > 0 || data_callback) return 1;
  notify("Error in zarn_http_downloader::download(), NULL destination file name and NULL download data callback.",
         report_error);
  return 0;
}

void zarn_http_downloader::begin_transfer() {
  output_file = nullptr;
  opened_output_file = 0;
  output_error_number = 0;
  response_status = 0;
  body_complete = 0;
  headers_received = 0;
  reading_error_body = 0;
  error_body_bytes = 0;
  error_answer_read = 0;
  expected_length = -1;
  received_length = 0;
  response_bytes = 0;
  options.outcome = range_not_asked;
  failure_code = failed_none;
  failure_line.reset();
}

void zarn_http_downloader::set_failure(int code, const char *text) {
  if (failure_code != failed_none) return;  // the first cause is the one to tell
  failure_code = code;
  failure_line.reset();
  failure_line.append(text);
}

int zarn_http_downloader::download(const char *host, const char *path) {
  if (!destination_ready()) return 0;
  if (!address_resolved) {
    notify("Error in zarn_http_downloader::download(), no server address (the host was not looked up).", report_error);
    return 0;
  }
  if (use_tls)
    connection.enable_ssl();
  else
    connection.disable_ssl();
  begin_transfer();
  link = &connection;

  // The TLS handshake gets the same bound as the TCP connect: a server that
  // accepts and never answers fails like one that refuses.
  int connect_wait = single_wait_ms(idle_limit_ms);
  const long long open_deadline = zarn_transfer_open_deadline(bounds);
  if (open_deadline > 0 && open_deadline - zarn_monotonic_ms() < connect_wait)
    connect_wait = static_cast<int>(open_deadline - zarn_monotonic_ms());
  if (connect_wait <= 0 || connection.blocking_connect(&server_address, port, connect_wait) <= 0) {
    notify("Error in zarn_http_downloader::download(), connect failed.", report_protocol_alert);
    connection.disconnect_close();  // a failed handshake leaves it open
    if (connect_wait <= 0)
      set_failure(failed_deadline, "Download stopped: the time for this step ran out.");
    else
      set_failure(failed_connect, "The server could not be reached.");
    return 0;
  }
  int result = exchange(host, path, 0, nullptr);
  // A connection left open by a failure would make the next download's
  // connect fail.
  connection.disconnect_close();
  return finish(result);
}

int zarn_http_downloader::exchange(const char *host_field, const char *target, int keep_alive,
                                   const char *extra_fields) {
  unasked_response = 0;
  overtime_told = 0;
  engine_type engine;
  engine.set_callbacks(this, callback_connection_close, callback_message_received, callback_content_body_received,
                       callback_content_data_received, callback_content_body_get_tx_data);
  engine.set_want_close(keep_alive ? 0 : 1);
  engine.set_extra_request_fields(extra_fields);
  if (!data_callback) engine.set_request_range_start(options.resume_offset);
  if (!engine.start_http_GET(host_field, target)) {
    notify("Error in zarn_http_downloader::download(), unable to start HTTP GET?", report_warning);
    set_failure(failed_transfer, "The request could not be built.");
    return 0;
  }
  int result = send_request(&engine) && receive_response(&engine);
  if (overtime_told && bounds.overtime) bounds.overtime(bounds.hook_context, 0);
  overtime_told = 0;
  // An error answer read to its end fails the download but, like a 200,
  // may leave the connection for the next request.
  error_answer_read = result && reading_error_body && body_complete;
  if (reading_error_body) result = 0;
  if (!result && !error_answer_read) {
    // The caller closes the connection after any failure, so a response
    // framed two ways never leaves bytes for the next request to read.
    set_failure(failed_transfer, engine.framing_refused()
                                     ? "The download failed: the server's answer was framed ambiguously."
                                     : "The download failed: the server's answer was cut or broken.");
    return 0;
  }
  if (keep_alive && (engine.state().close_after_receiving || engine.state().failed || engine.state().in_header ||
                     engine.state().line.length() > 0 || unasked_response || engine.state().interim_responses > 0)) {
    // Asked to close, or bytes past the response (an interim response after
    // it included, which the engine drops unseen): nothing more can follow.
    link->disconnect_close();
    error_answer_read = 0;
  }
  return result;
}

int zarn_http_downloader::finish(int result) {
  if (result && !close_output_file()) {
    notify("Warning in zarn_http_downloader::download(), unable to write all data to disk.", report_warning);
    set_failure(failed_transfer, write_failure_text());
    result = 0;
  }
  if (!result) discard_output_file();
  return result;
}

int zarn_http_downloader::wait_ms() const {
  return zarn_pace_wait_ms(bounds, zarn_monotonic_ms(), single_wait_ms(idle_limit_ms));
}

long long zarn_http_downloader::body_remaining() const {
  if (!headers_received) return -1;
  if (expected_length >= 0) return expected_length - received_length;
  const int limit = body_limit();
  return limit >= 0 ? limit - received_length : -1;
}

int zarn_http_downloader::out_of_bounds(long long now) {
  if (bounds.cancelled && bounds.cancelled(bounds.hook_context)) {
    notify("Warning in zarn_http_downloader::download(), the transfer was cancelled.", report_note);
    set_failure(failed_cancelled, "Download stopped: the installed game was started instead.");
    return 1;
  }
  const int verdict = zarn_pace_check(&pace, bounds, now, response_bytes, body_remaining());
  if (verdict == zarn_pace_go_on) {
    if (!overtime_told && zarn_pace_past_slow_deadline(bounds, now)) {
      overtime_told = 1;
      if (bounds.overtime) bounds.overtime(bounds.hook_context, 1);
    }
    return 0;
  }
  Buffer text;
  if (verdict == zarn_pace_deadline) {
    set_failure(failed_deadline, "Download stopped: the time for this step ran out.");
    return 1;
  }
  if (verdict == zarn_pace_slow_while_waited) {
    text.append("Download stopped: the server sent less than ");
    append_rate(&text, bounds.minimum_rate);
    text.append(", and the installed game is waiting.");
    notify("Error in zarn_http_downloader::download(), below the minimum rate when the time for it ran out.",
           report_warning);
  } else if (verdict == zarn_pace_too_long_while_waited) {
    text.append("Download stopped: at the server's speed it would take more than ");
    append_duration(&text, bounds.overtime_ms);
    text.append(" more, and the installed game is waiting.");
    notify("Error in zarn_http_downloader::download(), too slow to end in time when the time for it ran out.",
           report_warning);
  } else {
    text.append("Download stopped: the server sent less than ");
    append_rate(&text, bounds.minimum_rate);
    text.append(" for ");
    append_duration(&text, bounds.rate_window_ms);
    text.append(".");
    Buffer report;
    buffer_append_format(&report, "Error in zarn_http_downloader::download(), %s", text.text() + strlen("Download stopped: "));
    notify(report.text(), report_warning);
  }
  set_failure(failed_too_slow, text.text());
  return 1;
}

int zarn_http_downloader::fail_idle(const char *report_words, const char *status_words) {
  Buffer message;
  buffer_append_format(&message, "Error in zarn_http_downloader::download(), %s for %d ms.", report_words,
                       idle_limit_ms);
  notify(message.text(), report_warning);
  Buffer text;
  buffer_append_format(&text, "Download stopped: the server %s for ", status_words);
  append_duration(&text, idle_limit_ms);
  text.append(".");
  set_failure(failed_idle, text.text());
  return 0;
}

int zarn_http_downloader::send_request(engine_type *engine) {
  unsigned char block[block_size];
  while (link->get_connection_status() & zarn_tcp_socket::state_connected) {
    int count = engine->get_tx_data_block(block, block_size);
    if (count <= 0) break;
    int written = 0;
    long long idle_since = zarn_monotonic_ms();
    while (written < count) {
      int n = link->blocking_write(block + written, count - written, wait_ms());
      if (n < 0) {
        notify("Error in zarn_http_downloader::download(), blocking write failed.", report_warning);
        return 0;
      }
      if (n == 0) {
        long long now = zarn_monotonic_ms();
        if (bounds.deadline_ms > 0 && now >= bounds.deadline_ms) {
          set_failure(failed_deadline, "Download stopped: the time for this step ran out.");
          return 0;
        }
        if (now - idle_since >= idle_limit_ms) return fail_idle("request could not be written", "took no request");
        continue;
      }
      written += n;
      idle_since = zarn_monotonic_ms();
    }
  }
  return 1;
}

int zarn_http_downloader::receive_response(engine_type *engine) {
  unsigned char block[block_size];
  long long idle_since = zarn_monotonic_ms();
  zarn_pace_start(&pace, idle_since);  // the rate window starts with the request
  while (link->get_connection_status() != zarn_tcp_socket::state_unconnected) {
    // Data usually waits already: read at once and wait only when there is none.
    int n = link->nonblocking_read(block, block_size);
    if (n == 0) n = link->blocking_read(block, block_size, wait_ms());
    const long long now = zarn_monotonic_ms();
    if (n > 0) response_bytes += n;
    if (n >= 0 && out_of_bounds(now)) return 0;
    if (n == 0) {
      if (now - idle_since >= idle_limit_ms) return fail_idle("nothing received", "sent nothing");
      continue;
    }
    if (n < 0) {
      if (link->last_read_error == 0) {
        // The server closed cleanly. That ends a body without a declared
        // length; anything else still missing makes the response incomplete.
        bool close_delimited = headers_received && engine->state().in_body && !engine->state().incoming_chunked &&
                               engine->state().content_length < 0;
        if (body_complete || close_delimited) return 1;
        notify("Error in zarn_http_downloader::download(), connection closed before the response was complete.",
               report_warning);
        return 0;
      }
      bool lengths_equal = received_length == expected_length;
      if (data_callback) {
        notify(lengths_equal
                   ? "Error in zarn_http_downloader::download(), blocking read failed but all data received."
                   : "Error in zarn_http_downloader::download(), blocking read failed, not all bytes read.",
               report_warning);
      } else if (lengths_equal) {
        notify("Error in zarn_http_downloader::download(), blocking read failed but file seems ok.  Keeping file.",
               report_warning);
        close_output_file();
        opened_output_file = 0;
      } else {
        notify(
            "Error in zarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file.",
            report_warning);
      }
      return 0;
    }
    idle_since = now;
    int processed = engine->process_rx_data_block(block, n);
    if (processed == -1) {
      notify("Error in zarn_http_downloader::download(), http data fetch failed.", report_warning);
      return 0;
    }
    if (processed == 0 || body_complete) return 1;
  }
  return 1;
}

const char *zarn_http_downloader::write_failure_text() const {
  return disk_full() ? "The download failed: the disk is full." : "The download failed: the file could not be written.";
}

int zarn_http_downloader::close_output_file() {
  if (!output_file) return 1;
  int ok = fclose(output_file) == 0;
  if (!ok) output_error_number = errno;
  output_file = nullptr;
  return ok;
}

void zarn_http_downloader::resume_from(int offset) { options.resume_offset = offset > 0 ? offset : 0; }

void zarn_http_downloader::keep_partial_file(int keep) { options.keep_partial = keep; }

void zarn_http_downloader::size_limit_is_maximum(int maximum) { options.limit_is_maximum = maximum; }

int zarn_http_downloader::body_limit() const {
  if (size_limit < 0) return -1;
  return options.outcome == range_appended ? size_limit - options.resume_offset : size_limit;
}

void zarn_http_downloader::discard_output_file() {
  close_output_file();
  if (opened_output_file && !options.keep_partial) unlink(destination_file_name.text());
  opened_output_file = 0;
}

int zarn_http_downloader::callback_connection_close(engine_type *, zarn_http_downloader *self) {
  self->link->disconnect_close();
  return 1;
}

int zarn_http_downloader::callback_message_received(engine_type *engine, zarn_http_downloader *self) {
  if (self->destination_file_name.length() == 0 && !self->data_callback) {
    notify(
        "Error in zarn_http_downloader::callback_message_received(), NULL destination file name and NULL download "
        "data callback.",
        report_error);
    return 0;
  }
  if (self->body_complete) {
    // A second response in one exchange, which asked for one: it is not
    // read, and the connection ends with this exchange.
    self->unasked_response = 1;
    engine->discard_further_input();
    return 1;
  }
  self->received_length = 0;
  self->expected_length = engine->state().content_length;
  self->headers_received = 1;
  const int status = engine->state().status_code;
  self->response_status = status;
  if (status == 407 && self->borrowed && self->borrowed->asks_proxy_in_plain()) {
    self->borrowed->note_proxy_answer(status);
    self->set_failure(failed_proxy, self->borrowed->failure_text());
    notify("Warning in zarn_http_downloader::callback_message_received(), the proxy refused the request.", report_warning);
    return 0;
  }
  if (status != 200 && status != 206) {
    Buffer text;
    buffer_append_format(&text, "The server answered %d", status);
    if (const char *reason = zarn_http_standard_reason(status)) {
      text.append(" ");
      text.append(reason);
    }
    text.append(".");
    self->set_failure(failed_status, text.text());
    // On a kept connection, a short framed body is read to its end rather
    // than closing the connection (and paying a new handshake for the next
    // request).
    const int framed = engine->state().incoming_chunked || engine->state().content_length >= 0;
    if (self->borrowed && framed && engine->state().content_length <= error_body_limit) {
      self->reading_error_body = 1;
      return 1;
    }
  }
  if (self->data_callback) {
    if (engine->state().status_code == 200 && self->length_acceptable()) return 1;
    if (engine->state().status_code != 200)
      notify("Warning in zarn_http_downloader::callback_message_received(), download failed in callback mode.", report_warning);
    return 0;
  }
  if (self->options.resume_offset > 0)
    self->options.outcome = status == 206 ? range_appended : status == 200 ? range_restarted : range_refused;
  Buffer message;
  if (self->options.outcome == range_appended) {
    if (!self->content_range_acceptable(engine)) return 0;
  } else if (status != 200) {
    message.append("Warning in zarn_http_downloader::callback_message_received(), download failed for file '");
    message.append(self->destination_file_name.text());
    message.append("'.  Aborting download.");
    notify(message.text(), report_warning);
    return 0;
  }
  if (!self->length_acceptable()) return 0;
  if (self->open_output_file(self->options.outcome == range_appended)) return 1;
  message.append("Warning in zarn_http_downloader::callback_message_received(), unable to open output file '");
  message.append(self->destination_file_name.text());
  message.append("'.  Aborting download.");
  notify(message.text(), report_warning);
  return 0;
}

int zarn_http_downloader::content_range_acceptable(engine_type *engine) {
  zarn_content_range range;
  long long offset = options.resume_offset;
  bool ok = engine->received_content_range(&range) && range.first == offset &&
            (size_limit < 0 ? range.last == range.total - 1
                            : range.total == size_limit && range.last == size_limit - 1) &&
            (engine->state().content_length < 0 || engine->state().content_length == range.last - range.first + 1);
  if (ok) return 1;
  options.outcome = range_refused;
  notify("Warning in zarn_http_downloader::callback_message_received(), partial content does not continue the "
         "file.  Aborting download.",
         report_warning);
  return 0;
}

int zarn_http_downloader::open_output_file(int append) {
  output_file = fopen(destination_file_name.text(), append ? "ab" : "wb");
  if (!output_file) return 0;
  // Appending is only right when the file holds exactly the bytes before the range.
  if (append && (fseek(output_file, 0, SEEK_END) != 0 || ftell(output_file) != options.resume_offset)) {
    close_output_file();
    options.outcome = range_refused;
    return 0;
  }
  opened_output_file = 1;
  // Fewer, larger writes than the 8 KiB blocks the connection delivers
  // (glibc ignores the size unless it is given the buffer as well).
  if (!file_buffer) file_buffer = static_cast<char *>(malloc(file_buffer_size));
  if (file_buffer) setvbuf(output_file, file_buffer, _IOFBF, file_buffer_size);
  return 1;
}

int zarn_http_downloader::length_acceptable() {
  int limit = body_limit();
  if (limit < 0 || expected_length < 0) return 1;
  if (options.limit_is_maximum ? expected_length <= limit : expected_length == limit) return 1;
  char message[256];
  snprintf(message, sizeof message,
           "Warning in zarn_http_downloader::callback_message_received(), content length %d differs from the "
           "expected %d.  Aborting download.",
           expected_length, limit);
  notify(message, report_warning);
  return 0;
}

int zarn_http_downloader::callback_content_data_received(engine_type *, zarn_http_downloader *self,
                                                         const unsigned char *data, int count) {
  if (count <= 0) return 0;
  if (self->reading_error_body) {
    self->error_body_bytes += count;
    return self->error_body_bytes <= error_body_limit;
  }
  int limit = self->body_limit();
  if (limit >= 0 && count > limit - self->received_length) {
    notify(
        "Warning in zarn_http_downloader::callback_content_data_received(), more data than expected.  Aborting "
        "download.",
        report_warning);
    return 0;
  }
  // A resumed body continues the count from the bytes already kept.
  int kept = self->options.outcome == range_appended ? self->options.resume_offset : 0;
  int expected = self->expected_length < 0 ? -1 : kept + self->expected_length;
  if (self->received_length == 0 && self->progress_callback) self->progress_callback(self->user_data, kept, expected);
  int result;
  if (self->data_callback) {
    result = self->data_callback(self->user_data, data, count);
  } else if (self->output_file) {
    if (fwrite(data, 1, static_cast<size_t>(count), self->output_file) != static_cast<size_t>(count)) {
      self->output_error_number = errno;
      notify(
          "Warning in zarn_http_downloader::callback_content_data_received(), unable to write all data to disk.  "
          "Bailing.",
          report_warning);
      self->set_failure(failed_transfer, self->write_failure_text());
      return 0;
    }
    result = 1;
  } else {
    notify(
        "Warning in zarn_http_downloader::callback_content_data_received(), attempt to download data via callback, "
        "only no callback set.",
        report_warning);
    return 0;
  }
  self->received_length += count;
  if (self->progress_callback) self->progress_callback(self->user_data, kept + self->received_length, expected);
  return result;
}

int zarn_http_downloader::callback_content_body_received(engine_type *, zarn_http_downloader *self) {
  self->body_complete = 1;
  if (self->close_output_file()) return 1;
  notify("Warning in zarn_http_downloader::callback_content_body_received(), unable to write all data to disk.",
         report_warning);
  self->set_failure(failed_transfer, self->write_failure_text());
  return 0;
}

int zarn_http_downloader::callback_content_body_get_tx_data(engine_type *, zarn_http_downloader *, unsigned char *,
                                                            int) {
  notify("Error in zarn_http_downloader::callback_content_body_get_tx_data(), this callback should never be invoked.",
         report_error);
  return -1;
}
