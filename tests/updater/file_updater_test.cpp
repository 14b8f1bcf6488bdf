/*
 * Runs whole updates against a local web server, or a scripted one that misbehaves, and checks the
 * files left on disk, the lines printed and the requests that arrived. A setup struct ties the
 * updater's callbacks to its own lists and turns record lines into an update call. A download has
 * to pass the size and hash checks before it replaces the installed file and enters the manifest,
 * so a failure must leave the old file in place. update() returns 0 even when single files fail;
 * the counters and printed lines tell those cases apart.
 */
#include "updater/file_updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/private_mounts.h"
#include "tests/support/report_capture.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/manifest_entry_support.h"
#include "tests/updater/update_test_support.h"
#include "updater/update_job.h"

namespace {

// An updater over a temporary "exe" folder, printing into a list of lines.
struct updater_setup {
  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so the folder and the lists outlive the updater whose callbacks write to them.
  temp_dir dir;
  std::string target = dir / "exe";
  std::string temporary = dir / "exe/download.tmp";
  std::string manifest = dir / "exe/update_manifest.lst";
  std::vector<std::string> printed;
  std::vector<std::pair<double, double>> progress;
  std::vector<std::pair<int, std::string>> problems;
  zarn_file_updater updater;
  std::string server;  // "127.0.0.1:<port>", the server setting update is given

  static void print(void *user, const char *text) { static_cast<updater_setup *>(user)->printed.push_back(text); }
  static void on_progress(void *user, double done, double total) {
    static_cast<updater_setup *>(user)->progress.push_back({done, total});
  }
  static void on_problem(void *user, int problem, const char *detail) {
    static_cast<updater_setup *>(user)->problems.push_back({problem, detail});
  }

  // Expectations are used here because the test library's fatal assertions cannot return from a
  // constructor.
  explicit updater_setup(int port, int verbose = 0) {
    updater.verbose = verbose;
    // The callbacks get this address back as their user pointer, so a setup must stay where it was
    // built; a copy would leave them writing to the old object.
    updater.user_data = this;
    updater.print_callback = print;
    updater.update_progress_callback = on_progress;
    updater.problem_callback = on_problem;
    server = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(1, updater.set_download_target_directory(target.c_str()));
    EXPECT_EQ(1, updater.set_download_tmp_filename(temporary.c_str()));
    // Comes after the callbacks, since loading a manifest may print. A new folder holds no
    // manifest yet, so tests that write one and need its entries call this again.
    updater.use_local_manifest(manifest.c_str());
  }
  // Compares whole lines, not parts, so a changed word or an added suffix fails.
  bool printed_line(const std::string &line) const {
    for (const std::string &p : printed)
      if (p == line) return true;
    return false;
  }
  // Builds the entry list from text records and runs the update on it. The list holds bare
  // pointers, so the owning vector has to live until update() returns; it may grow meanwhile,
  // because the entries themselves do not move.
  int run(const std::vector<std::string> &record_lines, const char *root = "/root") {
    std::vector<std::unique_ptr<kvu_file_manifest_entry>> owned;
    PointerArray<const kvu_file_manifest_entry> list;
    for (const std::string &line : record_lines) {
      owned.push_back(entry_from(line));
      list.push(owned.back().get());
    }
    return updater.update(server.c_str(), root, list);
  }
};

// Two kinds of digest in one run, and one name with a subfolder that does not exist yet under the
// target.
TEST(file_updater, verified_files_are_put_in_place_and_the_manifest_saved_once_at_the_end) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::string one = "first client", two(50000, 'z');
  ASSERT_TRUE(nginx.put_file("root/one.exe", one));
  ASSERT_TRUE(nginx.put_file("root/sub/two.exe", two));
  updater_setup setup(nginx.port(), 1);

  ASSERT_EQ(0, setup.run({record_for("one.exe", one, "MD5"), record_for("sub/two.exe", two, "SHA512")}));
  EXPECT_EQ(one, read_file(setup.target + "/one.exe"));
  EXPECT_EQ(two, read_file(setup.target + "/sub/two.exe"));
  EXPECT_FALSE(file_exists(setup.temporary));
  EXPECT_EQ(2, setup.updater.files_updated);
  EXPECT_EQ(0, setup.updater.downloads_failed);
  // 12 + 50000 bytes, the sizes of the two files added up.
  EXPECT_EQ(double(one.size() + two.size()), setup.updater.bytes_updated);
  ASSERT_FALSE(setup.progress.empty());
  // The last progress report must have its done and total values equal.
  EXPECT_EQ(setup.progress.back().second, setup.progress.back().first);

