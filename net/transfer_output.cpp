/*
 * Takes the body of one HTTP answer and writes it to a file or hands it to a data callback,
 * holding it to a size limit and, for a resumed file, to the right starting point. start clears
 * the state of the previous transfer, begin judges status, range and length before a file is
 * opened, write takes each block, and end_of_body flushes and closes. finish comes last and
 * decides whether the file stays on disk. The range outcome chosen in begin steers all later
 * arithmetic, since an appended body carries just the rest of the file.
 */
#include "net/transfer_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/debug_log.h"

namespace {

const size_t file_buffer_size = 256 * 1024;

void notify(const char *message, int category) { library_code_notify(message, category, report_from_downloader); }

// "<opening>'<file name>'.  Aborting download." as a warning.
void notify_about_file(const char *opening, const Buffer &file_name) {
  Buffer message;
  message.append(opening);
  message.append(file_name.text());
  message.append("'.  Aborting download.");
  notify(message.text(), report_warning);
}

}  // namespace

const char *zarn_output_result_text(int result) {
  switch (result) {
    case zarn_output_ok: return "ok";
    case zarn_output_discarding: return "an error answer's body is dropped";
    case zarn_output_no_destination: return "no file and no data callback";
    case zarn_output_refused_status: return "the status does not carry the body asked for";
    case zarn_output_range_mismatch: return "the partial answer does not continue the file";
    case zarn_output_length_mismatch: return "the length differs from the expected size";
    case zarn_output_open_failed: return "the file could not be opened";
    case zarn_output_file_mismatch: return "the file does not hold the bytes before the range";
    case zarn_output_too_long: return "more data than expected";
    case zarn_output_refused_by_owner: return "the data callback stopped the download";
    case zarn_output_disk_full: return "the disk is full";
    case zarn_output_write_failed: return "the file could not be written";
    case zarn_output_not_ready: return "nothing to take the data";
  }
  return "unknown output result";
}

// A length or limit of -1 means unknown or none, which leaves 0 as a real value: a limit of 0
// refuses the first byte.
zarn_transfer_output::zarn_transfer_output()
    : output_file(nullptr),
      expected_length(-1),
      received_length(0),
      data(nullptr),
      progress(nullptr),
      user_data(nullptr),
      size_limit(-1),
      resume_offset(0),
      keep_partial(0),
      limit_is_maximum(0),
      outcome(zarn_range_not_asked),
      discard(0),
      discarded_bytes(0),
      opened(0),
      error_number(0),
      file_buffer(nullptr) {}

zarn_transfer_output::~zarn_transfer_output() {
  // The stream must be closed before its buffer is freed, because fclose still flushes out of
  // file_buffer.
  close_file();
  free(file_buffer);
}

void zarn_transfer_output::resume_from(int offset) { resume_offset = offset > 0 ? offset : 0; }

void zarn_transfer_output::keep_partial_file(int keep) { keep_partial = keep; }

void zarn_transfer_output::size_limit_is_maximum(int maximum) { limit_is_maximum = maximum; }

// The resume offset, keep_partial and limit_is_maximum are not reset here, so they carry over to
// the next transfer until set again. A file still open from before is closed but not deleted.
void zarn_transfer_output::start(data_function data_hook, progress_function progress_hook, void *hook_data,
                                 int limit) {
  close_file();
  data = data_hook;
  progress = progress_hook;
  user_data = hook_data;
  size_limit = limit;
  expected_length = -1;
  received_length = 0;
  outcome = zarn_range_not_asked;
  discard = 0;
  discarded_bytes = 0;
  opened = 0;
  error_number = 0;
}

// Relies on error_number, saved from errno when a write or close failed. A used-up quota counts as
// a full disk.
int zarn_transfer_output::disk_full() const { return error_number == ENOSPC || error_number == EDQUOT; }

int zarn_transfer_output::write_failure() const {
  return disk_full() ? zarn_output_disk_full : zarn_output_write_failed;
}

// size_limit describes the whole file, while an appended body holds just what is missing. With a
// limit of 1000 and a resume offset of 400, the body may bring 600 bytes.
int zarn_transfer_output::body_limit() const {
  if (size_limit < 0) return -1;
  return outcome == zarn_range_appended ? size_limit - resume_offset : size_limit;
}

// The announced length goes before the limit; -1 means that neither is known.
long long zarn_transfer_output::remaining() const {
  if (expected_length >= 0) return expected_length - received_length;
  const int limit = body_limit();
  return limit >= 0 ? limit - received_length : -1;
}

