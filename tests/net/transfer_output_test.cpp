// The decisions of a download's output without a server: for a response head
// and its body pieces, which result each step gives, what the file holds
// afterwards, and the report. The file starts as "hello " (6 bytes) of
// "hello world" (11 bytes) unless a case says otherwise.
#include "net/transfer_output.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"

namespace {

// Both hooks get this struct back through the single user pointer given to start(), and cast it
// without a check, so a test that passes either hook must pass a hooks_log with it.
struct hooks_log {
  std::vector<std::pair<int, int>> progress;
  std::string data;
  // Returned by take_data after each piece: 1 lets the body go on, 0 makes write() answer
  // zarn_output_refused_by_owner.
  int accept = 1;
};

// Appends before it answers, so a piece the owner refuses is still in the log; the stopped case
// below relies on that and expects the full twenty bytes.
int take_data(void *user, const unsigned char *data, int count) {
  hooks_log *log = static_cast<hooks_log *>(user);
  log->data.append(reinterpret_cast<const char *>(data), static_cast<size_t>(count));
  return log->accept;
}

// Keeps the calls in order, so a test can compare the first pair, told before any body byte, with
// the last one.
int take_progress(void *user, int received, int expected) {
  static_cast<hooks_log *>(user)->progress.push_back({received, expected});
  return 0;
}

// Must stay equal to what file_mode_decisions writes into the file before each case; it is the
// expected content wherever the output refuses or drops a response.
const char *const untouched = "hello ";

// Rows fill this struct by position, so a field added or moved here has to be changed in the file
// mode table and in the response built by callback_mode_decisions too.
struct output_case {
  const char *name;
  int resume_offset;
  // Size of the whole file, kept bytes included, or -1 for no limit: with a resume at 6 and a
  // limit of 11, five more bytes fit and a sixth is too long.
  int size_limit;
  // With 0 a declared length must equal the limit, so 5 against 6 is refused; with 1 a shorter
  // body passes, as 5 under 11 does.
  int limit_is_maximum;
  int status;
  // -1 when the head declares no length.
  int content_length;
  // 1 when the end of the body can be recognised. Together with a length of -1 this is the chunked
  // case; 0 means an error body cannot be skipped, because nothing marks where it stops.
  int framed;
  const char *content_range;  // null: none
  // Lets begin() choose zarn_output_discarding for an error body that is framed and within 64 KiB;
  // the same 404 with 9 bytes is refused outright when this is 0.
  int may_discard;
  std::vector<std::string> pieces;
  int expected_begin;
  int expected_write;       // the result of the last piece written
  int expected_outcome;
  const char *expected_file;  // null: the file is gone
  const char *expected_report;  // null: none in particular
};

// Drives one response through the output the way the downloader does and
// returns the result of the last piece written (zarn_output_ok when none).
int run_response(zarn_transfer_output *output, const output_case &c, int *begun) {
  // Filled only if the parse succeeds, and declared at this level because begin() receives a
  // pointer to it; it stays alive until the last write.
  zarn_content_range range;
  // A null header is never parsed, and one that does not parse is handed on as a null range, just
  // like a missing one.
  const bool has_range = c.content_range && zarn_parse_content_range(c.content_range, &range);
  *begun = output->begin({c.status, c.content_length, c.framed, has_range ? &range : nullptr}, c.may_discard);
  int written = zarn_output_ok;
  // A refused response gets no pieces, which is why the refused rows expect zarn_output_ok as
  // their write result. A discarded body is still written, so that its bytes count against the 64
  // KiB bound.
  if (*begun != zarn_output_ok && *begun != zarn_output_discarding) return written;
  for (const std::string &piece : c.pieces) {
    written = output->write(reinterpret_cast<const unsigned char *>(piece.data()), static_cast<int>(piece.size()));
    // Stops at the first failure, so a later piece cannot replace the result under test.
    if (written != zarn_output_ok) break;
  }
  return written;
}

TEST(transfer_output, file_mode_decisions) {
  const char *mismatch =
      "Warning in zarn_http_downloader::callback_message_received(), partial content does not continue the file.  "
      "Aborting download.";
  const char *too_much =
      "Warning in zarn_http_downloader::callback_content_data_received(), more data than expected.  Aborting "
      "download.";
  // One piece of 40 KiB fits under the 64 KiB bound, two make 80 KiB, so the case fails only if
  // the count runs across pieces.
  const std::string big_error(40 * 1024, 'e');
  // Content-Range ends are inclusive: "bytes 6-10/11" is 10 - 6 + 1 = 5 bytes and ends an 11 byte
  // file. A 206 is appended only if its start is the resume offset, its total fits the size limit
  // and its declared length, if there is one, equals that span; the mismatch rows each break one
  // of these or leave the header out.
  const std::vector<output_case> cases = {
      {"200 replaces the file", 0, 11, 0, 200, 11, 1, nullptr, 0, {"HELLO", " WORLD"}, zarn_output_ok, zarn_output_ok,
       zarn_range_not_asked, "HELLO WORLD", nullptr},
      {"200 to a resume restarts", 6, 11, 0, 200, 11, 1, nullptr, 0, {"HELLO WORLD"}, zarn_output_ok, zarn_output_ok,
       zarn_range_restarted, "HELLO WORLD", nullptr},
      {"matching 206 appends", 6, 11, 0, 206, 5, 1, "bytes 6-10/11", 0, {"wor", "ld"}, zarn_output_ok,
       zarn_output_ok, zarn_range_appended, "hello world", nullptr},
      {"matching 206 without a size limit", 6, -1, 0, 206, -1, 1, "bytes 6-10/11", 0, {"world"}, zarn_output_ok,
       zarn_output_ok, zarn_range_appended, "hello world", nullptr},
      {"206 from another offset", 6, 11, 0, 206, 6, 1, "bytes 5-10/11", 0, {}, zarn_output_range_mismatch,
       zarn_output_ok, zarn_range_refused, untouched, mismatch},
      {"206 of another total", 6, 11, 0, 206, 6, 1, "bytes 6-11/12", 0, {}, zarn_output_range_mismatch,
       zarn_output_ok, zarn_range_refused, untouched, mismatch},
      {"206 without Content-Range", 6, 11, 0, 206, 5, 1, nullptr, 0, {}, zarn_output_range_mismatch, zarn_output_ok,
       zarn_range_refused, untouched, mismatch},
      {"206 whose length contradicts its range", 6, 11, 0, 206, 4, 1, "bytes 6-10/11", 0, {},
       zarn_output_range_mismatch, zarn_output_ok, zarn_range_refused, untouched, mismatch},
      {"206 not asked for", 0, 11, 0, 206, 5, 1, "bytes 6-10/11", 0, {}, zarn_output_refused_status, zarn_output_ok,
       zarn_range_not_asked, untouched, nullptr},
      {"416 to a resume", 6, 11, 0, 416, 0, 1, nullptr, 0, {}, zarn_output_refused_status, zarn_output_ok,
       zarn_range_refused, untouched, nullptr},
      {"404 leaves the file", 0, -1, 0, 404, 9, 1, nullptr, 0, {}, zarn_output_refused_status, zarn_output_ok,
       zarn_range_not_asked, untouched, nullptr},
      {"404 on a kept connection is dropped", 0, -1, 0, 404, 9, 1, nullptr, 1, {"not found"}, zarn_output_discarding,
       zarn_output_ok, zarn_range_not_asked, untouched, nullptr},
      {"404 without framing is not read", 0, -1, 0, 404, -1, 0, nullptr, 1, {}, zarn_output_refused_status,
       zarn_output_ok, zarn_range_not_asked, untouched, nullptr},
      {"404 over 64 KiB is not read", 0, -1, 0, 404, 65537, 1, nullptr, 1, {}, zarn_output_refused_status,
       zarn_output_ok, zarn_range_not_asked, untouched, nullptr},
      {"chunked error body past 64 KiB", 0, -1, 0, 500, -1, 1, nullptr, 1, {big_error, big_error},
       zarn_output_discarding, zarn_output_too_long, zarn_range_not_asked, untouched, nullptr},
      {"length differs from the expected size", 0, 6, 0, 200, 5, 1, nullptr, 0, {}, zarn_output_length_mismatch,
       zarn_output_ok, zarn_range_not_asked, untouched,
       "Warning in zarn_http_downloader::callback_message_received(), content length 5 differs from the expected "
       "6.  Aborting download."},
      {"length under a maximum", 0, 11, 1, 200, 5, 1, nullptr, 0, {"short"}, zarn_output_ok, zarn_output_ok,
       zarn_range_not_asked, "short", nullptr},
      {"body past the size limit is removed", 0, 5, 0, 200, -1, 0, nullptr, 0, {"hel", "lo!"}, zarn_output_ok,
       zarn_output_too_long, zarn_range_not_asked, nullptr, too_much},
      {"appended body past the rest", 6, 11, 0, 206, -1, 1, "bytes 6-10/11", 0, {"world!"}, zarn_output_ok,
       zarn_output_too_long, zarn_range_appended, nullptr, too_much},
  };
  for (const output_case &c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string file = dir / "out";
    // A fresh folder and file for each case, since some cases replace or remove the file.
    ASSERT_TRUE(write_file(file, "hello "));
    hooks_log log;
    report_capture cap(3);
    zarn_transfer_output output;
    output.destination_file_name.append(file.c_str());
    output.resume_from(c.resume_offset);
    output.size_limit_is_maximum(c.limit_is_maximum);
    output.start(nullptr, take_progress, &log, c.size_limit);
    EXPECT_EQ(c.resume_offset, output.range_start());
    int begun = 0;
    const int written = run_response(&output, c, &begun);
    EXPECT_EQ(c.expected_begin, begun) << zarn_output_result_text(begun);
    EXPECT_EQ(c.expected_write, written) << zarn_output_result_text(written);
    // A discarded error body also ends with a write result of zarn_output_ok, so the result of
    // begin() has to count as well, or a dropped 404 would pass as a download.
    const int delivered = begun == zarn_output_ok && written == zarn_output_ok;
    if (delivered) {
      EXPECT_EQ(zarn_output_ok, output.end_of_body());
    }
    // Comes before the file is looked at, because finish() settles whether it stays. It returns
    // zarn_output_ok for failed transfers too; the failure is told by the earlier results.
    EXPECT_EQ(zarn_output_ok, output.finish(delivered));
    EXPECT_EQ(c.expected_outcome, output.range_outcome());
    if (c.expected_file) {
      EXPECT_EQ(c.expected_file, read_file(file));
    } else {
      // Reached by the two overrun rows. In the appended one the six bytes from before the resume
      // go as well, since the file as a whole can no longer be trusted.
      EXPECT_FALSE(file_exists(file));
    }
    if (c.expected_report) {
      EXPECT_TRUE(cap.has_line(c.expected_report)) << cap.text();
    }
    // An appended body counts on from the kept bytes.
    if (delivered) {
      // For the appended "wor" and "ld" the reports start at 6 and end at 6 + 3 + 2 = 11; a resume
      // that was answered with a 200 starts again from 0.
      int total = c.expected_outcome == zarn_range_appended ? c.resume_offset : 0;
      // An assertion rather than an expectation, because front() and back() on an empty vector are
      // undefined.
      ASSERT_FALSE(log.progress.empty());
      EXPECT_EQ(total, log.progress.front().first);
      for (const std::string &piece : c.pieces) total += static_cast<int>(piece.size());
      EXPECT_EQ(total, log.progress.back().first);
    }
  }
}

// A failed or cut download keeps what it wrote only when asked to; a file it
// never opened is never removed.
TEST(transfer_output, failed_download_keeps_the_file_only_when_asked) {
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    temp_dir dir;
    const std::string file = dir / "out";
    zarn_transfer_output output;
    output.destination_file_name.append(file.c_str());
    output.keep_partial_file(keep);
    output.start(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(zarn_output_ok, output.begin({200, 11, 1, nullptr}, 0));
    ASSERT_EQ(zarn_output_ok, output.write(reinterpret_cast<const unsigned char *>("hello"), 5));
    // 11 bytes declared less the 5 written.
    EXPECT_EQ(6, output.remaining());
    EXPECT_EQ(zarn_output_ok, output.finish(0));
    if (keep) {
      EXPECT_EQ("hello", read_file(file));
    } else {
      EXPECT_FALSE(file_exists(file));
    }
  }
}

// A read that fails after the declared length arrived keeps the file; one
// that fails before removes it.
TEST(transfer_output, read_failure_keeps_only_a_complete_file) {
  // The same five bytes are written both times; only the declared length, 5 or 11, makes the file
  // complete or cut.
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    temp_dir dir;
    const std::string file = dir / "out";
    report_capture cap(3);
    zarn_transfer_output output;
    output.destination_file_name.append(file.c_str());
    output.start(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(zarn_output_ok, output.begin({200, complete ? 5 : 11, 1, nullptr}, 0));
    ASSERT_EQ(zarn_output_ok, output.write(reinterpret_cast<const unsigned char *>("hello"), 5));
    // Must come before finish(): both runs pass 0 for delivered and neither asks to keep a partial
    // file, so the complete file survives through what is noted here.
    output.read_failed();
    output.finish(0);
    if (complete) {
      EXPECT_EQ("hello", read_file(file));
      EXPECT_TRUE(cap.has_line(
          "Error in zarn_http_downloader::download(), blocking read failed but file seems ok.  Keeping file."));
    } else {
      EXPECT_FALSE(file_exists(file));
      EXPECT_TRUE(cap.has_line(
          "Error in zarn_http_downloader::download(), blocking read failed, unknown file state.  Deleting file."));
    }
  }
}

// The file cannot be opened, or does not hold the bytes before the range:
// nothing is written and nothing removed.
TEST(transfer_output, file_that_cannot_take_the_body_is_refused) {
  temp_dir dir;
  report_capture cap(3);
  zarn_transfer_output missing_folder;
  // The folders "no/such" are not created, so opening the file for writing fails.
  missing_folder.destination_file_name.append((dir / "no/such/out").c_str());
  missing_folder.start(nullptr, nullptr, nullptr, -1);
  EXPECT_EQ(zarn_output_open_failed, missing_folder.begin({200, 5, 1, nullptr}, 0));
  EXPECT_TRUE(cap.has_line(
      "Warning in zarn_http_downloader::callback_message_received(), unable to open output file '" +
      (dir / "no/such/out") + "'.  Aborting download."));

  const std::string short_file = dir / "short";
  // Three bytes, fewer than the resume offset of 6; appending at that point would leave bytes 3 to
  // 5 missing.
  ASSERT_TRUE(write_file(short_file, "hel"));
  zarn_transfer_output output;
  output.destination_file_name.append(short_file.c_str());
  output.resume_from(6);
  output.start(nullptr, nullptr, nullptr, 11);
  // First byte, last byte and total. The head is consistent with the resume and the size limit, so
  // only the length of the file on disk can cause the refusal.
  zarn_content_range range = {6, 10, 11};
  EXPECT_EQ(zarn_output_file_mismatch, output.begin({206, 5, 1, &range}, 0));
  EXPECT_EQ(zarn_range_refused, output.range_outcome());
  // Neither delivered nor asked to keep a partial file, yet the file stays, because begin()
  // refused before taking it over.
  EXPECT_EQ(zarn_output_ok, output.finish(0));
  EXPECT_EQ("hel", read_file(short_file));

  // Neither a body callback nor a file name is set, so even a good 200 has nowhere to go.
  zarn_transfer_output nowhere;
  nowhere.start(nullptr, nullptr, nullptr, -1);
  EXPECT_EQ(zarn_output_no_destination, nowhere.begin({200, 5, 1, nullptr}, 0));
}

// /dev/full takes every open and write into the stdio buffer and fails the
// flush with ENOSPC: a body larger than the buffer fails in write(), a small
// one when the body ends. (keep_partial_file: /dev/full must never be removed.)
TEST(transfer_output, full_disk_is_told_apart_from_other_write_failures) {
  for (size_t size : {size_t(100), size_t(600 * 1024)}) {
    SCOPED_TRACE(size);
    report_capture cap(3);
    zarn_transfer_output output;
    output.destination_file_name.append("/dev/full");
    output.keep_partial_file(1);
    output.start(nullptr, nullptr, nullptr, -1);
    ASSERT_EQ(zarn_output_ok, output.begin({200, static_cast<int>(size), 1, nullptr}, 0));
    const std::string body(size, 'x');
    const int written = output.write(reinterpret_cast<const unsigned char *>(body.data()), static_cast<int>(size));
    // The two sizes lie well on either side of this threshold: 100 bytes stay in the buffer, 600
    // KiB force a flush inside write().
    if (size > 256 * 1024) {
      EXPECT_EQ(zarn_output_disk_full, written);
      EXPECT_TRUE(cap.has_line("Warning in zarn_http_downloader::callback_content_data_received(), unable to write all "
                               "data to disk.  Bailing."));
    } else {
      EXPECT_EQ(zarn_output_ok, written);
      // The small body was accepted by write(), so a caller that skips end_of_body() would miss
      // the full disk.
      EXPECT_EQ(zarn_output_disk_full, output.end_of_body());
    }
    // Set whichever step met the error, so the owner need not know if it was write() or
    // end_of_body().
    EXPECT_EQ(1, output.disk_full());
    output.finish(0);
  }
  EXPECT_TRUE(file_exists("/dev/full"));
}

// Callback mode: the owner's callback takes the body and may stop it; only a
// 200 delivers, and a resume is never asked.
TEST(transfer_output, callback_mode_decisions) {
  struct callback_case {
    const char *name;
    int status;
    int accept;
    int expected_begin;
    int expected_write;
    const char *expected_data;
  };
  const std::vector<callback_case> cases = {
      {"200 delivers", 200, 1, zarn_output_ok, zarn_output_ok, "twenty bytes of body"},
      {"the callback stops it", 200, 0, zarn_output_ok, zarn_output_refused_by_owner, "twenty bytes of body"},
      {"404 is refused", 404, 1, zarn_output_refused_status, zarn_output_ok, ""},
      {"206 is refused", 206, 1, zarn_output_refused_status, zarn_output_ok, ""},
  };
  for (const callback_case &c : cases) {
    SCOPED_TRACE(c.name);
    hooks_log log;
    log.accept = c.accept;
    report_capture cap(3);
    zarn_transfer_output output;
    // Set on purpose although callback mode cannot resume: range_start() must still be 0, so that
    // no range is requested.
    output.resume_from(6);
    output.start(take_data, take_progress, &log, -1);
    EXPECT_EQ(0, output.range_start());
    // Only the response fields matter here. run_response reads neither the file settings nor the
    // expected values, which are therefore zero or null; 20 is the length of the body text.
    output_case response = {c.name, 0, -1, 0, c.status, 20, 1, nullptr, 0, {"twenty bytes of body"}, 0, 0, 0,
                            nullptr, nullptr};
    int begun = 0;
    // Has to run before the checks below, as it fills both begun and the log.
    EXPECT_EQ(c.expected_write, run_response(&output, response, &begun));
    EXPECT_EQ(c.expected_begin, begun);
    EXPECT_EQ(c.expected_data, log.data);
    if (begun == zarn_output_ok) {
      // Told before the piece and after it, also when the callback stopped.
      const std::vector<std::pair<int, int>> told = {{0, 20}, {20, 20}};
      EXPECT_EQ(told, log.progress);
    } else {
      EXPECT_TRUE(cap.has_line(
          "Warning in zarn_http_downloader::callback_message_received(), download failed in callback mode."));
    }
  }
}

}  // namespace