  // Both files arrived within ten seconds: one save, at completion.
  int saves = 0;
  // A prefix test, so a save for whatever reason is counted, not just the one at completion.
  for (const std::string &line : setup.printed) saves += line.rfind("Saving file manifest", 0) == 0;
  EXPECT_EQ(1, saves);
  EXPECT_TRUE(setup.printed_line("Saving file manifest due to completion."));

  kvu_file_manifest saved;
  ASSERT_EQ(2, saved.load_file(setup.manifest.c_str()));
  // Serves as a lookup key by name and then as the expected hash.
  std::unique_ptr<kvu_file_manifest_entry> probe = entry_from(record_for("sub/two.exe", two, "SHA512"));
  const kvu_file_manifest_entry *found = saved.get(probe.get());
  ASSERT_NE(nullptr, found);
  EXPECT_STREQ(probe->hash, found->hash);
  EXPECT_EQ(50000, found->size);
}

// The verbose lines of a run, in the order they are printed.
TEST(file_updater, verbose_status_lines) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  // Four bytes against three, the sizes that appear in the expected lines.
  const std::string fresh = "new!", old_build = "old";
  ASSERT_TRUE(nginx.put_file("root/a.exe", fresh));
  updater_setup setup(nginx.port(), 1);
  ASSERT_TRUE(write_file(setup.target + "/a.exe", old_build));
  // The record for gone.exe has no file on disk, so loading reads two entries and keeps one.
  ASSERT_TRUE(write_file(setup.manifest, record_for("a.exe", old_build) + "\n" + record_for("gone.exe", "x") + "\n"));
  // Drops what the constructor's own load printed, so the comparison starts with the load below.
  setup.printed.clear();
  // The 1 means success and is no count: the remote list test below gets the same answer with two
  // entries kept.
  ASSERT_EQ(1, setup.updater.use_local_manifest(setup.manifest.c_str()));

  std::unique_ptr<kvu_file_manifest_entry> changed = entry_from(record_for("a.exe", fresh));
  std::unique_ptr<kvu_file_manifest_entry> unknown = entry_from(record_for("new.exe", "n"));
  // Asking is enough to print the comparison. The update that follows prints no such pair of
  // lines, because the list form takes its entries as already chosen.
  EXPECT_EQ(1, setup.updater.should_update_based_on_manifest_entry(changed.get()));
  EXPECT_EQ(1, setup.updater.should_update_based_on_manifest_entry(unknown.get()));
  ASSERT_EQ(0, setup.run({record_for("a.exe", fresh)}));

  const std::vector<std::string> expected = {
      "Loaded 2 entries from current manifest file '" + setup.manifest + "'.",
      "Some files were deleted.  Only 1 entries remain.",
      "Expected        4, " + hex_digest("SHA256", fresh),
      "Previous        3, " + hex_digest("SHA256", old_build) + " - file 'a.exe'",
      "File 'new.exe' missing, should update.",
      "Updating file 'a.exe'.",
      // The installed build is a verified SHA-256 one of the same kind, so a
      // delta is asked for first; the server has none.
      "Asking for a delta from 'a.exe'.",
      "Delta for 'a.exe' unusable (download failed), downloading the whole file.",
      "Starting download of file '/root/a.exe'.",
      "Received          4 /          4 bytes.",
      "Saving file manifest due to completion.",
  };
  // Comparing the whole vector checks the order as well, and that no further line slipped in.
  EXPECT_EQ(expected, setup.printed);
  EXPECT_EQ(fresh, read_file(setup.target + "/a.exe"));
}

