// The file updater's two ways to a new build: a delta from an installed
// build (with its fallbacks) and a whole download that resumes a partial one.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/manifest_entry_support.h"
#include "tests/updater/update_test_support.h"
#include "updater/download_resume.h"
#include "updater/file_updater.h"

namespace {

// A player's "executables" folder; each run is a fresh updater, as on a new start.
struct client_folder {
  // The paths below are built from each other in declaration order, so dir has to stay first and
  // target ahead of temporary and manifest.
  temp_dir dir;
  std::string target = dir / "exe";
  std::string temporary = target + "/download.tmp";
  std::string manifest = target + "/update_manifest.lst";
  std::vector<std::string> printed;
  // These two counters are overwritten after each run and so describe the latest one, while
  // printed and transfers keep growing over all runs of the same client.
  int downloads_failed = 0;
  int files_updated = 0;

  // The updater hands back user_data as a plain pointer. run() sets it to this client, which is
  // what makes the cast valid here and in note_transfer.
  static void print(void *user, const char *text) { static_cast<client_folder *>(user)->printed.push_back(text); }
  // What the progress callback learns of each transfer: "<build> delta|whole <received>/<total>".
  std::vector<std::string> transfers;
  // Points at a local of run(), so it may be used only from callbacks made while update() is
  // working; after run() returns it dangles.
  zarn_file_updater *running = nullptr;
  static int note_transfer(void *user, int received, int total) {
    client_folder *self = static_cast<client_folder *>(user);
    const kvu_file_manifest_entry *entry = self->running->entry_in_hand;
    self->transfers.push_back(std::string(entry ? entry->name : "(none)") +
                              (self->running->delta_in_hand() ? " delta " : " whole ") + std::to_string(received) +
                              "/" + std::to_string(total));
    return 0;
  }