int zarn_transfer_output::begin(const zarn_output_answer &answer, int may_discard) {
  if (destination_file_name.length() == 0 && !data) {
    notify("Error in zarn_http_downloader::callback_message_received(), NULL destination file name and NULL download "
           "data callback.",
           report_error);
    return zarn_output_no_destination;
  }
  received_length = 0;
  expected_length = answer.content_length;
  const int status = answer.status;
  // What a resume got shows in the status alone, also when an error answer
  // (a 416) is read to its end below.
  if (!data && resume_offset > 0)
    outcome = status == 206 ? zarn_range_appended : status == 200 ? zarn_range_restarted : zarn_range_refused;
  // On a kept connection, a short framed error body is read to its end
  // rather than closing the connection (and paying a new handshake for the
  // next request).
  if (status != 200 && status != 206 && may_discard && answer.framed && answer.content_length <= error_body_limit) {
    // An unannounced length is negative and passes the test above, so write counts the dropped
    // bytes against the same limit. No file is opened on this path, which leaves an earlier
    // partial file untouched.
    discard = 1;
    return zarn_output_discarding;
  }
  if (data) return begin_callback(status);
  if (outcome == zarn_range_appended) {
    if (!range_continues(answer)) return zarn_output_range_mismatch;
  } else if (status != 200) {
    notify_about_file("Warning in zarn_http_downloader::callback_message_received(), download failed for file '",
                      destination_file_name);
    return zarn_output_refused_status;
  }
  if (!length_acceptable()) return zarn_output_length_mismatch;
  // Opening comes last because mode "wb" empties an existing file; a refused status or length must
  // not cost the bytes already there. A 200 answer to a resume request takes this mode and starts
  // the file over.
  const int opened_file = open_file(outcome == zarn_range_appended);
  if (opened_file != zarn_output_ok)
    notify_about_file("Warning in zarn_http_downloader::callback_message_received(), unable to open output file '",
                      destination_file_name);
  return opened_file;
}

int zarn_transfer_output::begin_callback(int status) {
  if (status != 200) {
    notify("Warning in zarn_http_downloader::callback_message_received(), download failed in callback mode.",
           report_warning);
    return zarn_output_refused_status;
  }
  return length_acceptable() ? zarn_output_ok : zarn_output_length_mismatch;
}

// The range must start at the resume offset and run to the end of the file. With offset 400 and
// limit 1000, only bytes 400 to 999 of 1000 pass, with a content length of 600 or none.
int zarn_transfer_output::range_continues(const zarn_output_answer &answer) {
  const zarn_content_range *range = answer.range;
  const bool ok = range && range->first == resume_offset &&
                  (size_limit < 0 ? range->last == range->total - 1
                                  : range->total == size_limit && range->last == size_limit - 1) &&
                  (answer.content_length < 0 || answer.content_length == range->last - range->first + 1);
  if (ok) return 1;
  outcome = zarn_range_refused;
  notify("Warning in zarn_http_downloader::callback_message_received(), partial content does not continue the "
         "file.  Aborting download.",
         report_warning);
  return 0;
}

// If the limit or the announced length is unknown, the answer passes here and write enforces
// whatever limit exists.
int zarn_transfer_output::length_acceptable() {
  const int limit = body_limit();
  if (limit < 0 || expected_length < 0) return 1;
  if (limit_is_maximum ? expected_length <= limit : expected_length == limit) return 1;
  Buffer message;
  buffer_append_format(&message,
                       "Warning in zarn_http_downloader::callback_message_received(), content length %d differs from "
                       "the expected %d.  Aborting download.",
                       expected_length, limit);
  notify(message.text(), report_warning);
  return 0;
}

int zarn_transfer_output::open_file(int append) {
  output_file = fopen(destination_file_name.text(), append ? "ab" : "wb");
  if (!output_file) return zarn_output_open_failed;
  // Appending is only right when the file holds exactly the bytes before the range.
  if (append && (fseek(output_file, 0, SEEK_END) != 0 || ftell(output_file) != resume_offset)) {
    // Mode "ab" creates a missing file, whose size of 0 then fails the test above. opened is still
    // 0 here, so finish will not delete the file.
    close_file();
    outcome = zarn_range_refused;
    return zarn_output_file_mismatch;
  }
  opened = 1;
  // Fewer, larger writes than the 8 KiB blocks the connection delivers
  // (glibc ignores the size unless it is given the buffer as well).
  if (!file_buffer) file_buffer = static_cast<char *>(malloc(file_buffer_size));
  // The buffer is kept for later files of this object. If malloc failed, the stream simply keeps
  // its own.
  if (file_buffer) setvbuf(output_file, file_buffer, _IOFBF, file_buffer_size);
  return zarn_output_ok;
}

