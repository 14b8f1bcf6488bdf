#include "updater/remote_manifest.h"

#include <cstdio>
#include <cstring>

#include "net/http_downloader.h"
#include "platform/debug_log.h"
#include "updater/fetch_plan.h"
#include "updater/file_manifest.h"

// While the list is empty, tail holds the address of this object's own records field. stream_open
// at 0 lets the destructor run before any reset without ending a stream that was never set up.
http_fetch_remote_manifest_data::http_fetch_remote_manifest_data()
    : records(nullptr),
      tail(&records),
      record_count(0),
      progress_user_data(nullptr),
      progress_callback(nullptr),
      idle_limit_ms(30000),
      inflated_bytes(0),
      stream_ended(0),
      stream_open(0) {
  memset(&stream, 0, sizeof stream);
}

http_fetch_remote_manifest_data::~http_fetch_remote_manifest_data() {
  zlib_decompress_finish();
  delete_records();
  tail = nullptr;
}

void http_fetch_remote_manifest_data::delete_records() {
  while (records) {
    kvu_file_manifest_entry *next = records->next;
    delete records;
    records = next;
  }
  // tail may still point into a deleted record; without this the next append would write to freed
  // memory.
  tail = &records;
  record_count = 0;
}

int http_fetch_remote_manifest_data::reset() {
  delete_records();
  zlib_decompress_finish();
  // Text left by a transfer that stopped in mid-line would otherwise be joined to the first line
  // of the new one.
  line.reset();
  inflated_bytes = 0;
  stream_ended = 0;
  // inflateInit2_ reads the allocator fields, and null ones select zlib's own allocation.
  memset(&stream, 0, sizeof stream);
  // Window bits 47: a 32 KiB window and automatic gzip or zlib header detection.
  if (inflateInit2_(&stream, 47, "1.2.5", static_cast<int>(sizeof(z_stream))) != Z_OK) return 0;
  stream_open = 1;
  return 1;
}

void http_fetch_remote_manifest_data::zlib_decompress_finish() {
  if (!stream_open) return;
  inflateEnd(&stream);
  stream_open = 0;
}

int http_fetch_remote_manifest_data::fetch(const char *host, int port, int use_tls, const char *path) {
  zarn_server_endpoint server;
  if (!host || strlen(host) >= sizeof server.host) return -1;
  strcpy(server.host, host);
  server.port = port;
  server.use_tls = use_tls;
  zarn_one_server_plan plan(server, "", idle_limit_ms);
  return fetch(plan.list_attempt(), path);
}

int http_fetch_remote_manifest_data::fetch(const zarn_fetch_attempt &attempt, const char *path) {
  certificate_failure.reset();
  failure_line.reset();
  problem = {0, 0, ""};
  if (!reset()) return -1;

  int result;
  {
    zarn_http_downloader downloader;
    downloader.progress_callback = download_progress_callback;
    downloader.data_callback = download_data_callback;
    downloader.user_data = this;
    result = zarn_attempt_get(attempt, &downloader, path, nullptr, &certificate_failure, &failure_line, &problem);
  }
  // The certificate has a line of its own.
  if (certificate_failure.length() > 0) failure_line.reset();
  return finish(result == 1);
}

int http_fetch_remote_manifest_data::parse_compressed(const unsigned char *bytes, size_t length) {
  if (!reset()) return -1;
  int ok = 1;
  // Pieces of 1 MiB keep each length within the callback's int: 2.5 MiB goes in as 1, 1 and 0.5
  // MiB.
  const size_t piece = 1 << 20;
  for (size_t at = 0; ok && at < length; at += piece)
    ok = download_data_callback(this, bytes + at, static_cast<int>(length - at < piece ? length - at : piece));
  // The last line may lack its newline. Unlike a fetch, a last line that is
  // not a record fails the whole parse: a publisher rewriting the list must
  // not take it for an empty one.
  if (ok) {
    // If the text already ends in a newline, this gives the parser one empty line.
    const unsigned char newline = '\n';
    ok = download_data_callback_uncompressed(&newline, 1);
  }
  return finish(ok);
}