// The served text is 16 bytes long, so the records of size 16 pass the size check and fail on the
// hash alone. The record of 17 disagrees with the announced length and fails as a transfer, before
// there is a hash to judge.
TEST(file_updater, content_that_fails_verification_leaves_old_file_and_entry) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::string served = "new client build";
  ASSERT_TRUE(nginx.put_file("root/app.exe", served));
  struct verify_case {
    const char *name;
    std::string record;
    const char *reason_line;  // null: only the download-failed line
  };
  std::string other = "something else entirely";
  std::vector<verify_case> cases = {
      {"MD5", hex_digest("MD5", other) + " 16 app.exe", "Downloaded file 'app.exe' has the wrong hash."},
      {"SHA-1", hex_digest("SHA1", other) + " 16 app.exe", "Downloaded file 'app.exe' has the wrong hash."},
      {"SHA-256", hex_digest("SHA256", other) + " 16 app.exe", "Downloaded file 'app.exe' has the wrong hash."},
      {"SHA-512", hex_digest("SHA512", other) + " 16 app.exe", "Downloaded file 'app.exe' has the wrong hash."},
      {"size differs from Content-Length", hex_digest("SHA256", served) + " 17 app.exe", nullptr},
  };
  // Near misses: the served file's own digest with its last hex digit changed.
  for (const char *digest : {"MD5", "SHA1", "SHA256", "SHA512"}) {
    // One digit off at the very end catches a comparison that stops early, for each digest length.
    std::string hex = hex_digest(digest, served);
    hex.back() = hex.back() == '0' ? '1' : '0';
    cases.push_back({digest, hex + " 16 app.exe", "Downloaded file 'app.exe' has the wrong hash."});
  }
  for (const verify_case &c : cases) {
    SCOPED_TRACE(c.name);
    updater_setup setup(nginx.port());
    ASSERT_TRUE(write_file(setup.target + "/app.exe", "old build"));
    // The comment line would not survive a save, which writes its own header, so equal bytes show
    // that the manifest was never rewritten.
    const std::string old_manifest = "# old\n" + record_for("app.exe", "old build") + "\n";
    ASSERT_TRUE(write_file(setup.manifest, old_manifest));
    ASSERT_EQ(0, setup.run({c.record}));
    EXPECT_EQ("old build", read_file(setup.target + "/app.exe"));
    EXPECT_EQ(old_manifest, read_file(setup.manifest));
    // No rejected bytes stay behind in the temporary file.
    EXPECT_EQ("", read_file(setup.temporary));
    // The update itself returned 0; this counter is where the failed file shows.
    EXPECT_EQ(1, setup.updater.downloads_failed);
    EXPECT_EQ(0, setup.updater.files_updated);
    EXPECT_TRUE(setup.printed_line("Unable to update file 'app.exe' - download failed."));
    if (c.reason_line) {
      EXPECT_TRUE(setup.printed_line(c.reason_line));
    }
  }
}

// Without a length, the closing of the connection marks the end of the body, so a cut-off transfer
// looks complete. Only the record's 16 bytes against the 4 received give it away.
TEST(file_updater, short_body_without_length_fails_the_size_check) {
  fault_server server({fault_step::send("HTTP/1.0 200 OK\r\n\r\nhalf"), fault_step::close()});
  updater_setup setup(server.port());
  ASSERT_TRUE(write_file(setup.target + "/app.exe", "old build"));
  ASSERT_EQ(0, setup.run({record_for("app.exe", "half of the body")}));
  EXPECT_TRUE(setup.printed_line("Downloaded file 'app.exe' has the wrong size."));
  EXPECT_TRUE(setup.printed_line("Unable to update file 'app.exe' - download failed."));
  EXPECT_EQ("old build", read_file(setup.target + "/app.exe"));
}

// Every faulty response ends with the old file in place and the failure line.
TEST(file_updater, faulty_responses_keep_the_old_file) {
  const std::string fresh = "fresh build!";  // 12 bytes
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n";
  struct response_case {
    const char *name;
    std::vector<fault_step> steps;
    bool installed;
  };
  // In the chunked case "c" is 12 in hex, the whole body. The endless body never falls idle, so
  // the idle limit cannot end it; the bound has to come from the record's 12 bytes. The last case
  // announces 13 bytes against those 12.
  const std::vector<response_case> cases = {
      {"chunked body", {fault_step::send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc\r\n" + fresh +
                                         "\r\n0\r\n\r\n")},
       true},
      {"HTTP/1.0 without length", {fault_step::send("HTTP/1.0 200 OK\r\n\r\n" + fresh), fault_step::close()}, true},
      {"closed half-way with length", {fault_step::send(head + "fresh"), fault_step::close()}, false},
      {"closed half-way without length", {fault_step::send("HTTP/1.0 200 OK\r\n\r\nfresh"), fault_step::close()},
       false},
      {"reset", {fault_step::send(head + "fresh"), fault_step::pause(100), fault_step::reset()}, false},
      {"stalled body", {fault_step::send(head + "fresh"), fault_step::hold()}, false},
      {"endless body", {fault_step::send("HTTP/1.0 200 OK\r\n\r\n"), fault_step::endless()}, false},
      {"length disagrees with the record", {fault_step::send(http_response(fresh + "+"))}, false},
  };
  for (const response_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, because every case has its own script of steps.
    fault_server server(c.steps);
    updater_setup setup(server.port());
    // Lets the stalled body give up quickly. It must stay above the 100 ms pause in the reset
    // case, or that case would end by idling and not by the reset.
    setup.updater.idle_limit_ms = 300;
    ASSERT_TRUE(write_file(setup.target + "/app.exe", "old build"));
    ASSERT_EQ(0, setup.run({record_for("app.exe", fresh)}));
    EXPECT_EQ(c.installed ? fresh : "old build", read_file(setup.target + "/app.exe"));
    EXPECT_EQ(c.installed ? 0 : 1, setup.updater.downloads_failed);
    // The failure line appears exactly when the file was not installed, so a success that also
    // complains fails here.
    EXPECT_EQ(!c.installed, setup.printed_line("Unable to update file 'app.exe' - download failed."));
  }
}

