#include "net/http_downloader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/http_engine.h"
#include "net/name_lookup.h"
#include "platform/debug_log.h"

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
      address_resolved(0),
      options{0, 0, 0, range_not_asked},
      opened_output_file(0),
      body_complete(0),
      headers_received(0),
      file_buffer(nullptr) {
  memset(&server_address, 0, sizeof server_address);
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
  if (data_callback) {
    notify(
        "Error in zarn_http_downloader::download(), attempt to do file based download after setting data callback.",
        report_error);
    return 0;
  }
  destination_file_name.reset();
  destination_file_name.append(file_name);
  return download(host, path);
}

int zarn_http_downloader::download(const char *host, const char *path) {
  if (destination_file_name.length() == 0 && !data_callback) {
    notify(
        "Error in zarn_http_downloader::download(), NULL destination file name and NULL download data callback.",
        report_error);
    return 0;
  }
  if (!address_resolved) {
    notify("Error in zarn_http_downloader::download(), no server address (the host was not looked up).", report_error);
    return 0;
  }
  if (use_tls)
    connection.enable_ssl();
  else
    connection.disable_ssl();
  output_file = nullptr;
  opened_output_file = 0;
  body_complete = 0;
  headers_received = 0;
  expected_length = -1;
  received_length = 0;
  options.outcome = range_not_asked;

  // The TLS handshake gets the same bound as the TCP connect: a server that
  // accepts and never answers fails like one that refuses.
  if (connection.blocking_connect(&server_address, port, single_wait_ms(idle_limit_ms)) <= 0) {
    notify("Error in zarn_http_downloader::download(), connect failed.", report_protocol_alert);
    connection.disconnect_close();  // a failed handshake leaves it open
    return 0;
  }
  int result;
  {
    engine_type engine;
    engine.set_callbacks(this, callback_connection_close, callback_message_received, callback_content_body_received,
                         callback_content_data_received, callback_content_body_get_tx_data);
    engine.want_close = 1;
    if (!data_callback) engine.set_request_range_start(options.resume_offset);
    if (!engine.start_http_GET(host, path)) {
      notify("Error in zarn_http_downloader::download(), unable to start HTTP GET?", report_warning);
      result = 0;
    } else {
      result = send_request(&engine) && receive_response(&engine);
    }
  }
  // A connection left open by a failure would make the next download's
  // connect fail.
  connection.disconnect_close();
  if (result && !close_output_file()) {
    notify("Warning in zarn_http_downloader::download(), unable to write all data to disk.", report_warning);
    result = 0;
  }
  if (!result) discard_output_file();
  return result;
}

int zarn_http_downloader::send_request(engine_type *engine) {
  const int wait_ms = single_wait_ms(idle_limit_ms);
  unsigned char block[block_size];
  while (connection.get_connection_status() & zarn_tcp_socket::state_connected) {
    int count = engine->get_tx_data_block(block, block_size);
    if (count <= 0) break;
    int written = 0;
    long long idle_since = zarn_monotonic_ms();
    while (written < count) {
      int n = connection.blocking_write(block + written, count - written, wait_ms);
      if (n < 0) {
        notify("Error in zarn_http_downloader::download(), blocking write failed.", report_warning);
        return 0;
      }
      if (n == 0) {
        if (zarn_monotonic_ms() - idle_since >= idle_limit_ms) {
          char message[256];
          snprintf(message, sizeof message,
                   "Error in zarn_http_downloader::download(), request could not be written for %d ms.",
                   idle_limit_ms);
          notify(message, report_warning);
          return 0;
        }
        continue;
      }
      written += n;
      idle_since = zarn_monotonic_ms();
    }
  }
  return 1;
}