  // Installs a build: its file and its manifest record (an MD5 one is never a delta base).
  void install(const std::string &name, const std::string &content, const char *digest = "SHA256") {
    EXPECT_EQ(0, system(("mkdir -p '" + target + "'").c_str()));
    EXPECT_TRUE(write_file(target + "/" + name, content));
    // The old list is read first and written back with the new record at its end, so several
    // installs into one folder build up one manifest.
    std::string list = read_file(manifest);
    EXPECT_TRUE(write_file(manifest, list + record_for(name, content, digest) + "\n"));
  }
  // Starts a new updater each time, so a second run knows only what the first left on disk: the
  // builds, the manifest, the partial file and its resume record. The return value is update()'s
  // own; the tests read failed downloads from the counter, since they expect 0 even when nothing
  // was installed.
  int run(int port, const std::string &record_line, int verbose = 0) {
    zarn_file_updater updater;
    updater.verbose = verbose;
    updater.user_data = this;
    updater.print_callback = print;
    updater.download_progress = note_transfer;
    running = &updater;
    updater.idle_limit_ms = 5000;
    EXPECT_EQ(1, updater.set_download_target_directory(target.c_str()));
    EXPECT_EQ(1, updater.set_download_tmp_filename(temporary.c_str()));
    updater.use_local_manifest(manifest.c_str());
    // The unique_ptr owns the record and the list gets only its raw pointer, so entry has to live
    // until update() has returned.
    std::unique_ptr<kvu_file_manifest_entry> entry = entry_from(record_line);
    PointerArray<const kvu_file_manifest_entry> list;
    list.push(entry.get());
    int result = updater.update(("127.0.0.1:" + std::to_string(port)).c_str(), "/root", list);
    downloads_failed = updater.downloads_failed;
    files_updated = updater.files_updated;
    return result;
  }
  // Matches the entire line, so wording and punctuation count; printed_containing below takes a
  // fragment and counts each line once, however often the fragment occurs in it.
  bool printed_line(const std::string &line) const {
    for (const std::string &p : printed)
      if (p == line) return true;
    return false;
  }
  int printed_containing(const std::string &fragment) const {
    int n = 0;
    for (const std::string &p : printed) n += p.find(fragment) != std::string::npos;
    return n;
  }
};

// Status and body bytes of the access log lines whose request has the fragment.
std::vector<std::pair<int, long>> logged(const nginx_server &nginx, const std::string &fragment) {
  std::vector<std::pair<int, long>> found;
  std::istringstream in(nginx.access_log());
  std::string line;
  while (std::getline(in, line)) {
    size_t quote = line.find('"');
    // If the first quote is missing, end becomes npos as well, so the single test below skips
    // lines lacking either quote.
    size_t end = quote == std::string::npos ? quote : line.find('"', quote + 1);
    // The text searched runs from the opening quote up to the closing one. A fragment ending in a
    // space, such as "/root/client_2.exe ", therefore matches the path only where it ends, before
    // the protocol version, and not a longer name that begins the same way.
    if (end == std::string::npos || line.substr(quote, end - quote).find(fragment) == std::string::npos) continue;
    // Status and body size are the first two numbers after the quoted request, which is why
    // parsing starts just past the closing quote.
    std::istringstream rest(line.substr(end + 1));
    int status = 0;
    long bytes = 0;
    rest >> status >> bytes;
    found.push_back({status, bytes});
  }
  return found;
}

// ---- deltas end to end (nginx) ----

struct delta_case {
  const char *name;
  int serve_full;         // the whole new build is on the server
  int delta_kind;         // 0 none, 1 good, 2 corrupt, 3 larger than the build, 4 decodes to another file
  int modify_old;         // the installed old build was changed on disk
  int delta_requests;     // requests expected for the delta
  const char *fallback;   // the one fallback line's reason, or null
  int installed;          // the new build ends up installed
};

// Runs each case against a server and a client folder of its own, so request counts and leftover
// files cannot carry over from one case to the next.
TEST(delta_update, delta_or_whole_file_and_every_fallback) {
  const std::string old_build = noise(400000, 1);
  std::string new_build = old_build;
  // Swapping 300 bytes for 300 keeps the length, so with the 2000 appended the new build has
  // 402000 bytes, nearly all of them shared with the old one.
  new_build.replace(123456, 300, noise(300, 2));
  new_build.append(noise(2000, 3));
  // Same length as the new build and one bit away from it, so a size check cannot tell them apart
  // and only the hash can.
  std::string impostor = new_build;
  impostor[1000] ^= 1;

  const std::vector<delta_case> cases = {
      {"delta applies", 1, 1, 0, 1, nullptr, 1},
      {"delta applies without the whole file on the server", 0, 1, 0, 1, nullptr, 1},
      {"no delta on the server", 1, 0, 0, 1, "download failed", 1},
      {"corrupt delta", 1, 2, 0, 1, "corrupt delta", 1},
      {"delta larger than the build", 1, 3, 0, 1, "download failed", 1},
      {"delta decoding to another file", 1, 4, 0, 1, "result has the wrong hash", 1},
      {"old build changed on disk", 1, 1, 1, 0, nullptr, 1},
      {"corrupt delta and no whole file", 0, 2, 0, 1, "corrupt delta", 0},
  };
  for (const delta_case &c : cases) {
    SCOPED_TRACE(c.name);
    nginx_server nginx;
    ASSERT_TRUE(nginx.running()) << nginx.failure();
    client_folder client;
    client.install("client_1.exe", old_build);
    const std::string manifest_before = read_file(client.manifest);
    if (c.modify_old) {
      std::string changed = old_build;
      // Flipping a bit keeps the file's size and leaves the manifest record as it was. The updater
      // has to notice the changed content itself; it then asks for no delta and prints no fallback
      // line.
      changed[5] ^= 1;
      ASSERT_TRUE(write_file(client.target + "/client_1.exe", changed));
    }
    if (c.serve_full) {
      ASSERT_TRUE(nginx.put_file("root/client_2.exe", new_build));
    }
    // A delta is found by the new build's name and then the SHA-256 of the base it was made from.
    // The hash here is that of the untouched old build, even in the case where the copy on disk
    // was changed.
    const std::string delta_path = "root/deltas/client_2.exe/" + hex_digest("SHA256", old_build) + ".zst";
    if (c.delta_kind) {
      ASSERT_TRUE(write_file(client.dir / "old", old_build));
      // For kind 4 the patch is perfectly valid but was made for the impostor, so decoding
      // succeeds and the hash of the result has to refuse it.
      ASSERT_TRUE(write_file(client.dir / "new", c.delta_kind == 4 ? impostor : new_build));
      ASSERT_EQ(0, system(("zstd -q -f --patch-from='" + client.dir.path() + "/old' '" + client.dir.path() +
                           "/new' -o '" + client.dir.path() + "/patch'").c_str()));
      std::string patch = read_file(client.dir / "patch");
      if (c.delta_kind == 2) {
        // XOR with a nonzero mask changes each of the 16 bytes, and the length stays the same. The
        // loop needs a patch of at least 32 bytes, which the 2300 bytes of new noise in it assure.
        for (size_t i = patch.size() / 2; i < patch.size() / 2 + 16; ++i) patch[i] ^= 0x33;
      }
      // One byte over the build, 402001 against 402000. It is not a zstd stream either, yet the
      // expected reason is a failed download and not a corrupt delta: the size stops it before
      // decoding.
      if (c.delta_kind == 3) patch = noise(new_build.size() + 1, 4);
      ASSERT_TRUE(nginx.put_file(delta_path, patch));
    }
    report_capture reports(1);
    EXPECT_EQ(0, client.run(nginx.port(), record_for("client_2.exe", new_build)));

    EXPECT_EQ(c.delta_requests, nginx.count_requests("/deltas/client_2.exe/"));
    EXPECT_EQ(c.fallback ? 1 : 0, client.printed_containing("Delta for"));
    if (c.fallback) {
      EXPECT_TRUE(client.printed_line(std::string("Delta for 'client_2.exe' unusable (") + c.fallback +
                                      "), downloading the whole file."));
    }
    // The whole file is fetched only when no delta served.
    EXPECT_EQ(c.fallback || !c.delta_requests ? 1 : 0, nginx.count_requests("/root/client_2.exe "));
    if (c.delta_kind == 3) {
      EXPECT_TRUE(reports.contains("differs from the expected")) << reports.text();
    }
    if (c.installed) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 402000 bytes.
      EXPECT_TRUE(new_build == read_file(client.target + "/client_2.exe"));
      EXPECT_EQ(1, client.files_updated);
    } else {
      // Nothing half-done: the old client and the manifest stay as they were.
      EXPECT_FALSE(file_exists(client.target + "/client_2.exe"));
      EXPECT_TRUE(old_build == read_file(client.target + "/client_1.exe"));
      EXPECT_EQ(manifest_before, read_file(client.manifest));
      EXPECT_EQ(1, client.downloads_failed);
    }
    // The delta's work files next to the temporary file have to be gone after success and failure
    // alike.
    EXPECT_FALSE(file_exists(client.temporary + ".zst"));
    EXPECT_FALSE(file_exists(client.temporary + ".new"));
  }
}