int http_fetch_remote_manifest_data::finish(int transfer_ok) {
  zlib_decompress_finish();
  // A body that ends before the compressed stream does (a connection closed
  // early without a Content-Length) would silently lose the records after it.
  if (transfer_ok && !stream_ended) {
    library_code_notify("Error in http_fetch_remote_manifest_data::fetch(), compressed data ended early.", report_warning,
                        report_from_update);
    transfer_ok = 0;
  }
  if (!transfer_ok) {
    delete_records();
    return -1;
  }
  return record_count;
}

int http_fetch_remote_manifest_data::download_data_callback(void *user_data, const unsigned char *bytes, int length) {
  http_fetch_remote_manifest_data *self = static_cast<http_fetch_remote_manifest_data *>(user_data);
  // The list ends where its compressed stream ends. Bytes after it fail the
  // fetch: they are not part of the list (a second gzip member would be lost
  // silently), and reading on would let a server feed the updater for ever.
  if (self->stream_ended) return self->trailing_data();
  z_stream &stream = self->stream;
  stream.next_in = const_cast<Bytef *>(bytes);
  stream.avail_in = static_cast<uInt>(length);
  for (;;) {
    unsigned char output[65536];
    stream.next_out = output;
    stream.avail_out = sizeof output;
    int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR) return 1;
    if (result != Z_OK && result != Z_STREAM_END) {
      library_code_notify(
          "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?", report_warning,
          report_from_update);
      return 0;
    }
    int produced = static_cast<int>(sizeof output - stream.avail_out);
    if (produced > 0) {
      self->inflated_bytes += produced;
      if (self->inflated_bytes > inflated_size_limit) {
        library_code_notify(
            "Error in http_fetch_remote_manifest_data::download_data_callback(), inflated data larger than "
            "64 MiB.",
            report_warning, report_from_update);
        return 0;
      }
      if (!self->download_data_callback_uncompressed(output, produced)) return 0;
    }
    if (result == Z_STREAM_END) {
      self->stream_ended = 1;
      return stream.avail_in > 0 ? self->trailing_data() : 1;
    }
  }
}

int http_fetch_remote_manifest_data::trailing_data() {
  library_code_notify(
      "Error in http_fetch_remote_manifest_data::download_data_callback(), data after the end of the compressed list.",
      report_warning, report_from_update);
  return 0;
}

int http_fetch_remote_manifest_data::download_data_callback_uncompressed(const unsigned char *bytes, int length) {
  const char *text = reinterpret_cast<const char *>(bytes);
  int at = 0;
  while (at < length) {
    const char *newline = static_cast<const char *>(memchr(text + at, '\n', static_cast<size_t>(length - at)));
    int end = newline ? static_cast<int>(newline - text) : length;
    // The line keeps at most 5999 characters; the rest of an over-long line is dropped.
    int room = Buffer::capacity - 1 - line.length();
    // With 5990 characters held and 20 more arriving, room is 9, so 9 are taken and 11 dropped.
    int take = end - at < room ? end - at : room;
    if (take > 0) {
      char piece[Buffer::capacity];
      memcpy(piece, text + at, static_cast<size_t>(take));
      piece[take] = 0;
      line.append(piece);
    }
    // The unfinished text stays in line until a later block brings its newline.
    if (!newline) break;
    at = end + 1;

    kvu_file_manifest_entry *entry = nullptr;
    int ok = parse_manifest_entry("downloaded data", line.text(), &entry);
    line.reset();
    if (!ok) {
      delete_records();
      return 0;
    }
    if (entry) {
      *tail = entry;
      // Pointing at the new record's next field appends without walking the list and keeps the
      // order of the lines.
      tail = &entry->next;
      ++record_count;
    }
  }
  return 1;
}

int http_fetch_remote_manifest_data::download_progress_callback(void *user_data, int received, int total) {
  http_fetch_remote_manifest_data *self = static_cast<http_fetch_remote_manifest_data *>(user_data);
  if (received == total) {
    // The last line may lack its newline.
    const unsigned char newline = '\n';
    self->download_data_callback_uncompressed(&newline, 1);
  }
  // The callback's answer goes back to the downloader unchanged; without a callback it is 0.
  if (self->progress_callback) return self->progress_callback(self->progress_user_data, received, total);
  return 0;
}
