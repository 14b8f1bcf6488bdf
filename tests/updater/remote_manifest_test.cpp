/*
 * Downloads compressed file lists from loopback servers through http_fetch_remote_manifest_data
 * and checks the returned count, the parsed records and the log lines. Bodies that plain HTTP
 * serving can deliver come from nginx; a stream cut short, data after the list and chunked framing
 * come from a scripted fault_server. Apart from the progress test, the tests go through
 * fetch_from, which turns the linked entries into plain records that outlive the fetch object.
 * Tests that read the log create their report_capture before the fetch they watch.
 */
#include "updater/remote_manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"
#include "updater/file_manifest.h"

namespace {

// Comparing all three fields lets a whole vector be checked with one EXPECT_EQ, so the order of
// the records and repeated hashes count too.
struct record {
  std::string hash;
  int size;
  std::string name;
  bool operator==(const record &other) const {
    return hash == other.hash && size == other.size && name == other.name;
  }
};

struct fetch_outcome {
  int result;
  std::vector<record> records;
};

// Copies the entries while the fetch object is still alive, because it is local and goes away on
// return. The result and the records are kept apart since they can disagree: a bad last line gives
// result 0 rather than -1.
fetch_outcome fetch_from(int port, const std::string &path) {
  http_fetch_remote_manifest_data fetch;
  fetch_outcome outcome;
  outcome.result = fetch.fetch("127.0.0.1", port, 0, path.c_str());
  int walked = 0;
  // Walking the next pointers and comparing with count() ties the two views of the list together.
  // After a failed fetch this also holds, with an empty list and a count of 0.
  for (const kvu_file_manifest_entry *e = fetch.first(); e; e = e->next, ++walked)
    outcome.records.push_back({e->hash, e->size, e->name});
  EXPECT_EQ(walked, fetch.count());
  return outcome;
}

// Both hashes are 32 hex digits long; the cut-line test below uses that length to work out how
// much of a name is left.
const std::string hash_a = "0123456789abcdef0123456789abcdef";
const std::string hash_b = "fedcba9876543210fedcba9876543210";

TEST(remote_manifest, gzip_and_zlib_bodies_give_the_same_records) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  // Comments, blank lines, a CRLF line whose carriage return stays in the
  // name, a name with inner spaces, and a last line without its newline.
  const std::string text = "# list of executables\n\n   \t\n" + hash_a + " 1234 client one.exe\r\n" +
                           "  # indented remark\n" + hash_b + "\t-5\tdir/client two\n" + hash_a + " 7 last";
  // The size -5 is taken as it stands, so the parser does not refuse negative numbers. The same
  // hash may appear twice with different names, and both records are kept in list order.
  const std::vector<record> expected = {
      {hash_a, 1234, "client one.exe\r"}, {hash_b, -5, "dir/client two"}, {hash_a, 7, "last"}};
  for (bool gzip : {true, false}) {
    SCOPED_TRACE(gzip ? "gzip" : "zlib");
    ASSERT_TRUE(nginx.put_file("list.gz", compress_text(text, gzip)));
    fetch_outcome outcome = fetch_from(nginx.port(), "/list.gz");
    EXPECT_EQ(3, outcome.result);
    EXPECT_EQ(expected, outcome.records);
  }
}