TEST(delta_update, verbose_progress_tells_the_delta_bytes_apart_from_the_build) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  client_folder client;
  const std::string old_build = noise(200000, 7);
  std::string new_build = old_build;
  new_build.replace(1000, 50, noise(50, 8));
  client.install("client_1.exe", old_build);
  ASSERT_TRUE(write_file(client.dir / "old", old_build));
  ASSERT_TRUE(write_file(client.dir / "new", new_build));
  ASSERT_EQ(0, system(("zstd -q -f --patch-from='" + client.dir.path() + "/old' '" + client.dir.path() + "/new' -o '" +
                       client.dir.path() + "/patch'")
                          .c_str()));
  const std::string patch = read_file(client.dir / "patch");
  // The patch must be much smaller than the build, under 20000 bytes against 200000, or the lines
  // checked below could not show which of the two sizes was reported.
  ASSERT_LT(patch.size(), new_build.size() / 10);
  ASSERT_TRUE(nginx.put_file("root/deltas/client_2.exe/" + hex_digest("SHA256", old_build) + ".zst", patch));
  EXPECT_EQ(0, client.run(nginx.port(), record_for("client_2.exe", new_build), 1));
  EXPECT_TRUE(client.printed_line("Delta for 'client_2.exe': " + std::to_string(patch.size()) + " bytes received, " +
                                  std::to_string(new_build.size()) + " bytes built."));
  // The overall counter still counts the build the delta stands for.
  char counter[80];
  // Each number is padded to ten places, so 200000 appears with four extra spaces before it; the
  // expected line has to be formatted the same way because printed_line compares exactly.
  snprintf(counter, sizeof counter, "Received %10.0f / %10.0f bytes.", static_cast<double>(new_build.size()),
           static_cast<double>(new_build.size()));
  EXPECT_TRUE(client.printed_line(counter));
  EXPECT_EQ(new_build, read_file(client.target + "/client_2.exe"));
  // The progress hears which build comes, that a delta brings it, and the
  // delta's own bytes.
  ASSERT_FALSE(client.transfers.empty());
  const std::string whole_delta = std::to_string(patch.size()) + "/" + std::to_string(patch.size());
  EXPECT_EQ("client_2.exe delta " + whole_delta, client.transfers.back());
  // rfind with position 0 can match only at the start, so this is a prefix test: no transfer may
  // be reported as whole or under another name.
  for (const std::string &t : client.transfers) EXPECT_EQ(0u, t.rfind("client_2.exe delta ", 0)) << t;
}