// The record parser asks for ten lowercase hex digits at the start only, while a digest has to be
// lowercase hex throughout and of a known length. Such a record installs without a hash
// comparison.
TEST(file_updater, hash_text_of_another_form_is_not_verified) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  ASSERT_TRUE(nginx.put_file("root/app.exe", "served"));
  updater_setup setup(nginx.port());
  // Ten lowercase hex digits then uppercase: a valid record, not a digest.
  ASSERT_EQ(0, setup.run({"0123456789ABCDEFXYZ 6 app.exe"}));
  EXPECT_EQ("served", read_file(setup.target + "/app.exe"));
  EXPECT_EQ(1, setup.updater.files_updated);
}

// A record with a negative size would download without any size limit
// (a server could fill the disk); it is refused before any request.
TEST(file_updater, negative_size_is_never_downloaded) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  ASSERT_TRUE(nginx.put_file("root/app.exe", "served"));
  updater_setup setup(nginx.port());
  // The parser accepts negative sizes, so the updater itself has to refuse them.
  ASSERT_EQ(0, setup.run({"0123456789abcdef -1 app.exe"}));
  EXPECT_TRUE(setup.printed_line("Unable to update file 'app.exe' - negative file size."));
  // Counted apart from failed downloads, since no transfer was tried.
  EXPECT_EQ(1, setup.updater.other_failures);
  // The file is there to be served, so zero requests means a refusal and not a missing file.
  EXPECT_EQ(0, nginx.count_requests("app.exe"));
  EXPECT_FALSE(file_exists(setup.target + "/app.exe"));
}

TEST(file_updater, unsafe_names_never_reach_the_disk_or_the_server) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  // Placed above the root folder, exactly where "/root/../evil" would lead, so a name that got
  // through would be served and noticed.
  ASSERT_TRUE(nginx.put_file("evil", "x"));
  ASSERT_TRUE(nginx.put_file("root/abs.exe", "absolute"));
  ASSERT_TRUE(nginx.put_file("root/a..b/...", "dots"));
  updater_setup setup(nginx.port());
  std::string x = record_for("", "x");  // hash and size; the name follows
  // Six names have to be refused and the last two accepted. Backslashes separate folders as
  // slashes do, while a name of three dots, or dots inside a word, climbs nowhere.
  ASSERT_EQ(0, setup.run({x + "../evil", x + "a/../../evil", x + "..\\evil", x + "a\\..\\..\\evil", x + "..",
                          x + "bad\x01name", record_for("/abs.exe", "absolute"), record_for("a..b/...", "dots")}));
  // The control byte is printed as '?', so a hostile name cannot disturb the output.
  for (const char *shown : {"../evil", "a/../../evil", "..\\evil", "a\\..\\..\\evil", "..", "bad?name"}) {
    EXPECT_TRUE(setup.printed_line(std::string("Unable to update file '") + shown + "' - unsafe file name."))
        << shown;
  }
  // The two good names are not among these, so a refused name does not end the run for those after
  // it.
  EXPECT_EQ(6, setup.updater.other_failures);
  EXPECT_EQ(0, nginx.count_requests("evil"));
  EXPECT_EQ(0, nginx.count_requests("bad"));
  EXPECT_FALSE(file_exists(setup.dir / "evil"));
  // A leading '/' is requested without a doubled slash and lands below the target.
  EXPECT_EQ(1, nginx.count_requests("GET /root/abs.exe "));
  EXPECT_EQ("absolute", read_file(setup.target + "/abs.exe"));
  EXPECT_EQ("dots", read_file(setup.target + "/a..b/..."));
}

// The list form refuses the same names before it asks any server: the
// launcher's own files and names too long for the manifest.
TEST(file_updater, own_file_names_and_overlong_names_never_reach_the_disk_or_the_server) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  updater_setup setup(nginx.port());
  const std::string long_name = "dir/" + std::string(252, 'l');  // 256 bytes
  // "./lock.tmp" is another spelling of the first name, which a plain text comparison would miss.
  const std::vector<std::string> names = {"lock.tmp", "update_manifest.lst", "download.tmp.new", "./lock.tmp",
                                          long_name};
  // Every name is really offered by the server, so the zero requests below come from the refusal.
  for (const std::string &name : names) ASSERT_TRUE(nginx.put_file("root/" + name, "hostile"));
  ASSERT_TRUE(write_file(setup.target + "/lock.tmp", "lock"));
  std::vector<std::string> records;
  for (const std::string &name : names) records.push_back(record_for(name, "hostile"));
  ASSERT_EQ(0, setup.run(records));
  for (const std::string &name : names)
    EXPECT_TRUE(setup.printed_line("Unable to update file '" + name + "' - unsafe file name.")) << name;
  // Each name is refused on its own and counted once.
  EXPECT_EQ(static_cast<int>(names.size()), setup.updater.other_failures);
  EXPECT_EQ(0, nginx.count_requests("GET /root/"));
  // The lock file written before the run must keep its content.
  EXPECT_EQ("lock", read_file(setup.target + "/lock.tmp"));
  EXPECT_FALSE(file_exists(setup.target + "/" + long_name));
  EXPECT_FALSE(file_exists(setup.temporary + ".new"));
}