TEST(remote_manifest, many_records_inflate_completely_and_report_progress) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  std::string text;
  for (int i = 0; i < 20000; ++i) text += hash_a + " " + std::to_string(i) + " file_" + std::to_string(i) + "\n";
  std::string body = compress_text(text, true);
  ASSERT_TRUE(nginx.put_file("big.gz", body));

  struct progress_state {
    std::vector<std::pair<int, int>> calls;
    // A static member is used because the callback is a plain function pointer; the object to fill
    // comes back through the user pointer. It returns 0 after each call, and the transfer runs to
    // its end with that value.
    static int record(void *user, int received, int total) {
      static_cast<progress_state *>(user)->calls.push_back({received, total});
      return 0;
    }
  } progress;
  http_fetch_remote_manifest_data fetch;
  fetch.progress_callback = progress_state::record;
  fetch.progress_user_data = &progress;
  // This has to be an ASSERT: the walk below dereferences first() without a null check, which is
  // sound once 20000 records are known to exist.
  ASSERT_EQ(20000, fetch.fetch("127.0.0.1", nginx.port(), 0, "/big.gz"));
  const kvu_file_manifest_entry *last = fetch.first();
  while (last->next) last = last->next;
  EXPECT_STREQ("file_19999", last->name);
  EXPECT_EQ(19999, last->size);
  // Progress counts the compressed bytes on the wire, not the inflated text, so the total is the
  // size of the gzip body. The first call comes before any data with (0, total), the last one with
  // (total, total).
  int total = static_cast<int>(body.size());
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(std::make_pair(0, total), progress.calls.front());
  EXPECT_EQ(std::make_pair(total, total), progress.calls.back());
}

TEST(remote_manifest, line_contents_decide_the_result) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::string good = hash_a + " 10 good\n";
  const std::string long_name(7000, 'n');
  struct line_case {
    const char *name;
    std::string text;
    int expected_result;
    size_t expected_records;
    const char *expected_report;
  };
  // A bad line that ends in a newline makes the fetch return -1, while a bad last line without one
  // gives 0. Both drop the good record that came before, so a caller has to treat 0 and -1 alike
  // as "no list".
  const std::vector<line_case> cases = {
      {"only comments", "# nothing here\n\n# still nothing\n", 0, 0, nullptr},
      {"syntax error in the middle", good + hash_a + " x5 bad\n" + good, -1, 0,
       "Syntax error in downloaded data - bad or missing file size for line:"},
      {"syntax error in the unterminated last line", good + "zz", 0, 0,
       "Syntax error in downloaded data - bad or missing hash field for line:"},
      {"line of 7000 characters cut to 5999", hash_a + " 3 " + long_name + "\n", 1, 1, nullptr},
  };
  for (const line_case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(nginx.put_file("list.gz", compress_text(c.text, true)));
    report_capture cap(3);
    fetch_outcome outcome = fetch_from(nginx.port(), "/list.gz");
    EXPECT_EQ(c.expected_result, outcome.result);
    EXPECT_EQ(c.expected_records, outcome.records.size());
    if (c.expected_report) {
      EXPECT_TRUE(cap.has_line(c.expected_report)) << cap.text();
    }
    // The first letter picks out the long-name case, as the other names start with 'g'. The cut
    // applies to the whole line: 5999 characters less 32 for the hash and 3 for " 3 " leave 5964
    // of the 7000 letters.
    if (!outcome.records.empty() && outcome.records[0].name[0] == 'n') {
      EXPECT_EQ(5999 - hash_a.size() - 3, outcome.records[0].name.size());
    }
  }
}