TEST(delta_update, a_beta_build_is_never_patched_from_an_ordinary_one) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  client_folder client;
  const std::string old_build = noise(50000, 5), beta = old_build + "beta";
  client.install("client_1.exe", old_build);
  ASSERT_TRUE(nginx.put_file("root/client_2_beta.exe", beta));
  EXPECT_EQ(0, client.run(nginx.port(), record_for("client_2_beta.exe", beta)));
  // Counts requests, not successes, so a delta that was tried and not found would fail here too.
  // The installed build has a SHA256 record, so it is the beta name that rules the delta out.
  EXPECT_EQ(0, nginx.count_requests("/deltas/"));
  EXPECT_EQ(beta, read_file(client.target + "/client_2_beta.exe"));
}

TEST(delta_update, a_delta_install_drops_a_partial_download_of_the_same_build_only) {
  const std::string old_build = noise(100000, 21), new_build = old_build + noise(500, 22), other = noise(3000, 23);
  for (bool same_build : {true, false}) {
    SCOPED_TRACE(same_build ? "partial of the same build" : "partial of another build");
    nginx_server nginx;
    ASSERT_TRUE(nginx.running()) << nginx.failure();
    client_folder client;
    client.install("client_1.exe", old_build);
    ASSERT_TRUE(write_file(client.dir / "old", old_build));
    ASSERT_TRUE(write_file(client.dir / "new", new_build));
    // The / operator binds tighter than +, so each path is put together before the quotes are
    // added around it.
    ASSERT_EQ(0, system(("zstd -q -f --patch-from='" + client.dir / "old" + "' '" + client.dir / "new" + "' -o '" +
                         client.dir / "patch" + "'")
                            .c_str()));
    ASSERT_TRUE(nginx.put_file("root/deltas/client_2.exe/" + hex_digest("SHA256", old_build) + ".zst",
                               read_file(client.dir / "patch")));
    auto partial_of = entry_from(same_build ? record_for("client_2.exe", new_build) : record_for("client_3.exe", other));
    ASSERT_TRUE(write_file(client.temporary, (same_build ? new_build : other).substr(0, 1000)));
    // The resume record tells which build the partial bytes belong to; it is what lets the updater
    // tell the two rounds of this loop apart.
    ASSERT_EQ(1, zarn_resume_record_save((client.temporary + ".resume").c_str(), partial_of.get()));
    EXPECT_EQ(0, client.run(nginx.port(), record_for("client_2.exe", new_build)));
    EXPECT_TRUE(new_build == read_file(client.target + "/client_2.exe"));
    // A leftover of the build just installed has no more use, while 1000 bytes of client_3.exe can
    // still be continued later and have to survive together with their record.
    EXPECT_EQ(same_build ? 0u : 1000u, read_file(client.temporary).size());
    EXPECT_EQ(!same_build, file_exists(client.temporary + ".resume"));
  }
}

// ---- resume ----

