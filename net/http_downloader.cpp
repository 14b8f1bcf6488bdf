#include "net/http_downloader.h"

#include <cstring>

#include "net/http_engine.h"
#include "net/server_connection.h"
#include "platform/debug_log.h"
#include "util/text_codec.h"

namespace {

const int block_size = 8192;
const int wait_limit_ms = 5000;

void notify(const char *message, int category) { library_code_notify(message, category, report_from_downloader); }

// One wait (connect, handshake, write, read): at most wait_limit_ms, and no
// longer than the idle limit, so that a short idle limit is kept.
int single_wait_ms(int idle_limit_ms) {
  if (idle_limit_ms >= wait_limit_ms) return wait_limit_ms;
  return idle_limit_ms > 0 ? idle_limit_ms : 1;
}

}  // namespace

// Only port 80 is left out: port 8080 gives "host:8080", and 443 is written too, with or without
// TLS.
void zarn_http_host_field(Buffer *out, const char *host, int port) {
  out->append(host);
  if (port != 80) buffer_append_format(out, ":%d", port);
}

zarn_http_downloader::zarn_http_downloader()
    : data_callback(nullptr),
      progress_callback(nullptr),
      user_data(nullptr),
      size_limit(-1),
      idle_limit_ms(30000),
      bounds(zarn_default_transfer_bounds()),
      own_server(nullptr),
      response_status(0),
      link(nullptr),
      server(nullptr),
      keep_alive(0),
      failure_code(failed_none),
      response_bytes(0),
      unasked_response(0),
      overtime_told(0),
      error_answer_read(0),
      body_complete(0),
      headers_received(0) {
  zarn_pace_start(&pace, 0);
}

zarn_http_downloader::~zarn_http_downloader() { delete own_server; }

int zarn_http_downloader::set_connection(const char *host, int port, int use_tls) {
  if (!host) {
    notify("Error in zarn_http_downloader::set_connection(), NULL host name.", report_error);
    return 0;
  }
  delete own_server;
  own_server = nullptr;
  zarn_server_endpoint endpoint;
  if (strlen(host) < sizeof endpoint.host) {
    strcpy(endpoint.host, host);
    endpoint.port = port;
    endpoint.use_tls = use_tls;
    own_server = new zarn_server_connection(endpoint, zarn_default_connection_settings());
    if (own_server->look_up(0)) return 1;
  }
  Buffer text;
  // With a proxy the name looked up is the proxy's, and a proxy setting
  // that cannot be used fails before any lookup: say which.
  if (own_server && own_server->failure() != zarn_server_connection::failure_lookup) {
    text.append("Error in zarn_http_downloader::set_connection(), no connection to host '");
    text.append(host);
    text.append("': ");
    text.append(own_server->failure_text());
  } else {
    text.append("Error in zarn_http_downloader::set_connection(), unable to look up host '");
    text.append(host);
    text.append("'.");
  }
  notify(text.text(), report_protocol_alert);
  delete own_server;
  own_server = nullptr;
  return 0;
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
  output.destination_file_name.reset();
  output.destination_file_name.append(file_name);
  return 1;
}

int zarn_http_downloader::get(zarn_server_connection *connection, const char *path, const char *file_name) {
  if (!connection || !path) {
    notify("Error in zarn_http_downloader::get(), NULL connection or path.", report_error);
    return 0;
  }
  if ((file_name && !set_destination(file_name)) || !destination_ready()) return 0;
  Buffer host_field;
  zarn_server_endpoint_host_field(connection->server(), &host_field);
  return transfer(connection, host_field.text(), path, 1);
}

int zarn_http_downloader::transfer(zarn_server_connection *connection, const char *host_field, const char *path,
                                   int keep) {
  server = connection;
  link = &connection->socket();
  keep_alive = keep;
  int result = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int reused = connection->is_open();
    begin_transfer();
    // Every step of opening gets only what is left of the transfer's time:
    // an installed game that is waiting bounds them as the deadline does.
    // A connection for one download gets one wait besides, the TLS
    // handshake included, so that a server that accepts and never answers
    // fails like one that refuses.
    const long long transfer_deadline = zarn_transfer_open_deadline(bounds);
    long long open_deadline = transfer_deadline;
    if (!keep_alive) {
      const long long wait_end = zarn_monotonic_ms() + single_wait_ms(idle_limit_ms);
      if (open_deadline <= 0 || wait_end < open_deadline) open_deadline = wait_end;
    }
    if (!connection->open(open_deadline)) {
      const int reason = connection->failure();
      const int out_of_time = reason == zarn_server_connection::failure_deadline && open_deadline == transfer_deadline;
      set_failure(out_of_time ? failed_deadline
                  : reason >= zarn_server_connection::failure_proxy_setting ? failed_proxy
                                                                            : failed_connect,
                  connection->failure_text());
      notify("Error in zarn_http_downloader::download(), connect failed.", report_protocol_alert);
      break;
    }
    // The target's form depends on the proxy, decided by the first open.
    Buffer target;
    connection->request_target(path, &target);
    result = exchange(host_field, target.text(), connection->extra_request_fields());
    // An error answer read to its end leaves the connection as a 200 does.
    if (!keep_alive || (!result && !error_answer_read)) connection->close();
    // A kept-alive connection that the server had closed (or reset) before
    // answering: the request never reached it, so it is sent again on a new
    // connection, once.
    const int retry = !result && reused && response_bytes == 0 && failure_code == failed_transfer;
    if (!retry) break;
    notify("Warning in zarn_http_downloader::download(), the kept-alive connection was closed; opening a new one.",
           report_note);
  }
  server = nullptr;
  link = nullptr;
  return finish(result);
}