// A name is refused when one of its parts is exactly "..", whether split by slash or backslash,
// when it holds a control character (tab, newline and 0x7f included), or when it is empty or null.
// Parts that merely begin with or contain two dots pass.
TEST(file_updater, name_safety_rule) {
  struct name_case {
    const char *name;
    int safe;
  };
  const name_case cases[] = {{"client.exe", 1}, {"dir/sub/client", 1}, {"/lead", 1},      {"a..b", 1},
                             {"...", 1},        {"..x/y", 1},          {"..", 0},         {"../x", 0},
                             {"x/..", 0},       {"x/../y", 0},         {"x\\..\\y", 0},   {"tab\tname", 0},
                             {"del\x7f", 0},    {"", 0},               {"new\nline", 0}};
  for (const name_case &c : cases) EXPECT_EQ(c.safe, kvu_is_safe_manifest_name(c.name)) << c.name;
  EXPECT_EQ(0, kvu_is_safe_manifest_name(nullptr));
}

TEST(file_updater, remote_list_form_skips_excluded_and_current_entries) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::string a = "aaaa", b = "bbbbbb", c = "cccccccc";
  ASSERT_TRUE(nginx.put_file("root/a.exe", a));
  ASSERT_TRUE(nginx.put_file("root/b.exe", b));
  ASSERT_TRUE(nginx.put_file("root/c.exe", c));
  // a.exe: excluded. b.exe: manifest shows this size and hash (the disk copy
  // differs, which does not matter here). c.exe: same hash, other size.
  ASSERT_TRUE(nginx.put_file("root/list.gz", compress_text(record_for("a.exe", a) + "\n" + record_for("b.exe", b) +
                                                               "\n" + record_for("c.exe", c) + "\n",
                                                           true)));
  updater_setup pre(nginx.port());
  // Both files must exist, or loading the manifest would drop their entries as deleted and b.exe
  // would be fetched after all.
  ASSERT_TRUE(write_file(pre.target + "/b.exe", "stale"));
  ASSERT_TRUE(write_file(pre.target + "/c.exe", "stale"));
  // c.exe has the listed hash but size 3 instead of 8, so a hash match alone must not count as
  // current.
  ASSERT_TRUE(write_file(pre.manifest, record_for("b.exe", b) + "\n" + hex_digest("SHA256", c) + " 3 c.exe\n"));
  // An exclude list may hold comments and indented names, and needs no hash or size.
  ASSERT_TRUE(write_file(pre.dir / "exclude.lst", "# never these\n  a.exe\n"));

  zarn_file_updater &updater = pre.updater;
  // Loaded again because the constructor ran before this file existed.
  ASSERT_EQ(1, updater.use_local_manifest(pre.manifest.c_str()));
  ASSERT_EQ(1, updater.use_local_exclude_manifest((pre.dir / "exclude.lst").c_str()));
  ASSERT_EQ(0, updater.update(pre.server.c_str(), "/root", "list.gz"));
  EXPECT_TRUE(pre.printed_line("Skipping file 'a.exe'."));
  EXPECT_TRUE(pre.printed_line("One file to update."));
  // Only the excluded file counts as skipped. b.exe is current and is left out quietly, though the
  // record count below includes it.
  EXPECT_EQ(1, updater.files_skipped);
  EXPECT_EQ(3, updater.records_retrieved);
  EXPECT_EQ(0, nginx.count_requests("/root/a.exe"));
  EXPECT_EQ(0, nginx.count_requests("/root/b.exe"));
  // The manifest decides, not the bytes on disk: a matching record leaves even a differing file
  // alone.
  EXPECT_EQ("stale", read_file(pre.target + "/b.exe"));
  EXPECT_EQ(c, read_file(pre.target + "/c.exe"));
}