TEST(resume_update, a_download_cut_at_60_percent_resumes_with_a_range_request) {
  const std::string build = noise(500000, 8);
  // Multiplying before dividing keeps the integer arithmetic exact: 500000 * 6 / 10 = 300000.
  const size_t cut = build.size() * 6 / 10;
  client_folder client;
  // The MD5 record keeps this build from serving as a delta base, so the first request is already
  // the one for the whole file.
  client.install("client_1.exe", "old build", "MD5");
  const std::string old_manifest = read_file(client.manifest);
  {
    // The header promises 500000 bytes but the connection closes after 300000, which is how the
    // client can tell that the file is incomplete.
    fault_server cutting({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(build.size()) +
                                           "\r\n\r\n" + build.substr(0, cut)),
                          fault_step::close()});
    EXPECT_EQ(0, client.run(cutting.port(), record_for("client_2.exe", build)));
  }
  EXPECT_EQ(1, client.downloads_failed);
  EXPECT_EQ(cut, read_file(client.temporary).size());
  EXPECT_EQ(old_manifest, read_file(client.manifest));
  EXPECT_FALSE(file_exists(client.target + "/client_2.exe"));

  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  ASSERT_TRUE(nginx.put_file("root/client_2.exe", build));
  EXPECT_EQ(0, client.run(nginx.port(), record_for("client_2.exe", build), 1));
  EXPECT_TRUE(client.printed_line("Resuming download at byte " + std::to_string(cut) + "."));
  const auto requests = logged(nginx, "/root/client_2.exe ");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(206, requests[0].first);
  // Only the missing 200000 bytes were sent. Together with the single request above, this shows
  // that nothing was fetched twice.
  EXPECT_EQ(static_cast<long>(build.size() - cut), requests[0].second);
  EXPECT_TRUE(build == read_file(client.target + "/client_2.exe"));
  EXPECT_FALSE(file_exists(client.temporary + ".resume"));
}

// Kept bytes that are not the build's (a server sent something else before
// it went away) pass for a partial file until the check of the whole: the
// resumed file fails it, and the same server is asked once more for all of it.
TEST(resume_update, a_resumed_file_that_fails_its_check_comes_again_whole) {
  const std::string build = "0123456789abcdefghij";
  const std::string rest = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 8-19/20\r\n"
                           "Content-Length: 12\r\n\r\n" + build.substr(8);
  client_folder client;
  client.install("client_1.exe", "old", "MD5");
  auto recorded = entry_from(record_for("client_2.exe", build));
  // Eight bytes, so the resume asks from offset 8. Content-Range counts its end in, so 8-19/20
  // stands for the remaining 12 bytes and the joined file has the right length but the wrong
  // content.
  ASSERT_TRUE(write_file(client.temporary, "xxxxxxxx"));
  ASSERT_EQ(1, zarn_resume_record_save((client.temporary + ".resume").c_str(), recorded.get()));
  // A request with a Range header gets the 206 answer and any other gets the whole build, so the
  // retry succeeds only if it drops the header.
  fault_server server({fault_step::send(http_response(build))}, {{"Range:", {fault_step::send(rest)}}});
  report_capture reports(0);
  client.run(server.port(), record_for("client_2.exe", build));
  EXPECT_EQ(2, server.connection_count());
  EXPECT_EQ(std::string::npos, server.last_request().find("Range:"));
  EXPECT_TRUE(client.printed_line("Downloaded file 'client_2.exe' has the wrong hash."));
  EXPECT_TRUE(client.printed_line("Download of 'client_2.exe' failed its check after resuming, starting again."));
  EXPECT_EQ(build, read_file(client.target + "/client_2.exe"));
  // A failed check that the second attempt makes good does not count as a failed download.
  EXPECT_EQ(0, client.downloads_failed);
  EXPECT_EQ(1, client.files_updated);

  // Only once: a server whose whole file fails too is given up.
  client_folder again;
  again.install("client_1.exe", "old", "MD5");
  ASSERT_TRUE(write_file(again.temporary, "xxxxxxxx"));
  ASSERT_EQ(1, zarn_resume_record_save((again.temporary + ".resume").c_str(), recorded.get()));
  // This whole answer has 20 bytes like the build, so its length looks right and the hash refuses
  // it. The message comes twice, once for the resumed file and once for the whole one, and no
  // third request follows.
  fault_server wrong({fault_step::send(http_response("01234567xxxxxxxxxxxx"))}, {{"Range:", {fault_step::send(rest)}}});
  again.run(wrong.port(), record_for("client_2.exe", build));
  EXPECT_EQ(1, again.downloads_failed);
  EXPECT_EQ(2, wrong.connection_count());
  EXPECT_EQ(2, again.printed_containing("has the wrong hash"));
  EXPECT_FALSE(file_exists(again.target + "/client_2.exe"));
}