int zarn_http_downloader::destination_ready() {
  if (output.destination_file_name.length() > 0 || data_callback) return 1;
  notify("Error in zarn_http_downloader::download(), NULL destination file name and NULL download data callback.",
         report_error);
  return 0;
}

void zarn_http_downloader::begin_transfer() {
  output.start(data_callback, progress_callback, user_data, size_limit);
  response_status = 0;
  body_complete = 0;
  headers_received = 0;
  error_answer_read = 0;
  response_bytes = 0;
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
  if (!own_server) {
    notify("Error in zarn_http_downloader::download(), no server address (the host was not looked up).", report_error);
    return 0;
  }
  return transfer(own_server, host, path, 0);
}

int zarn_http_downloader::exchange(const char *host_field, const char *target, const char *extra_fields) {
  unasked_response = 0;
  overtime_told = 0;
  engine_type engine;
  engine.set_callbacks(this, callback_connection_close, callback_message_received, callback_content_body_received,
                       callback_content_data_received, callback_content_body_get_tx_data);
  engine.set_want_close(keep_alive ? 0 : 1);
  engine.set_extra_request_fields(extra_fields);
  engine.set_request_range_start(output.range_start());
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
  error_answer_read = result && output.discarding() && body_complete;
  if (output.discarding()) result = 0;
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

int zarn_http_downloader::finish(int result) { return output_accepts(output.finish(result)) && result; }

int zarn_http_downloader::output_accepts(int result) {
  if (result == zarn_output_ok || result == zarn_output_discarding) return 1;
  if (result == zarn_output_disk_full)
    set_failure(failed_transfer, "The download failed: the disk is full.");
  else if (result == zarn_output_write_failed)
    set_failure(failed_transfer, "The download failed: the file could not be written.");
  return 0;
}

int zarn_http_downloader::wait_ms() const {
  return zarn_pace_wait_ms(bounds, zarn_monotonic_ms(), single_wait_ms(idle_limit_ms));
}

long long zarn_http_downloader::body_remaining() const {
  return headers_received ? output.remaining() : -1;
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
  zarn_pace_stop_line(&text, verdict, bounds);
  if (verdict == zarn_pace_deadline) {
    set_failure(failed_deadline, text.text());
    return 1;
  }
  if (verdict == zarn_pace_slow_while_waited) {
    notify("Error in zarn_http_downloader::download(), below the minimum rate when the time for it ran out.",
           report_warning);
  } else if (verdict == zarn_pace_too_long_while_waited) {
    notify("Error in zarn_http_downloader::download(), too slow to end in time when the time for it ran out.",
           report_warning);
  } else {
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
  zarn_pace_append_duration(&text, idle_limit_ms);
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
      output.read_failed();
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

int zarn_http_downloader::callback_connection_close(engine_type *, zarn_http_downloader *self) {
  self->link->disconnect_close();
  return 1;
}

int zarn_http_downloader::callback_message_received(engine_type *engine, zarn_http_downloader *self) {
  if (self->body_complete) {
    // A second response in one exchange, which asked for one: it is not
    // read, and the connection ends with this exchange.
    self->unasked_response = 1;
    engine->discard_further_input();
    return 1;
  }
  self->headers_received = 1;
  const int status = engine->state().status_code;
  self->response_status = status;
  if (status == 407 && self->server && self->server->asks_proxy_in_plain()) {
    self->server->note_proxy_answer(status);
    self->set_failure(failed_proxy, self->server->failure_text());
    notify("Warning in zarn_http_downloader::callback_message_received(), the proxy refused the request.", report_warning);
    return 0;
  }
  if (status != 200 && status != 206) {
    Buffer text;
    buffer_append_format(&text, "The server answered %d", status);
    if (const char *reason = zarn_http_standard_reason(status)) buffer_append_format(&text, " %s", reason);
    text.append(".");
    self->set_failure(failed_status, text.text());
  }
  zarn_content_range range;
  // Only a kept connection is worth reading an error answer's body for.
  return self->output_accepts(self->output.begin(answer_of(engine, &range), self->keep_alive));
}

zarn_output_answer zarn_http_downloader::answer_of(engine_type *engine, zarn_content_range *range) {
  const int content_length = engine->state().content_length;
  const int framed = engine->state().incoming_chunked || content_length >= 0;
  const int has_range = engine->received_content_range(range);
  return {engine->state().status_code, content_length, framed, has_range ? range : nullptr};
}

int zarn_http_downloader::callback_content_data_received(engine_type *, zarn_http_downloader *self,
                                                         const unsigned char *data, int count) {
  return self->output_accepts(self->output.write(data, count));
}

int zarn_http_downloader::callback_content_body_received(engine_type *, zarn_http_downloader *self) {
  self->body_complete = 1;
  return self->output_accepts(self->output.end_of_body());
}

int zarn_http_downloader::callback_content_body_get_tx_data(engine_type *, zarn_http_downloader *, unsigned char *,
                                                            int) {
  notify("Error in zarn_http_downloader::callback_content_body_get_tx_data(), this callback should never be invoked.",
         report_error);
  return -1;
}