TEST(remote_manifest, corrupt_oversized_truncated_and_missing_bodies_fail) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  std::string good = compress_text(hash_a + " 10 good\n" + hash_b + " 11 other\n", true);
  std::string corrupt = good;
  // A gzip header without extra fields takes 10 bytes and the trailer takes 8. Starting at 12 and
  // stopping before the trailer damages just the deflate data, so the stream is still recognised
  // as gzip and fails while inflating.
  for (size_t i = 12; i < corrupt.size() - 8; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  ASSERT_TRUE(nginx.put_file("corrupt.gz", corrupt));
  // Past 64 MiB of inflated text: comment lines, so no record is kept.
  std::string huge(65 * 1024 * 1024, '#');
  for (size_t i = 100; i < huge.size(); i += 100) huge[i] = '\n';
  ASSERT_TRUE(nginx.put_file("huge.gz", compress_text(huge, true)));
  // Gives the 65 MiB back before the fetches run; the compressed copy on the server is what they
  // need.
  huge.clear();
  huge.shrink_to_fit();

  report_capture cap(3);
  EXPECT_EQ(-1, fetch_from(nginx.port(), "/corrupt.gz").result);
  EXPECT_TRUE(cap.has_line(
      "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?"));
  // Without clearing, a line logged by the previous fetch could satisfy the next check.
  cap.clear();
  EXPECT_EQ(-1, fetch_from(nginx.port(), "/huge.gz").result);
  EXPECT_TRUE(cap.has_line(
      "Error in http_fetch_remote_manifest_data::download_data_callback(), inflated data larger than 64 MiB."));
  cap.clear();
  EXPECT_EQ(-1, fetch_from(nginx.port(), "/absent.gz").result);

  // A body without a length that ends before the compressed stream does.
  fault_server server({fault_step::send("HTTP/1.0 200 OK\r\n\r\n" + good.substr(0, good.size() - 6)),
                       fault_step::close()});
  cap.clear();
  // With no length in the header, the closed connection looks like a normal end of body. The 6
  // missing bytes belong to the 8-byte gzip trailer, so the text itself is complete, yet the
  // record must still be dropped because the stream never reached its end.
  fetch_outcome truncated = fetch_from(server.port(), "/list.gz");
  EXPECT_EQ(-1, truncated.result);
  EXPECT_TRUE(truncated.records.empty());
  EXPECT_TRUE(cap.has_line("Error in http_fetch_remote_manifest_data::fetch(), compressed data ended early."));
}

// The list ends with its compressed stream. Bytes after it fail the fetch at
// once, whether they come in the same block or as an endless stream after a
// valid list (which used to keep the updater reading for ever).
TEST(remote_manifest, data_after_the_compressed_list_fails_at_once) {
  const std::string good = compress_text(hash_a + " 10 good\n", true);
  struct data_case {
    const char *name;
    std::vector<fault_step> script;
  };
  const std::vector<data_case> cases = {
      {"trailing bytes in the same block", {fault_step::send(http_response(good + "junk"))}},
      {"endless data after the list",
       {fault_step::send("HTTP/1.0 200 OK\r\n\r\n" + good), fault_step::pause(200), fault_step::endless()}},
  };
  for (const data_case &c : cases) {
    SCOPED_TRACE(c.name);
    fault_server server(c.script);
    report_capture cap(3);
    auto start = std::chrono::steady_clock::now();
    fetch_outcome outcome = fetch_from(server.port(), "/list.gz");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(-1, outcome.result);
    EXPECT_TRUE(outcome.records.empty());
    // A generous limit for a loopback transfer: it tells a prompt failure from a reader that
    // follows the endless stream.
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(cap.has_line("Error in http_fetch_remote_manifest_data::download_data_callback(), data after the "
                             "end of the compressed list."))
        << cap.text();
  }
}

TEST(remote_manifest, chunked_body_and_host_with_port) {
  std::string body = compress_text(hash_a + " 10 good\n", false);
  // A chunk starts with its size in hexadecimal, hence %zx; 16 digits, the line end and the
  // terminating zero fit well within 32 bytes. The final "0" chunk ends the body.
  char size_line[32];
  snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
  fault_server server({fault_step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        std::string(size_line) + body + "\r\n0\r\n\r\n")});
  fetch_outcome outcome = fetch_from(server.port(), "/downloads/list.gz");
  EXPECT_EQ(1, outcome.result);
  ASSERT_EQ(1u, outcome.records.size());
  EXPECT_EQ("good", outcome.records[0].name);
  // The Host header has to carry the port as well, since the server does not listen on the default
  // one. Searching for both lines as one string also fixes Host as the first header.
  EXPECT_NE(std::string::npos, server.last_request().find("GET /downloads/list.gz HTTP/1.1\r\nHost: " +
                                                          server.host_port() + "\r\n"));
}

}  // namespace
