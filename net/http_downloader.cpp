#include "net/http_downloader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "net/http_engine.h"
#include "net/name_lookup.h"
#include "platform/debug_log.h"

namespace {

const int source_downloader = 11;
const int block_size = 8192;
const int wait_limit_ms = 5000;
const size_t file_buffer_size = 256 * 1024;

void notify(const char *message, int category) { library_code_notify(message, category, source_downloader); }

long long monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
    notify("Error in zarn_http_downloader::set_connection(), NULL host name.", 4);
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
    notify(text.text(), 128);
  }
  return address_resolved;
}

int zarn_http_downloader::set_connection(const zarn_server_endpoint &server) {
  return set_connection(server.host, server.port, server.use_tls);
}

int zarn_http_downloader::download(const char *host, const char *path, const char *file_name) {
  if (!host) {
    notify("Error in zarn_http_downloader::download(), NULL host.", 4);
    return 0;
  }
  if (!path) {
    notify("Error in zarn_http_downloader::download(), NULL path.", 4);
    return 0;
  }
  if (!file_name) {
    notify("Error in zarn_http_downloader::download(), NULL destination file name.", 4);
    return 0;
  }
  if (data_callback) {
    notify(
        "Error in zarn_http_downloader::download(), attempt to do file based download after setting data callback.",
        4);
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
        4);
    return 0;
  }
  if (!address_resolved) {
    notify("Error in zarn_http_downloader::download(), no server address (the host was not looked up).", 4);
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

  if (connection.blocking_connect(&server_address, port, wait_limit_ms) <= 0) {
    notify("Error in zarn_http_downloader::download(), connect failed.", 128);
    return 0;
  }
  int result;
  {
    engine_type engine;
    engine.set_callbacks(this, callback_connection_close, callback_message_received, callback_content_body_received,
                         callback_content_data_received, callback_content_body_get_tx_data);
    engine.want_close = 1;
    if (!engine.start_http_GET(host, path)) {
      notify("Error in zarn_http_downloader::download(), unable to start HTTP GET?", 2);
      result = 0;
    } else {
      result = send_request(&engine) && receive_response(&engine);
    }
  }
  // A connection left open by a failure would make the next download's
  // connect fail.
  connection.disconnect_close();
  if (result && !close_output_file()) {
    notify("Warning in zarn_http_downloader::download(), unable to write all data to disk.", 2);
    result = 0;
  }
  if (!result) discard_output_file();
  return result;
}

int zarn_http_downloader::send_request(engine_type *engine) {
  int wait_ms = idle_limit_ms < wait_limit_ms ? (idle_limit_ms > 0 ? idle_limit_ms : 1) : wait_limit_ms;
  unsigned char block[block_size];
  while (connection.get_connection_status() & zarn_tcp_socket::state_connected) {
    int count = engine->get_tx_data_block(block, block_size);
    if (count <= 0) break;
    int written = 0;
    long long idle_since = monotonic_ms();
    while (written < count) {
      int n = connection.blocking_write(block + written, count - written, wait_ms);
      if (n < 0) {
        notify("Error in zarn_http_downloader::download(), blocking write failed.", 2);
        return 0;
      }
      if (n == 0) {
        if (monotonic_ms() - idle_since >= idle_limit_ms) {
          char message[256];
          snprintf(message, sizeof message,
                   "Error in zarn_http_downloader::download(), request could not be written for %d ms.",
                   idle_limit_ms);
          notify(message, 2);
          return 0;
        }
        continue;
      }
      written += n;
      idle_since = monotonic_ms();
    }
  }
  return 1;
}

int zarn_http_downloader::receive_response(engine_type *engine) {
  int wait_ms = idle_limit_ms < wait_limit_ms ? (idle_limit_ms > 0 ? idle_limit_ms : 1) : wait_limit_ms;
  unsigned char block[block_size];
  long long idle_since = monotonic_ms();
  while (connection.get_connection_status() != zarn_tcp_socket::state_unconnected) {
    // Data usually waits already: read at once and wait only when there is none.
    int n = connection.nonblocking_read(block, block_size);
    if (n == 0) n = connection.blocking_read(block, block_size, wait_ms);
    if (n == 0) {
      if (monotonic_ms() - idle_since >= idle_limit_ms) {
        char message[256];
        snprintf(message, sizeof message, "Error in zarn_http_downloader::download(), nothing received for %d ms.",
                 idle_limit_ms);
        notify(message, 2);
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
    idle_since = monotonic_ms();
    int processed = engine->process_rx_data_block(block, n);
    if (processed == -1) {
      notify("Error in zarn_http_downloader::download(), http data fetch failed.", 2);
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

void zarn_http_downloader::discard_output_file() {
  close_output_file();
  if (opened_output_file) unlink(destination_file_name.text());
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
      notify("Warning in zarn_http_downloader::callback_message_received(), download failed in callback mode.", 2);
    return 0;
  }
  Buffer message;
  if (engine->status_code != 200) {
    message.append("Warning in zarn_http_downloader::callback_message_received(), download failed for file '");
    message.append(self->destination_file_name.text());
    message.append("'.  Aborting download.");
    notify(message.text(), 2);
    return 0;
  }
  if (!self->length_acceptable()) return 0;
  self->output_file = fopen(self->destination_file_name.text(), "wb");
  if (self->output_file) {
    self->opened_output_file = 1;
    // Fewer, larger writes than the 8 KiB blocks the connection delivers
    // (glibc ignores the size unless it is given the buffer as well).
    if (!self->file_buffer) self->file_buffer = static_cast<char *>(malloc(file_buffer_size));
    if (self->file_buffer) setvbuf(self->output_file, self->file_buffer, _IOFBF, file_buffer_size);
    return 1;
  }
  message.append("Warning in zarn_http_downloader::callback_message_received(), unable to open output file '");
  message.append(self->destination_file_name.text());
  message.append("'.  Aborting download.");
  notify(message.text(), 2);
  return 0;
}

int zarn_http_downloader::length_acceptable() {
  if (size_limit < 0 || expected_length < 0 || expected_length == size_limit) return 1;
  char message[256];
  snprintf(message, sizeof message,
           "Warning in zarn_http_downloader::callback_message_received(), content length %d differs from the "
           "expected %d.  Aborting download.",
           expected_length, size_limit);
  notify(message, 2);
  return 0;
}

int zarn_http_downloader::callback_content_data_received(engine_type *, zarn_http_downloader *self,
                                                         const unsigned char *data, int count) {
  if (count <= 0) return 0;
  if (self->size_limit >= 0 && count > self->size_limit - self->received_length) {
    notify(
        "Warning in zarn_http_downloader::callback_content_data_received(), more data than expected.  Aborting "
        "download.",
        2);
    return 0;
  }
  if (self->received_length == 0 && self->progress_callback)
    self->progress_callback(self->user_data, 0, self->expected_length);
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
  if (self->progress_callback) self->progress_callback(self->user_data, self->received_length, self->expected_length);
  return result;
}

int zarn_http_downloader::callback_content_body_received(engine_type *, zarn_http_downloader *self) {
  self->body_complete = 1;
  if (self->close_output_file()) return 1;
  notify("Warning in zarn_http_downloader::callback_content_body_received(), unable to write all data to disk.", 2);
  return 0;
}

int zarn_http_downloader::callback_content_body_get_tx_data(engine_type *, zarn_http_downloader *, unsigned char *,
                                                            int) {
  notify("Error in zarn_http_downloader::callback_content_body_get_tx_data(), this callback should never be invoked.",
         4);
  return -1;
}