int zarn_transfer_output::write(const unsigned char *bytes, int count) {
  if (count <= 0) return zarn_output_not_ready;
  if (discard) {
    discarded_bytes += count;
    return discarded_bytes <= error_body_limit ? zarn_output_ok : zarn_output_too_long;
  }
  const int limit = body_limit();
  // A block that crosses the limit is refused whole: with 500 of 600 bytes received, a block of
  // 101 writes nothing.
  if (limit >= 0 && count > limit - received_length) {
    notify("Warning in zarn_http_downloader::callback_content_data_received(), more data than expected.  Aborting "
           "download.",
           report_warning);
    return zarn_output_too_long;
  }
  // A resumed body continues the count from the bytes already kept.
  const int kept = outcome == zarn_range_appended ? resume_offset : 0;
  const int expected = expected_length < 0 ? -1 : kept + expected_length;
  // Before the first block is stored, the progress hook learns the starting position, such as 400
  // of 1000 for a resumed file. An unknown total is passed as -1.
  if (received_length == 0 && progress) progress(user_data, kept, expected);
  int result;
  if (data) {
    // A block the callback refuses is still counted and reported as progress, unlike one that
    // fails to reach the file.
    result = data(user_data, bytes, count) ? zarn_output_ok : zarn_output_refused_by_owner;
  } else {
    result = write_file(bytes, count);
    if (result != zarn_output_ok) return result;
  }
  received_length += count;
  if (progress) progress(user_data, kept + received_length, expected);
  return result;
}

int zarn_transfer_output::write_file(const unsigned char *bytes, int count) {
  if (!output_file) {
    notify("Warning in zarn_http_downloader::callback_content_data_received(), attempt to download data via callback, "
           "only no callback set.",
           report_warning);
    return zarn_output_not_ready;
  }
  // Success may only mean that the bytes are in the stream's buffer, so a full disk can first show
  // when the file is closed.
  if (fwrite(bytes, 1, static_cast<size_t>(count), output_file) == static_cast<size_t>(count)) return zarn_output_ok;
  // errno is saved before the report, whose own calls could change it.
  error_number = errno;
  notify("Warning in zarn_http_downloader::callback_content_data_received(), unable to write all data to disk.  "
         "Bailing.",
         report_warning);
  return write_failure();
}

// Returns 1 when nothing is open, so repeated calls are harmless. A failure shows only once:
// fclose ends the stream even when it fails, and the next call returns 1.
int zarn_transfer_output::close_file() {
  if (!output_file) return 1;
  const int ok = fclose(output_file) == 0;
  if (!ok) error_number = errno;
  output_file = nullptr;
  return ok;
}

int zarn_transfer_output::end_of_body() {
  if (close_file()) return zarn_output_ok;
  notify("Warning in zarn_http_downloader::callback_content_body_received(), unable to write all data to disk.",
         report_warning);
  return write_failure();
}

void zarn_transfer_output::read_failed() {
  // An unknown length is -1 and never equals the received count, so such a body is treated as
  // incomplete.
  const bool complete = received_length == expected_length;
  if (data) {
    notify(complete ? "Error in zarn_http_downloader::download(), blocking read failed but all data received."
                    : "Error in zarn_http_downloader::download(), blocking read failed, not all bytes read.",
           report_warning);
  } else if (complete) {
    notify("Error in zarn_http_downloader::download(), blocking read failed but file seems ok.  Keeping file.",
           report_warning);
    close_file();
    // Clearing opened is what keeps the file, as finish deletes only while it is set.
    opened = 0;
  } else {
    notify("Error in zarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file.",
           report_warning);
  }
}

// A close that fails turns a successful transfer into a failed one. The deletion covers the whole
// file, including bytes kept from an earlier transfer, unless keep_partial is set.
int zarn_transfer_output::finish(int succeeded) {
  int result = zarn_output_ok;
  if (succeeded && !close_file()) {
    notify("Warning in zarn_http_downloader::download(), unable to write all data to disk.", report_warning);
    result = write_failure();
  }
  if (!succeeded || result != zarn_output_ok) {
    close_file();
    if (opened && !keep_partial) unlink(destination_file_name.text());
    opened = 0;
  }
  return result;
}