int zarn_http_downloader::receive_response(engine_type *engine) {
  const int wait_ms = single_wait_ms(idle_limit_ms);
  unsigned char block[block_size];
  long long idle_since = zarn_monotonic_ms();
  while (connection.get_connection_status() != zarn_tcp_socket::state_unconnected) {
    // Data usually waits already: read at once and wait only when there is none.
    int n = connection.nonblocking_read(block, block_size);
    if (n == 0) n = connection.blocking_read(block, block_size, wait_ms);
    if (n == 0) {
      if (zarn_monotonic_ms() - idle_since >= idle_limit_ms) {
        char message[256];
        snprintf(message, sizeof message, "Error in zarn_http_downloader::download(), nothing received for %d ms.",
                 idle_limit_ms);
        notify(message, report_warning);
        return 0;
      }
      continue;
    }
    if (n < 0) {
      if (connection.last_read_error == 0) {
        // The server closed cleanly. That ends a body without a declared
        // length; anything else still missing makes the response incomplete.
        bool close_delimited = headers_received && engine->in_body && !engine->incoming_chunked &&
                               engine->content_length < 0;
        if (body_complete || close_delimited) return 1;
        notify("Error in zarn_http_downloader::download(), connection closed before the response was complete.",
               2);
        return 0;
      }
      bool lengths_equal = received_length == expected_length;
      if (data_callback) {
        notify(lengths_equal
                   ? "Error in zarn_http_downloader::download(), blocking read failed but all data received."
                   : "Error in zarn_http_downloader::download(), blocking read failed, not all bytes read.",
               2);
      } else if (lengths_equal) {
        notify("Error in zarn_http_downloader::download(), blocking read failed but file seems ok.  Keeping file.",
               2);
        close_output_file();
        opened_output_file = 0;
      } else {
        notify(
            "Error in zarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file.",
            2);
      }
      return 0;
    }
    idle_since = zarn_monotonic_ms();
    int processed = engine->process_rx_data_block(block, n);
    if (processed == -1) {
      notify("Error in zarn_http_downloader::download(), http data fetch failed.", report_warning);
      return 0;
    }
    if (processed == 0) return 1;
  }
  return 1;
}

int zarn_http_downloader::close_output_file() {
  if (!output_file) return 1;
  int ok = fclose(output_file) == 0;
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
  self->connection.disconnect_close();
  return 1;
}

int zarn_http_downloader::callback_message_received(engine_type *engine, zarn_http_downloader *self) {
  if (self->destination_file_name.length() == 0 && !self->data_callback) {
    notify(
        "Error in zarn_http_downloader::callback_message_received(), NULL destination file name and NULL download "
        "data callback.",
        4);
    return 0;
  }
  self->received_length = 0;
  self->expected_length = engine->content_length;
  self->headers_received = 1;
  if (self->data_callback) {
    if (engine->status_code == 200 && self->length_acceptable()) return 1;
    if (engine->status_code != 200)
      notify("Warning in zarn_http_downloader::callback_message_received(), download failed in callback mode.", report_warning);
    return 0;
  }
  int status = engine->status_code;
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
            (engine->content_length < 0 || engine->content_length == range.last - range.first + 1);
  if (ok) return 1;
  options.outcome = range_refused;
  notify("Warning in zarn_http_downloader::callback_message_received(), partial content does not continue the "
         "file.  Aborting download.",
         2);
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
  int limit = self->body_limit();
  if (limit >= 0 && count > limit - self->received_length) {
    notify(
        "Warning in zarn_http_downloader::callback_content_data_received(), more data than expected.  Aborting "
        "download.",
        2);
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
      notify(
          "Warning in zarn_http_downloader::callback_content_data_received(), unable to write all data to disk.  "
          "Bailing.",
          2);
      return 0;
    }
    result = 1;
  } else {
    notify(
        "Warning in zarn_http_downloader::callback_content_data_received(), attempt to download data via callback, "
        "only no callback set.",
        2);
    return 0;
  }
  self->received_length += count;
  if (self->progress_callback) self->progress_callback(self->user_data, kept + self->received_length, expected);
  return result;
}

int zarn_http_downloader::callback_content_body_received(engine_type *, zarn_http_downloader *self) {
  self->body_complete = 1;
  if (self->close_output_file()) return 1;
  notify("Warning in zarn_http_downloader::callback_content_body_received(), unable to write all data to disk.", report_warning);
  return 0;
}

int zarn_http_downloader::callback_content_body_get_tx_data(engine_type *, zarn_http_downloader *, unsigned char *,
                                                            int) {
  notify("Error in zarn_http_downloader::callback_content_body_get_tx_data(), this callback should never be invoked.",
         4);
  return -1;
}