// Supplies one setting after another and expects the next complaint. The checks run in the order
// manifest, temporary file, target folder, and only then is the list fetched.
TEST(file_updater, result_codes_and_their_lines) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  temp_dir dir;
  std::vector<std::string> printed;
  auto print = [](void *user, const char *text) { static_cast<std::vector<std::string> *>(user)->push_back(text); };
  {
    // A bare updater, because updater_setup would already have set all three paths.
    zarn_file_updater u;
    u.print_callback = print;
    u.user_data = &printed;
    EXPECT_EQ(3, u.update("127.0.0.1", "/root", "list.gz"));
    EXPECT_EQ("No manifest filename set.", printed.back());
    u.use_local_manifest((dir / "m.lst").c_str());
    EXPECT_EQ(1, u.update("127.0.0.1", "/root", "list.gz"));
    EXPECT_EQ("No temporary download filename set.", printed.back());
    EXPECT_EQ(1, u.set_download_tmp_filename((dir / "t.tmp").c_str()));
    EXPECT_EQ(2, u.update("127.0.0.1", "/root", "list.gz"));
    EXPECT_EQ("No destination path set to store downloaded files.", printed.back());
    EXPECT_EQ(1, u.set_download_target_directory((dir / "exe").c_str()));
    // The server is up but has no list.gz, so this is the failed fetch.
    EXPECT_EQ(4, u.update(nginx.host_port().c_str(), "/root", "list.gz"));
    EXPECT_EQ("Error fetching update file 'list.gz' from remote server, aborting update.", printed.back());

    PointerArray<const kvu_file_manifest_entry> none;
    // An empty list is a success that changes nothing, so no manifest is written, though the
    // temporary file has been created by now.
    EXPECT_EQ(0, u.update("127.0.0.1", "/root", none));
    EXPECT_FALSE(file_exists(dir / "m.lst"));
    EXPECT_TRUE(file_exists(dir / "t.tmp"));
  }
  {
    zarn_file_updater u;
    u.print_callback = print;
    u.user_data = &printed;
    // A plain file where a folder is needed makes the path unusable for every user, root included,
    // which permission bits would not.
    ASSERT_TRUE(write_file(dir / "plain", "a file, not a directory"));
    EXPECT_EQ(0, u.set_download_tmp_filename((dir / "plain/t.tmp").c_str()));
    EXPECT_EQ(1, u.set_download_target_directory((dir / "exe").c_str()));
    PointerArray<const kvu_file_manifest_entry> none;
    // The answer is about the temporary file although this updater has no manifest set either. The
    // setter's 0 does not stop later calls; the update reports the problem again.
    EXPECT_EQ(5, u.update("127.0.0.1", "/root", none));
    EXPECT_EQ("Temporary file unwriteable.", printed.back());
  }
}

TEST(file_updater, failed_download_keeps_the_old_file) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  updater_setup setup(nginx.port());
  ASSERT_TRUE(write_file(setup.target + "/gone.exe", "old build"));
  // One name with an installed file and one without. The second is still tried after the first
  // fails.
  ASSERT_EQ(0, setup.run({record_for("gone.exe", "never served"), record_for("also.exe", "x")}));
  EXPECT_EQ("old build", read_file(setup.target + "/gone.exe"));
  EXPECT_EQ(2, setup.updater.downloads_failed);
  // Failed files count as done with their recorded sizes, 12 + 1 = 13 bytes.
  EXPECT_EQ(double(strlen("never served") + 1), setup.updater.bytes_done);
  EXPECT_TRUE(setup.printed_line("Unable to update file 'gone.exe' - download failed."));
  // Nothing was installed, so there is nothing to save.
  EXPECT_FALSE(file_exists(setup.manifest));
}

TEST(file_updater, unresolvable_server_fails_the_download_without_connecting) {
  // Listens on this machine at the same port, so falling back to a local address would reach it
  // and be counted.
  fault_server listener({fault_step::send(http_response("served by this machine"))});
  updater_setup setup(listener.port());
  ASSERT_TRUE(write_file(setup.target + "/a.exe", "old build"));
  auto entry = entry_from(record_for("a.exe", "served by this machine"));
  PointerArray<const kvu_file_manifest_entry> list;
  list.push(entry.get());
  // The top-level name "invalid" is reserved and does not resolve. The call goes to update()
  // directly because run() would pass the setup's own server.
  ASSERT_EQ(0, setup.updater.update(("nonexistent.invalid:" + std::to_string(listener.port())).c_str(), "/root", list));
  EXPECT_EQ(1, setup.updater.downloads_failed);
  EXPECT_TRUE(setup.printed_line("Unable to update file 'a.exe' - download failed."));
  EXPECT_EQ("old build", read_file(setup.target + "/a.exe"));
  // Gives a late connection time to arrive before zero is accepted as the answer.
  usleep(200 * 1000);
  EXPECT_EQ(0, listener.connection_count());
}

