// Fetch of the update server's compressed list of files: the body is inflated
// in memory as it arrives (gzip or zlib framing), split into lines and each
// line parsed into a kvu_file_manifest_entry at once. The list ends with its
// compressed stream: any byte after that fails the fetch. Nothing is written
// to disk. The object owns the entries of its list until it is destroyed.
#pragma once

#include <zlib.h>

#include <cstddef>

#include "net/server_endpoint.h"
#include "updater/update_job.h"
#include "util/buffer.h"

class kvu_file_manifest_entry;

struct zarn_fetch_attempt;

class http_fetch_remote_manifest_data {
 public:
  typedef int (*progress_callback_function)(void *user_data, int received, int total);

  // Inflated text beyond this many bytes makes the fetch fail like a corrupt body.
  enum { inflated_size_limit = 64 * 1024 * 1024 };

  http_fetch_remote_manifest_data();
  ~http_fetch_remote_manifest_data();
  http_fetch_remote_manifest_data(const http_fetch_remote_manifest_data &) = delete;
  http_fetch_remote_manifest_data &operator=(const http_fetch_remote_manifest_data &) = delete;

  // The number of records received, or -1 on failure. host is the name
  // looked up for the connection; the Host line carries ":port" too unless
  // the port is 80. A plan of that one server (updater/fetch_plan.h), with
  // this object's idle limit.
  int fetch(const char *host, int port, int use_tls, const char *path);
  // The same from the attempt's server (updater/fetch_plan.h): its kept
  // connection, the attempt's bounds and the plan's idle limit.
  int fetch(const zarn_fetch_attempt &attempt, const char *path);
  // Inflates and parses a whole compressed list already in memory (a list
  // whose signature was checked first, or one read from disk): the number of
  // records, or -1 like fetch, and also when the last line is not a record.
  // The progress callback is not called.
  int parse_compressed(const unsigned char *bytes, size_t length);
  // Deletes all records and initialises the inflate stream: 1 when zlib
  // accepted it.
  int reset();
  void zlib_decompress_finish();

  // Downloader callbacks; the user data is the fetch object.
  static int download_data_callback(void *user_data, const unsigned char *bytes, int length);
  static int download_progress_callback(void *user_data, int received, int total);
  // The line splitter: 1 to go on, 0 to abort.
  int download_data_callback_uncompressed(const unsigned char *bytes, int length);

  kvu_file_manifest_entry *first() const { return records; }
  int count() const { return record_count; }

  Buffer line;
  kvu_file_manifest_entry *records;
  kvu_file_manifest_entry **tail;
  int record_count;
  z_stream stream;
  void *progress_user_data;
  progress_callback_function progress_callback;

  // Idle limit of the one-server plan of fetch(host, ...) (milliseconds).
  int idle_limit_ms;
  // Why the server's certificate was refused in the last fetch, or empty.
  Buffer certificate_failure;
  // The status line for another failure of the last fetch that needs one (a
  // proxy, a stall, the time), or empty.
  Buffer failure_line;
  // What the player is told of the last fetch's failure (problem 0: none).
  zarn_transfer_problem problem;

 private:
  void delete_records();
  // Ends the stream after the last block: the record count, or -1 (records
  // deleted) when the transfer failed or the compressed data ended early.
  int finish(int transfer_ok);
  // Reports bytes after the end of the compressed stream; returns 0.
  int trailing_data();

  long long inflated_bytes;
  int stream_ended;
  int stream_open;
};
