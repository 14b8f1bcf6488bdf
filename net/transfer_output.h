// Where one download's response body goes, and every decision about it: a
// file (file mode) or the owner's data callback (callback mode). For each
// response the downloader hands in what the head said (zarn_output_answer);
// begin() judges it (the status, the declared length against the expected
// size, a resumed range's Content-Range against what was asked, the file's
// length against the resume offset) and opens the file, truncating it for a
// 200 or appending for an accepted 206. write() takes the body's bytes in
// order (size limit, progress, a full disk), end_of_body() and finish()
// close the file, or remove it when the download failed. An error answer on
// a connection that is to be kept is read and dropped instead (discarding),
// so that the connection can carry the next request.
//
// Nothing here touches a socket or the HTTP engine, so a test drives it with
// plain values. Its reports keep the names of the downloader's operations
// that call it (source 11), as the logs have always shown them.
//
// The object owns the open file and its stdio buffer; the callbacks' user
// data stays the owner's. One thread: the download's.
#pragma once

#include <cstdio>

#include "net/http_range.h"
#include "util/buffer.h"

enum zarn_output_result {
  zarn_output_ok = 1,
  zarn_output_discarding = 2,       // begin: an error answer whose body is read and dropped
  zarn_output_no_destination = 3,   // neither a file name nor a data callback
  zarn_output_refused_status = 4,   // the status does not carry the body that was asked for
  zarn_output_range_mismatch = 5,   // a 206 that does not continue the file from the resume offset
  zarn_output_length_mismatch = 6,  // the declared length contradicts the expected size
  zarn_output_open_failed = 7,      // the file could not be opened
  zarn_output_file_mismatch = 8,    // the file to append to does not hold exactly the resume offset
  zarn_output_too_long = 9,         // more body than the expected size (or than an error body may have)
  zarn_output_refused_by_owner = 10,  // the data callback returned 0
  zarn_output_disk_full = 11,       // no room on the disk or in the user's quota
  zarn_output_write_failed = 12,    // any other failed write or close of the file
  zarn_output_not_ready = 13        // bytes with no open file and no callback, or an empty piece
};
const char *zarn_output_result_text(int result);

// What a download that asked to resume got from the server.
enum zarn_range_outcome {
  zarn_range_not_asked = 0,  // no resume was asked for
  zarn_range_appended = 1,   // 206 with the matching Content-Range: the body was appended
  zarn_range_restarted = 2,  // 200: the whole body replaced the file
  zarn_range_refused = 3     // any other status, or a 206 whose range does not match
};

// The head of one response, as far as the output needs it.
struct zarn_output_answer {
  int status;
  int content_length;               // -1 when the answer has none
  int framed;                       // the body's end is known (a length or chunks)
  const zarn_content_range *range;  // its well-formed Content-Range, or null
};

class zarn_transfer_output {
 public:
  // Receives each piece of body; 0 stops the download.
  typedef int (*data_function)(void *user_data, const unsigned char *data, int count);
  // Told (kept, expected) before the first piece and (kept + received,
  // expected) after each one; expected is -1 without a Content-Length.
  typedef int (*progress_function)(void *user_data, int received, int expected);
  // The most an error answer's body may hold to be read and dropped.
  enum { error_body_limit = 64 * 1024 };

  zarn_transfer_output();
  ~zarn_transfer_output();
  zarn_transfer_output(const zarn_transfer_output &) = delete;
  zarn_transfer_output &operator=(const zarn_transfer_output &) = delete;

  // ---- options, kept from one download to the next ----
  // The next downloads ask for the body from offset on and append it to the
  // file, which must hold exactly offset bytes; 0 asks for the whole body.
  // With a size limit, a 206 must answer "bytes <offset>-<limit - 1>/<limit>".
  void resume_from(int offset);
  // 1: a failed or cut download leaves what it wrote; 0 (the default): the
  // file it created or truncated is removed.
  void keep_partial_file(int keep);
  // 1: the size limit is an upper bound for the body, not its exact size.
  void size_limit_is_maximum(int maximum);

  // ---- one download ----
  // Clears what the last download left and takes the owner's hooks: callback
  // mode when data is set, else file mode into destination_file_name.
  // size_limit: the body size expected, or -1 for any.
  void start(data_function data, progress_function progress, void *user_data, int size_limit);
  // The offset the request's Range field asks for (0: none).
  int range_start() const { return data ? 0 : resume_offset; }
  // The response head: zarn_output_ok (the body may come), zarn_output_discarding
  // when may_discard and the answer is an error with a short framed body,
  // else the reason it is refused (reported).
  int begin(const zarn_output_answer &answer, int may_discard);
  // One piece of body: zarn_output_ok or the reason to stop (reported).
  int write(const unsigned char *bytes, int count);
  // The engine delivered the whole body: the file is closed (flushed).
  int end_of_body();
  // The connection failed while reading: reports how much arrived, and keeps
  // a file whose declared length has arrived whole.
  void read_failed();
  // The end of the download: closes the file when it succeeded (a failed
  // close makes it fail), and on failure removes the file it created or
  // truncated unless asked to keep it. zarn_output_ok or the close's failure.
  int finish(int succeeded);

  // ---- what happened ----
  int discarding() const { return discard; }
  int range_outcome() const { return outcome; }
  // The last write or close failed for want of room.
  int disk_full() const;
  // The body bytes still to come once begun, or -1 when not known.
  long long remaining() const;

  Buffer destination_file_name;  // file mode's target; empty in callback mode
  FILE *output_file;             // open from an accepted head until the body ends
  int expected_length;           // the current response's Content-Length, or -1
  int received_length;           // body bytes of the current response taken so far

 private:
  int begin_callback(int status);
  int range_continues(const zarn_output_answer &answer);
  int length_acceptable();
  int open_file(int append);
  int write_file(const unsigned char *bytes, int count);
  // Closes the file (flushing it); 0 when the flush or close failed.
  int close_file();
  // zarn_output_disk_full or zarn_output_write_failed, from the last errno.
  int write_failure() const;
  // The limit for this response's body: the size limit less what is kept.
  int body_limit() const;

  data_function data;
  progress_function progress;
  void *user_data;
  int size_limit;
  int resume_offset;
  int keep_partial;
  int limit_is_maximum;
  int outcome;
  int discard;          // this response's body is being dropped
  int discarded_bytes;
  int opened;           // this download created or truncated the file
  int error_number;     // errno of the last failed write or close, or 0
  char *file_buffer;    // stdio buffer of the file (heap, owned)
};