// A host argument that is no server setting (a blank in it, a path, a port
// out of range) fails every download without a connection, and says so: the
// caller learns which setting it was, as a name without an address is told.
TEST(file_updater, a_host_that_is_no_server_setting_is_reported) {
  fault_server listener({fault_step::send(http_response("served by this machine"))});
  // The middle setting names the live listener with a path added, so merely ignoring the path
  // would connect to it and fail the count at the end.
  for (const std::string &bad :
       {std::string("bad host"), "127.0.0.1:" + std::to_string(listener.port()) + "/root", std::string("127.0.0.1:0")}) {
    SCOPED_TRACE(bad);
    updater_setup setup(listener.port());
    // Replaces the working address that the constructor stored; run() passes on whatever stands
    // here.
    setup.server = bad;
    report_capture cap(3);
    ASSERT_EQ(0, setup.run({record_for("a.exe", "served by this machine")}));
    EXPECT_EQ(1, setup.updater.downloads_failed);
    EXPECT_TRUE(cap.has_line("Error in zarn_one_server_plan::zarn_one_server_plan(), bad server setting '" + bad + "'."))
        << cap.text();
  }
  usleep(200 * 1000);
  EXPECT_EQ(0, listener.connection_count());
}

// No real waiting: the test moves the time of the last save instead of the clock.
TEST(file_updater, manifest_save_waits_ten_seconds_while_dirty) {
  temp_dir dir;
  zarn_file_updater u;
  u.use_local_manifest((dir / "m.lst").c_str());
  u.dirty = 1;
  // A save that happened just now, so the change has to wait and stays marked.
  u.last_save_mark = static_cast<int>(time(nullptr));
  u.try_file_save();
  EXPECT_FALSE(file_exists(dir / "m.lst"));
  EXPECT_EQ(1, u.dirty);
  // Eleven seconds back, just over the limit of ten.
  u.last_save_mark -= 11;
  u.try_file_save();
  EXPECT_TRUE(file_exists(dir / "m.lst"));
  EXPECT_EQ(0, u.dirty);
  // Once the file is deleted, a needless save would show by bringing it back.
  ASSERT_EQ(0, unlink((dir / "m.lst").c_str()));
  u.finish_file_save();  // nothing changed since: no save
  EXPECT_FALSE(file_exists(dir / "m.lst"));
}

// A manifest that cannot be saved is the updater's result to return, not a
// reason to end the process from the updater thread: the line is printed
// once, no further download starts, and the files in place stay.
TEST(file_updater, unsaveable_manifest_stops_the_update_with_its_own_result) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  for (const char *name : {"one", "two", "three"}) {
    ASSERT_TRUE(nginx.put_file(std::string("root/") + name + ".exe", name));
  }
  // The first round fails at the save on completion, the second at a save that falls due between
  // files. Both have to give the same result.
  for (bool due_while_files_arrive : {false, true}) {
    SCOPED_TRACE(due_while_files_arrive);
    updater_setup setup(nginx.port());
    // A directory where the manifest file should be: every save fails.
    ASSERT_EQ(0, mkdir(setup.manifest.c_str(), 0700));
    std::vector<std::string> records = {record_for("one.exe", "one")};
    if (due_while_files_arrive) {
      // Ten seconds pass at every block: the save falls due during the second
      // download, so the third file is never fetched.
      setup.updater.download_progress = [](void *user, int, int) {
        // Nothing is waiting to be saved until the first file is in place, so moving the mark
        // during that download has no effect yet.
        static_cast<updater_setup *>(user)->updater.last_save_mark -= 11;
        return 0;
      };
      records = {record_for("one.exe", "one"), record_for("two.exe", "two"), record_for("three.exe", "three")};
    }
    // Both rounds share one server and its request count, so the difference matters, not the
    // total.
    const int before = nginx.count_requests("GET /root/three.exe");
    EXPECT_EQ(zarn_file_updater::update_manifest_unsaved, setup.run(records));
    EXPECT_EQ("one", read_file(setup.target + "/one.exe"));
    EXPECT_EQ(before, nginx.count_requests("GET /root/three.exe"));
    EXPECT_FALSE(file_exists(setup.target + "/three.exe"));
    int bail_lines = 0;
    // The failure must not be printed a second time when the update winds up.
    for (const std::string &line : setup.printed)
      bail_lines += line == "Error - unable to save manifest file.  Bailing out.";
    EXPECT_EQ(1, bail_lines);
    // Told once, as a local file the update cannot use (not a full disk).
    const std::vector<std::pair<int, std::string>> told = {
        {zarn_problem_cannot_update, "the local manifest cannot be saved"}};
    EXPECT_EQ(told, setup.problems);
  }
}