// One partial download and the server's answer to it. default_steps serve requests that no rule
// matches; range_asked is checked only when one connection is expected, since with two the last
// request seen is the retry without a range.
struct resume_case {
  const char *name;
  int record_same_build;  // the record names the wanted build (else another hash)
  std::vector<fault_step> default_steps;
  fault_server::rule_list rules;
  int range_asked;
  int connections;
  int installed;
};

TEST(resume_update, restarts_from_zero_whenever_the_partial_cannot_continue) {
  const std::string build = "0123456789abcdefghij", other = "ABCDEFGHIJ0123456789";
  const std::string whole = http_response(build);
  // Starts at byte 5 although 8 bytes are kept. Appending it blindly would repeat bytes 5 to 7 and
  // give 23 bytes instead of 20.
  const std::string wrong_range = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-19/20\r\n"
                                  "Content-Length: 15\r\n\r\n" + build.substr(5);
  // Announces the right range of 12 bytes but delivers 5, so the partial grows from 8 bytes to 13
  // and the download still fails.
  const std::string cut_range = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 8-19/20\r\n"
                                "Content-Length: 12\r\n\r\n" + build.substr(8, 5);
  const std::vector<resume_case> cases = {
      {"server ignores Range and sends all", 1, {fault_step::send(whole)}, {}, 1, 1, 1},
      {"Content-Range mismatch", 1, {fault_step::send(whole)}, {{"Range:", {fault_step::send(wrong_range)}}}, 1, 2, 1},
      {"416 answer", 1, {fault_step::send(whole)},
       {{"Range:", {fault_step::send(http_response("", true, "HTTP/1.1 416 Range Not Satisfiable"))}}}, 1, 2, 1},
      {"another build was partly downloaded", 0, {fault_step::send(whole)}, {}, 0, 1, 1},
      {"cut again keeps the partial", 1, {fault_step::send(cut_range), fault_step::close()}, {}, 1, 1, 0},
  };
  for (const resume_case &c : cases) {
    SCOPED_TRACE(c.name);
    client_folder client;
    client.install("client_1.exe", "old", "MD5");
    auto recorded = entry_from(record_for("client_2.exe", c.record_same_build ? build : other));
    // The partial comes from the build its record names, so in the other-build case both are
    // consistent with each other and only the wanted hash differs.
    ASSERT_TRUE(write_file(client.temporary, (c.record_same_build ? build : other).substr(0, 8)));
    ASSERT_EQ(1, zarn_resume_record_save((client.temporary + ".resume").c_str(), recorded.get()));
    fault_server server(c.default_steps, c.rules);
    report_capture reports(0);
    EXPECT_EQ(0, client.run(server.port(), record_for("client_2.exe", build)));
    EXPECT_EQ(c.connections, server.connection_count());
    if (c.connections == 1) {
      EXPECT_EQ(c.range_asked != 0, server.last_request().find("Range: bytes=8-") != std::string::npos)
          << server.last_request();
    } else {
      // The last request is the retry from zero.
      EXPECT_EQ(std::string::npos, server.last_request().find("Range:"));
      EXPECT_TRUE(client.printed_line("Download of 'client_2.exe' cannot be resumed, starting again."));
    }
    if (c.installed) {
      EXPECT_EQ(build, read_file(client.target + "/client_2.exe"));
    } else {
      EXPECT_FALSE(file_exists(client.target + "/client_2.exe"));
      // The five bytes that did arrive are kept after the first eight, "0123456789abc", and the
      // record still names the build, so a later run can go on from byte 13.
      EXPECT_EQ(build.substr(0, 8) + build.substr(8, 5), read_file(client.temporary));
      std::unique_ptr<kvu_file_manifest_entry> kept(zarn_resume_record_load((client.temporary + ".resume").c_str()));
      // Has to stop the test when no record was loaded, because the next line reads through the
      // pointer.
      ASSERT_NE(nullptr, kept);
      EXPECT_STREQ(hex_digest("SHA256", build).c_str(), kept->hash);
    }
  }
}

}  // namespace