// The disk has room for the build but not for the manifest that records it:
// the problem told is a full disk, the manifest saved before stays whole. The
// folder is a small tmpfs in a private mount namespace of a child; the
// manifest is over a page, more than the build's resume record frees.
TEST(file_updater, full_disk_at_the_manifest_save_is_told_as_a_full_disk) {
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::string build(64 * 1024, 'b');
  ASSERT_TRUE(nginx.put_file("root/new.exe", build));
  updater_setup setup(nginx.port());
  const std::string folder = setup.target;
  // The first function mounts the small file system over the target folder and the second runs
  // inside it, so its files must be written there and not before.
  private_mounts_result ran = run_with_private_mounts([&] { return mount_small_tmpfs(folder, "512k"); }, [&] {
    std::string saved;
    // Sixty records with at least 64 digest digits and a 12-character name each come to 4560 bytes
    // or more, past one page of 4096.
    for (int i = 0; i < 60; i++) {
      const std::string name = "data_" + std::to_string(100 + i) + ".pak";
      // The empty files keep their entries from being dropped as deleted when the manifest is
      // loaded.
      ASSERT_TRUE(write_file(folder + "/" + name, ""));
      saved += record_for(name, "") + "\n";
    }
    ASSERT_TRUE(write_file(setup.manifest, saved));
    ASSERT_EQ(1, setup.updater.use_local_manifest(setup.manifest.c_str()));
    const std::string before = read_file(setup.manifest);
    ASSERT_GT(before.size(), 4096u);
    // Leaves room for the build and one page more: the download fits, a second copy of the
    // manifest beside the old one does not.
    ASSERT_TRUE(leave_free_bytes(folder, "filler", static_cast<long long>(build.size()) + 4096));
    // The same result as for any manifest that cannot be saved; only the reported problem names
    // the full disk.
    EXPECT_EQ(zarn_file_updater::update_manifest_unsaved, setup.run({record_for("new.exe", build)}));
    EXPECT_EQ(build, read_file(folder + "/new.exe"));
    EXPECT_EQ(before, read_file(setup.manifest));
    const std::vector<std::pair<int, std::string>> told = {
        {zarn_problem_disk_full, "the local manifest cannot be saved"}};
    EXPECT_EQ(told, setup.problems);
  });
  // Where such mounts are not permitted the test is skipped, not failed.
  if (ran == private_mounts_unavailable) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(private_mounts_done, ran);
}

// Kills an updater process at many moments of a slow download and checks that
// the managed file is always either the old or the new version, whole.
TEST(file_updater, killed_process_leaves_old_or_new_file_never_a_partial_one) {
  // At 256 KiB a second the 512 KiB file takes about two seconds, so the delays below fall before,
  // during and after the download.
  nginx_server nginx("location /slow/ { limit_rate 256k; }");
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  std::string fresh(512 * 1024, 'n');
  // Breaks up the uniform filling every 97 bytes, so a block written at the wrong offset would
  // show in the comparison.
  for (size_t i = 0; i < fresh.size(); i += 97) fresh[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(nginx.put_file("slow/app.exe", fresh));
  const std::string old_build = "old build";
  std::string record = record_for("app.exe", fresh);
  bool saw_old = false, saw_new = false;
  // The last round (-1) lets the child finish (within 30 s) instead of killing it.
  for (int delay_ms : {50, 300, 600, 900, 1200, 1500, 1800, 2100, 2500, -1}) {
    SCOPED_TRACE(delay_ms);
    updater_setup setup(nginx.port());
    ASSERT_TRUE(write_file(setup.target + "/app.exe", old_build));
    // Output still buffered would be copied into the child and could be printed twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setup.run({record}, "/slow");
      // Leaves at once without running destructors or exit handlers; going on would remove the
      // folder and stop the server that the parent still needs.
      _exit(0);
    }
    int status = 0;
    bool reaped = false;
    if (delay_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    } else {
      // Polls every 20 ms instead of blocking, so a stuck child cannot hang the test for ever.
      for (int waited = 0; waited < 30000 && !reaped; waited += 20) {
        reaped = waitpid(child, &status, WNOHANG) == child;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!reaped) {
      // This signal cannot be caught, so the child gets no chance to tidy up. A child that has
      // already finished keeps its process number until it is waited for, so the signal cannot hit
      // another process.
      kill(child, SIGKILL);
      ASSERT_EQ(child, waitpid(child, &status, 0));
    }
    std::string now = read_file(setup.target + "/app.exe");
    EXPECT_TRUE(now == old_build || now == fresh) << "size " << now.size();
    saw_old = saw_old || now == old_build;
    saw_new = saw_new || now == fresh;
    // A manifest, if one was written, names the new version only when it is in place.
    if (file_exists(setup.manifest) && read_file(setup.manifest).find(record) != std::string::npos) {
      EXPECT_EQ(fresh, now);
    }
  }
  // Both outcomes have to occur, or the delays missed the moment of replacement and the rounds
  // proved nothing.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

}  // namespace
