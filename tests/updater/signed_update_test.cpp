// The update run in signed mode against nginx, with keys and signatures made
// by the real minisign: what is accepted, what is refused (and that a refusal
// downloads nothing and leaves the installed client and every state file as
// they were), key rotation, mirrors and HTTPS.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/tls_settings.h"
#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/support/test_pki.h"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"
#include "updater/remote_manifest.h"
#include "updater/update_job.h"
#include "updater/update_run.h"

namespace {

// The path as requested, with a leading slash. area below is the same directory relative to a
// server's document root, with a trailing slash so that file names can be appended.
const char *const root = "/downloads/tamsel_v3";
const char *const list_name = "manifest_macos_executables.txt.gz";
const std::string area = "downloads/tamsel_v3/";
const std::string old_client = "installed client 1";
const std::string new_client = "new client build 2";

// The expiry counts from the moment of the call. A negative expires_in gives a list that has
// already expired, as comment(11, -1) does.
std::string comment(long long serial, long long expires_in = 86400) {
  return "serial:" + std::to_string(serial) + " expires:" + std::to_string(time(nullptr) + expires_in);
}

// Publishes the list (gzip) on the server and signs it there with minisign.
bool publish(const nginx_server &server, const std::string &list, const std::string &trusted_comment,
             const minisign_key &signer, bool legacy = false) {
  // The signature covers the compressed bytes as they lie on the server, so the file must be
  // written before it is signed. Putting another file under the list's name afterwards leaves the
  // old signature in place, which several tests use to make a mismatch.
  return server.put_file(area + list_name, compress_text(list, true)) &&
         signer.sign(server.document_root() + "/" + area + list_name, trusted_comment, legacy);
}

// The digest names the hash in the record. Signed mode refuses a list whose record carries only
// MD5, while unsigned mode takes it.
std::string new_client_list(const char *digest = "SHA256") { return record_for("client_2.exe", new_client, digest) + "\n"; }

// A launcher-like configuration directory with an installed client, its
// manifest and a trust history, and the two keys of the tests.
struct signed_setup {
  // Must stay the first member: the keys below are made in its path, and members are initialised
  // in the order of their declaration and destroyed in reverse.
  temp_dir dir;
  minisign_key key{dir.path(), "release"};
  minisign_key other{dir.path(), "other"};
  std::string exe = dir / "executables";
  std::string manifest = dir / "executables/update_manifest.lst";
  std::string temporary = dir / "executables/download.tmp";
  std::string trust = dir / "update_trust.lst";
  // The keys and servers settings as a user would write them. Tests change them between
  // construction and run, which reads them anew each time.
  std::string keys;
  std::string servers;

  // Leaves client_1.exe installed and recorded, and serial 10 as the last one seen from the
  // release key. That is why the tests sign with 11 for a list to be accepted and with 9 for a
  // rollback. The other key has no line in the trust file and is not in keys.
  signed_setup() {
    global_verbose_level = 0;
    mkdir(exe.c_str(), 0700);
    keys = key.public_line();
    write_file(exe + "/client_1.exe", old_client);
    write_file(manifest, "# manifest\n" + record_for("client_1.exe", old_client) + "\n");
    write_file(trust, key.key_id_text() + " 10\n");
  }
  // The problems the last run told, as the window would hear them.
  std::vector<std::pair<int, std::string>> problems;

  // A constructor cannot use the fatal ASSERT macros, so failures in making the keys are kept for
  // the test to assert here before it runs anything.
  bool ready() const { return key.ok() && other.ok() && !keys.empty(); }
  // Runs one update with the current settings and returns its result. The caller's capture has to
  // exist before the call; it is ended here, so that the text can be searched and gtest's own
  // messages reach the real output again.
  int run(stdout_capture &out) {
    // Derives from the standard output events so that the status lines are still printed for
    // has_line, while problems are recorded. The detail is copied into a string and so outlives
    // the callback.
    struct recording_events : zarn_stdout_update_events {
      // A local class cannot reach the members of the setup around it, so it gets a pointer to the
      // vector.
      std::vector<std::pair<int, std::string>> *problems;
      void problem(int problem, const char *detail) override { problems->push_back({problem, detail}); }
    } events;
    events.problems = &problems;
    // Each run starts with an empty record, so a test may run twice and count only the problems of
    // the last run.
    problems.clear();
    // The job holds plain pointers into the strings of this setup. They stay valid because nothing
    // changes those strings until the run has returned.
    zarn_update_job job = {{servers.c_str(), keys.c_str(), "", trust.c_str()},
                           root, list_name, manifest.c_str(), exe.c_str(), temporary.c_str(), nullptr, nullptr,
                           global_verbose_level, &events, zarn_default_update_bounds()};
    int result = zarn_run_update(job);
    out.restore();
    return result;
  }
};

// The same with one nginx as its only server.
struct served_setup : signed_setup {
  nginx_server nginx;
  // The server is a member and so is already constructed when this body runs, which makes its port
  // known here.
  served_setup() { servers = nginx.host_port(); }
};

// Serves the new client beside the list.
bool serve_client(const nginx_server &server) { return server.put_file(area + "client_2.exe", new_client); }

TEST(signed_update, good_list_installs_and_raises_the_serial_then_an_older_one_is_refused) {
  served_setup s;
  nginx_server &nginx = s.nginx;
  ASSERT_TRUE(s.ready() && nginx.running()) << nginx.failure();
  ASSERT_TRUE(serve_client(nginx));
  // Serial 42 is above the 10 in the trust file, so the list is accepted and 42 becomes the new
  // floor for this key.
  ASSERT_TRUE(publish(nginx, new_client_list(), comment(42), s.key));
  {
    stdout_capture out;
    ASSERT_EQ(1, s.run(out));
    EXPECT_TRUE(out.has_line("One file to update.")) << out.text();
  }
  EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  EXPECT_EQ(s.key.key_id_text() + " 42\n", read_file(s.trust));
  EXPECT_NE(std::string::npos, read_file(s.manifest).find("client_2.exe"));

  // The same serial again is fine; a lower one is a rollback.
  {
    stdout_capture out;
    EXPECT_EQ(1, s.run(out));
    // client_2.exe was installed and recorded by the first run, so the equal serial passes the
    // check and leaves nothing to download.
    EXPECT_TRUE(out.has_line("Everything appears to be up to date already.")) << out.text();
  }
  // The added line changes the bytes of the list but not its records, and the signature over it is
  // good. Only the serial, 41 after 42, can cause the refusal.
  ASSERT_TRUE(publish(nginx, new_client_list() + "# older\n", comment(41), s.key));
  std::string manifest_before = read_file(s.manifest);
  stdout_capture out;
  EXPECT_EQ(0, s.run(out));
  EXPECT_TRUE(out.has_line("Update list signature check failed: older serial, aborting update.")) << out.text();
  EXPECT_EQ(s.key.key_id_text() + " 42\n", read_file(s.trust));
  EXPECT_EQ(manifest_before, read_file(s.manifest));
}

// A correctly signed list is still no licence to replace the launcher's own
// files: a list naming the lock or the manifest installs neither, and the
// installed client, its manifest and the lock stay as they were.
TEST(signed_update, signed_lists_naming_the_launchers_own_files_install_nothing) {
  for (const char *name : {"lock.tmp", "update_manifest.lst"}) {
    SCOPED_TRACE(name);
    served_setup s;
    ASSERT_TRUE(s.ready() && s.nginx.running()) << s.nginx.failure();
    const std::string hostile = "signed, but named like the launcher's own file";
    ASSERT_TRUE(s.nginx.put_file(area + name, hostile));
    ASSERT_TRUE(publish(s.nginx, record_for(name, hostile) + "\n", comment(42), s.key));
    // Stands for the lock of another launcher, with known contents, so that a replacement would
    // show below.
    ASSERT_TRUE(write_file(s.exe + "/lock.tmp", "lock of a running launcher"));
    const std::string manifest_before = read_file(s.manifest);
    stdout_capture out;
    // An unusable name is skipped, not treated as a failed update: the run still succeeds, with
    // nothing left to install.
    ASSERT_EQ(1, s.run(out));
    EXPECT_TRUE(out.has_line("Error in run_executable_updater(), unsafe file name skipped.")) << out.text();
    EXPECT_TRUE(out.has_line("Everything appears to be up to date already.")) << out.text();
    // In a request line the path is followed by a space, so the pattern counts requests for
    // exactly this name.
    EXPECT_EQ(0, s.nginx.count_requests(std::string("/") + name + " "));
    EXPECT_EQ("lock of a running launcher", read_file(s.exe + "/lock.tmp"));
    EXPECT_EQ(manifest_before, read_file(s.manifest));
    EXPECT_EQ(old_client, read_file(s.exe + "/client_1.exe"));
  }
}

// One way for a list to be refused. The reason is the text expected in the status line, and
// several cases may share it. prepare publishes onto a fresh server and returns false if that
// fails, so that a broken preparation is not taken for a refusal.
struct refusal_case {
  const char *reason;
  std::function<bool(signed_setup &, nginx_server &)> prepare;
};

TEST(signed_update, refused_lists_download_nothing_and_leave_every_file_alone) {
  const std::string sig = area + list_name + ".minisig";
  const std::vector<refusal_case> cases = {
      {"bad signature",
       [](signed_setup &s, nginx_server &n) {
         // Signed as published, then served changed by one byte.
         if (!publish(n, new_client_list(), comment(11), s.key)) return false;
         std::string gz = read_file(n.document_root() + "/" + area + list_name);
         // A gzip file ends in a four-byte checksum and a four-byte length, so this flips a bit in
         // the last byte of the checksum. The size and the compressed data stay the same, and the
         // signature no longer fits.
         gz[gz.size() - 5] ^= 0x01;
         return n.put_file(area + list_name, gz);
       }},
      {"unknown key", [](signed_setup &s, nginx_server &n) { return publish(n, new_client_list(), comment(11), s.other); }},
      {"legacy algorithm",
       [](signed_setup &s, nginx_server &n) { return publish(n, new_client_list(), comment(11), s.key, true); }},
      {"missing signature",
       [sig](signed_setup &s, nginx_server &n) {
         // The list itself stays on the server, so only the absent signature can stop the run.
         return publish(n, new_client_list(), comment(11), s.key) && n.remove_file(sig);
       }},
      {"signature file too large",
       [sig](signed_setup &s, nginx_server &n) {
         // The file still begins with a good signature; the added newlines alone take it past the
         // size limit.
         return publish(n, new_client_list(), comment(11), s.key) &&
                n.put_file(sig, read_file(n.document_root() + "/" + sig) + std::string(4096, '\n'));
       }},
      {"malformed signature",
       [sig](signed_setup &s, nginx_server &n) {
         return publish(n, new_client_list(), comment(11), s.key) &&
                n.put_file(sig, "untrusted comment: x\nnot base64 at all\n");
       }},
      {"malformed signature",
       [](signed_setup &s, nginx_server &n) {
         // The signature is genuine, but its trusted comment has no expires field. That is told as
         // a malformed signature too.
         return publish(n, new_client_list(), "serial:11 file:list", s.key);
       }},
      {"bad signature",
       [](signed_setup &s, nginx_server &n) {
         // The list under the digest the signature names holds other bytes.
         const std::string gz = compress_text(new_client_list(), true);
         // Compressing the same text twice gives the same bytes, so the digest of gz is that of
         // the published list. The run finds a list under the digest name, and its bytes are not
         // the signed ones. The good list under the plain name does not rescue it.
         return publish(n, new_client_list(), comment(11) + " digest:" + hex_digest("SHA256", gz), s.key) &&
                n.put_file(area + list_name + "." + hex_digest("SHA256", gz), compress_text("# other\n", true));
       }},
      {"bad signature",
       [](signed_setup &s, nginx_server &n) {
         // Signed over the list, but naming another list's digest.
         return publish(n, new_client_list(), comment(11) + " digest:" + hex_digest("SHA256", "other"), s.key);
       }},
      {"expired list", [](signed_setup &s, nginx_server &n) { return publish(n, new_client_list(), comment(11, -1), s.key); }},
      {"older serial", [](signed_setup &s, nginx_server &n) { return publish(n, new_client_list(), comment(9), s.key); }},
      {"older serial",
       [](signed_setup &s, nginx_server &n) {
         // An older signature replayed with the list it names, still kept under its digest.
         const std::string gz = compress_text(new_client_list(), true);
         // The list and signature agree in every way here; 9 is below the recorded 10, and that
         // alone refuses them.
         return publish(n, new_client_list(), comment(9) + " digest:" + hex_digest("SHA256", gz), s.key) &&
                n.put_file(area + list_name + "." + hex_digest("SHA256", gz), gz);
       }},
      {"unverifiable record",
       [](signed_setup &s, nginx_server &n) { return publish(n, new_client_list("MD5"), comment(11), s.key); }},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.reason);
    served_setup s;
    nginx_server &nginx = s.nginx;
    ASSERT_TRUE(s.ready() && nginx.running()) << nginx.failure();
    // The client is really on offer, so a count of zero requests below shows that the run did not
    // ask, not that there was nothing to get.
    ASSERT_TRUE(serve_client(nginx));
    ASSERT_TRUE(c.prepare(s, nginx));
    // Taken after the preparation and just before the run, so any difference later comes from the
    // run itself.
    std::string manifest_before = read_file(s.manifest), trust_before = read_file(s.trust);
    stdout_capture out;
    EXPECT_EQ(0, s.run(out));
    EXPECT_TRUE(out.has_line(std::string("Update list signature check failed: ") + c.reason + ", aborting update."))
        << out.text();
    // Without a trailing space the pattern also counts longer names that contain client_2.exe.
    EXPECT_EQ(0, nginx.count_requests("client_2.exe"));
    EXPECT_FALSE(file_exists(s.exe + "/client_2.exe"));
    EXPECT_EQ(old_client, read_file(s.exe + "/client_1.exe"));
    EXPECT_EQ(manifest_before, read_file(s.manifest));
    // The serial of a refused list must not be recorded. Otherwise a list that failed its check
    // could raise the floor and shut out good lists that come later.
    EXPECT_EQ(trust_before, read_file(s.trust));
  }
}

// A signature naming its list's digest takes the list kept under that name,
// whatever the plain name serves by now; an area that does not keep it
// serves the plain name.
TEST(signed_update, a_signature_naming_a_digest_takes_the_list_kept_under_it) {
  // With the list kept under its digest, the plain name serves something else, and using it would
  // fail the signature. Without it, the digest name gives a 404 and the run falls back to the
  // plain name.
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept under its digest" : "only under the plain name");
    served_setup s;
    ASSERT_TRUE(s.ready() && s.nginx.running()) << s.nginx.failure();
    ASSERT_TRUE(serve_client(s.nginx));
    const std::string gz = compress_text(new_client_list(), true);
    const std::string digest_name = list_name + std::string(".") + hex_digest("SHA256", gz);
    ASSERT_TRUE(publish(s.nginx, new_client_list(), comment(11) + " digest:" + hex_digest("SHA256", gz), s.key));
    if (kept) {
      ASSERT_TRUE(s.nginx.put_file(area + digest_name, gz));
      // A newer list under the plain name, as a cache pairs it with this signature.
      ASSERT_TRUE(s.nginx.put_file(area + list_name, compress_text("# a newer list\n", true)));
    }
    stdout_capture out;
    EXPECT_EQ(1, s.run(out));
    EXPECT_TRUE(out.has_line("One file to update.")) << out.text();
    EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
    // The space after the name keeps requests for the signature and for the digest name out of
    // this count, as both begin with the plain name.
    EXPECT_EQ(kept ? 0 : 1, s.nginx.count_requests(std::string(root) + "/" + list_name + " "));
    // The digest name is asked first in both cases, and just once.
    EXPECT_EQ(1, s.nginx.count_requests(digest_name));
    // Falling back to the plain name is normal operation and is not told to the player.
    EXPECT_TRUE(s.problems.empty());
  }
}

// Only a 4xx under the digest name says the area does not keep that list; a
// server in trouble there (5xx) is passed over like one in trouble with the
// plain list, and its plain list is not asked for instead.
TEST(signed_update, a_server_in_trouble_under_the_digest_name_is_passed_over_and_every_file_kept) {
  signed_setup s;
  ASSERT_TRUE(s.ready());
  // The pattern matches only names ending in .gz, a dot and 64 hex digits, so the signature and
  // the plain list of this server are still served normally.
  nginx_server troubled("location ~ \"\\.gz\\.[0-9a-f]{64}$\" { return 503; }"), good;
  ASSERT_TRUE(troubled.running()) << troubled.failure();
  ASSERT_TRUE(good.running()) << good.failure();
  const std::string gz = compress_text(new_client_list(), true);
  const std::string digest = hex_digest("SHA256", gz);
  // Both servers get the same complete set of files; the 503 is the only difference between them.
  for (nginx_server *n : {&troubled, &good}) {
    ASSERT_TRUE(serve_client(*n));
    ASSERT_TRUE(publish(*n, new_client_list(), comment(11) + " digest:" + digest, s.key));
    ASSERT_TRUE(n->put_file(area + list_name + "." + digest, gz));
  }
  s.servers = troubled.host_port();
  const std::string manifest_before = read_file(s.manifest), trust_before = read_file(s.trust);
  {
    stdout_capture out;
    EXPECT_EQ(0, s.run(out));
    EXPECT_TRUE(out.has_line(std::string("Error fetching update file '") + list_name +
                             "' from remote server, aborting update."))
        << out.text();
  }
  // Checked before the second run, because the server's count goes on across runs and would then
  // be higher.
  EXPECT_EQ(1, troubled.count_requests(list_name + std::string(".") + digest + " "));
  EXPECT_EQ(0, troubled.count_requests(list_name + std::string(" ")));
  EXPECT_FALSE(file_exists(s.exe + "/client_2.exe"));
  EXPECT_EQ(old_client, read_file(s.exe + "/client_1.exe"));
  EXPECT_EQ(manifest_before, read_file(s.manifest));
  EXPECT_EQ(trust_before, read_file(s.trust));

  // With a second server behind it, the same trouble leads to the next server instead of ending
  // the update.
  s.servers = troubled.host_port() + ", " + good.host_port();
  stdout_capture out;
  EXPECT_EQ(1, s.run(out));
  EXPECT_TRUE(out.has_line("Update server http://" + troubled.host_port() +
                           " did not deliver the update list, trying the next one."))
      << out.text();
  EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  // Holds over both runs: the plain list was not asked for in either, although the server had it
  // with a good signature.
  EXPECT_EQ(0, troubled.count_requests(list_name + std::string(" ")));
  EXPECT_EQ(0, troubled.count_requests("client_2.exe"));
}

TEST(signed_update, a_list_larger_than_the_cap_is_not_taken_into_memory) {
  served_setup s;
  nginx_server &nginx = s.nginx;
  ASSERT_TRUE(s.ready() && nginx.running()) << nginx.failure();
  const std::string path = nginx.document_root() + "/" + area + list_name;
  // One byte above the limit, so 67108865 bytes for the limit of 67108864 that the log line names.
  // The body need not be valid gzip, because it is refused for its size first.
  ASSERT_TRUE(nginx.put_file(area + list_name, std::string(http_fetch_remote_manifest_data::inflated_size_limit + 1, 'x')));
  // A good signature with a fresh serial that names no digest, so the run goes straight to the
  // plain name and the size is the only reason to stop.
  ASSERT_TRUE(s.key.sign(path, comment(11)));
  std::string trust_before = read_file(s.trust);
  report_capture log(1);
  stdout_capture out;
  // The player sees an ordinary failed fetch, not a failed signature check; the size appears in
  // the log only.
  EXPECT_EQ(0, s.run(out));
  EXPECT_TRUE(out.has_line(std::string("Error fetching update file '") + list_name +
                           "' from remote server, aborting update."))
      << out.text();
  EXPECT_TRUE(log.has_line("Error in zarn_fetch_into_memory(), body larger than 67108864 bytes.")) << log.text();
  EXPECT_EQ(trust_before, read_file(s.trust));
}

TEST(signed_update, key_rotation_accepts_lists_from_either_key) {
  served_setup s;
  nginx_server &nginx = s.nginx;
  ASSERT_TRUE(s.ready() && nginx.running()) << nginx.failure();
  // Keys in the setting are separated by a semicolon, and the spaces around it do not matter.
  s.keys = s.key.public_line() + " ; " + s.other.public_line();
  ASSERT_TRUE(serve_client(nginx));
  // Serial 3 is below the 10 recorded for the release key, yet it is accepted, because serials are
  // compared per key.
  ASSERT_TRUE(publish(nginx, new_client_list(), comment(3), s.other));
  {
    stdout_capture out;
    ASSERT_EQ(1, s.run(out)) << out.text();
  }
  EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  // The second key gets a line of its own after the first, whose 10 stays as it was.
  EXPECT_EQ(s.key.key_id_text() + " 10\n" + s.other.key_id_text() + " 3\n", read_file(s.trust));
  ASSERT_TRUE(publish(nginx, new_client_list(), comment(12), s.key));
  stdout_capture out;
  ASSERT_EQ(1, s.run(out)) << out.text();
  // Only the line of the key that signed is raised, here from 10 to 12. A single floor shared by
  // both keys would block one of them during a rotation.
  EXPECT_EQ(s.key.key_id_text() + " 12\n" + s.other.key_id_text() + " 3\n", read_file(s.trust));
}

// A server that refuses to hand out the signature (403) is told as such to
// the player, though the status line stays the missing signature's; one
// that has none (404) is a missing signature; a list that pulls every build
// it names says that the publisher withdrew them.
TEST(signed_update, a_refused_signature_and_a_list_without_builds_are_told_by_their_cause) {
  // nginx_config is added to the server's configuration and comment_extra to the trusted comment.
  // The two 4xx rows share their status line and differ only in the problem told to the player.
  struct row {
    const char *name;
    std::string nginx_config, comment_extra;
    int result;
    std::string line;  // on standard output
    int problem;
    std::string detail;
  } rows[] = {
      {"signature forbidden", "location ~ \\.minisig$ { return 403; }", "", 0,
       "Update list signature check failed: missing signature, aborting update.", zarn_problem_server_answer,
       "403 Forbidden"},
      {"signature not there", "location ~ \\.minisig$ { return 404; }", "", 0,
       "Update list signature check failed: missing signature, aborting update.", zarn_problem_list_refused,
       "missing signature"},
      {"every build pulled", "", " pulled:client_2.exe", 1, "Everything appears to be up to date already.",
       zarn_problem_all_withdrawn, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    signed_setup s;
    nginx_server nginx(r.nginx_config);
    ASSERT_TRUE(s.ready() && nginx.running()) << nginx.failure();
    s.servers = nginx.host_port();
    ASSERT_TRUE(serve_client(nginx));
    // The signature file does exist on disk in each row; in the first two it is the server's
    // configuration that keeps it back.
    ASSERT_TRUE(publish(nginx, new_client_list(), comment(42) + r.comment_extra, s.key));
    const std::string manifest_before = read_file(s.manifest);
    stdout_capture out;
    // Pulling every build is not a failure: the run returns 1 and installs nothing, and the cause
    // reaches the player only as a problem.
    EXPECT_EQ(r.result, s.run(out));
    EXPECT_TRUE(out.has_line(r.line)) << out.text();
    ASSERT_EQ(1u, s.problems.size()) << out.text();
    EXPECT_EQ(r.problem, s.problems[0].first);
    EXPECT_EQ(r.detail, s.problems[0].second);
    EXPECT_EQ(manifest_before, read_file(s.manifest));
    EXPECT_FALSE(file_exists(s.exe + "/client_2.exe"));
  }
}

TEST(signed_update, unusable_settings_and_state_stop_before_any_request) {
  struct row {
    const char *name;
    std::string servers, keys, trust_content, line;
    int problem;
    std::string detail;  // what the player reads
  };
  // Lends the rows a well-formed key line before the setup of each row exists. Its own directory
  // is not used for a run.
  signed_setup probe;
  // One server for all rows, so that the single count at the end covers them together.
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  const std::vector<row> rows = {
      {"no server", "", probe.keys, "", "No update server set, skipping the update.", zarn_problem_no_server, ""},
      {"blank server", "  ", probe.keys, "", "No update server set, skipping the update.", zarn_problem_no_server,
       ""},
      {"bad key", nginx.host_port(), "RWQnot-a-key", "", "Bad update public key setting, aborting update.",
       zarn_problem_cannot_update, "the update key setting is not valid"},
      {"bad trust file", nginx.host_port(), probe.keys, "0123 nonsense\n", "", zarn_problem_cannot_update,
       "the update trust file cannot be read"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    signed_setup s;
    ASSERT_TRUE(s.ready());
    s.servers = r.servers;
    // A row with the probe's key means a valid key. It is replaced by the key of this setup, which
    // is the one its trust file knows.
    s.keys = r.keys == probe.keys ? s.key.public_line() : r.keys;
    // An empty trust_content keeps the good trust file from the constructor.
    if (!r.trust_content.empty()) {
      ASSERT_TRUE(write_file(s.trust, r.trust_content));
    }
    std::string trust_before = read_file(s.trust);
    stdout_capture out;
    EXPECT_EQ(0, s.run(out));
    // The path of the trust file differs in each setup, so this message cannot be written in the
    // table; an empty line there stands for it.
    std::string line = r.line.empty() ? "Unable to read update trust file '" + s.trust + "', aborting update." : r.line;
    EXPECT_TRUE(out.has_line(line)) << out.text();
    // An unreadable trust file is left as it is. Replacing it with a fresh one would forget the
    // serials already seen.
    EXPECT_EQ(trust_before, read_file(s.trust));
    ASSERT_EQ(1u, s.problems.size());
    EXPECT_EQ(r.problem, s.problems[0].first);
    EXPECT_EQ(r.detail, s.problems[0].second);
  }
  // Settings and trust file are checked before the network is used, so no row may have sent a
  // request.
  EXPECT_EQ(0, nginx.count_requests("GET"));
}

TEST(signed_update, unsigned_mode_says_so_in_the_debug_log) {
  signed_setup s;
  nginx_server nginx;
  ASSERT_TRUE(nginx.running()) << nginx.failure();
  s.servers = nginx.host_port();
  // Only a separator and blanks, so the setting holds no key and the run is unsigned rather than
  // refused for a bad key.
  s.keys = " ; ";
  ASSERT_TRUE(serve_client(nginx));
  // No signature is published, and the record has only an MD5, which signed mode would refuse as
  // unverifiable.
  ASSERT_TRUE(nginx.put_file(area + list_name, compress_text(new_client_list("MD5"), true)));
  report_capture log(1);
  stdout_capture out;
  ASSERT_EQ(1, s.run(out)) << out.text();
  EXPECT_TRUE(log.has_line("Update list signature not checked: no update public key is set.")) << log.text();
  EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  EXPECT_EQ(0, nginx.count_requests(".minisig"));
}

TEST(signed_update, mirrors_take_over_when_a_server_is_down_or_serves_a_bad_signature) {
  signed_setup s;
  ASSERT_TRUE(s.ready());
  nginx_server bad, good;
  ASSERT_TRUE(bad.running() && good.running());
  ASSERT_TRUE(serve_client(bad) && serve_client(good));
  // The signature is good in itself but comes from a key that is not in the setting, hence the
  // unknown key below.
  ASSERT_TRUE(publish(bad, new_client_list(), comment(11), s.other));
  ASSERT_TRUE(publish(good, new_client_list(), comment(11), s.key));
  // Nothing listens on this port, so the first server in the list refuses the connection.
  int closed = pick_free_loopback_port();
  // Mixes entries with and without a space after the comma and with and without a scheme. An
  // address without one is taken as http, as the messages below show.
  s.servers = "127.0.0.1:" + std::to_string(closed) + ", " + bad.host_port() + ",http://" + good.host_port();
  stdout_capture out;
  ASSERT_EQ(1, s.run(out)) << out.text();
  EXPECT_TRUE(out.has_line("Update server http://127.0.0.1:" + std::to_string(closed) +
                           " did not deliver the update list, trying the next one."))
      << out.text();
  EXPECT_TRUE(out.has_line("Update server http://" + bad.host_port() +
                           " failed the list signature check: unknown key, trying the next one."))
      << out.text();
  EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  // A server whose list was refused is not asked for files either.
  EXPECT_EQ(0, bad.count_requests("client_2.exe"));
  EXPECT_EQ(1, good.count_requests(area + "client_2.exe "));
}

// A signature the server does not have is missing; one whose transfer was
// cut only did not arrive, which is the network's fault, not the list's.
TEST(signed_update, a_cut_signature_is_not_taken_for_a_missing_one) {
  // The first server gives one of three answers for the signature, and line is the end of the
  // message expected about it. The second server is sound, so the run succeeds in each row.
  const struct {
    const char *name;
    int kind;  // 0: 404, 1: cut, 2: 503
    std::string line;
  } rows[] = {
      {"not there", 0, "failed the list signature check: missing signature, trying the next one."},
      {"cut", 1, "did not deliver the update list, trying the next one."},
      {"a server in trouble", 2, "did not deliver the update list, trying the next one."},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    served_setup s;
    ASSERT_TRUE(s.ready() && s.nginx.running()) << s.nginx.failure();
    ASSERT_TRUE(serve_client(s.nginx) && publish(s.nginx, new_client_list(), comment(11), s.key));
    const std::string signature = read_file(s.nginx.document_root() + "/" + area + list_name + ".minisig");
    // The cut answer is the start of a real response, 80 bytes and then a closed connection, so
    // the client has begun to receive something when it breaks off. The other two are complete
    // responses with an error status.
    const std::vector<fault_step> answer =
        row.kind == 1   ? std::vector<fault_step>{fault_step::send(http_response(signature).substr(0, 80)), fault_step::close()}
        : row.kind == 2 ? std::vector<fault_step>{fault_step::send(http_response("", true, "HTTP/1.1 503 Service Unavailable"))}
                        : std::vector<fault_step>{fault_step::send(http_response("", true, "HTTP/1.1 404 Not Found"))};
    fault_server first(answer);
    s.servers = first.host_port() + "," + s.nginx.host_port();
    stdout_capture out;
    ASSERT_EQ(1, s.run(out)) << out.text();
    EXPECT_TRUE(out.has_line("Update server http://" + first.host_port() + " " + row.line)) << out.text();
    EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  }
}

TEST(signed_update, files_fail_over_to_the_later_servers_only) {
  signed_setup s;
  ASSERT_TRUE(s.ready());
  nginx_server before, list_server, without_file, with_file;
  ASSERT_TRUE(before.running() && list_server.running() && without_file.running() && with_file.running());
  // The first server has the file but a bad list; the list server lacks the
  // file, the next one serves a corrupt copy, the last one the real file.
  ASSERT_TRUE(serve_client(before) && serve_client(with_file));
  // As long as the real client but different in its last character, so the size cannot give it
  // away and the hash has to.
  ASSERT_TRUE(without_file.put_file(area + "client_2.exe", "new client build X"));
  ASSERT_TRUE(publish(before, new_client_list(), comment(11), s.other));
  ASSERT_TRUE(publish(list_server, new_client_list(), comment(11), s.key));
  // The order matters: the files are sought from the server that delivered the list onward, never
  // from one before it.
  s.servers = before.host_port() + "," + list_server.host_port() + "," + without_file.host_port() + "," +
              with_file.host_port();
  stdout_capture out;
  ASSERT_EQ(1, s.run(out)) << out.text();
  EXPECT_TRUE(out.has_line("Downloaded file 'client_2.exe' has the wrong hash.")) << out.text();
  EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  // The list server is also asked for a delta first (client_1 is installed),
  // so the servers that have the file count whole-file requests.
  EXPECT_EQ(0, before.count_requests("client_2.exe"));
  // One request each tells the path of the search: not found, then the wrong hash, then the real
  // file. The area and the trailing space limit the counts to the whole file.
  EXPECT_EQ(1, list_server.count_requests(area + "client_2.exe "));
  EXPECT_EQ(1, without_file.count_requests(area + "client_2.exe "));
  EXPECT_EQ(1, with_file.count_requests(area + "client_2.exe "));
}

// HTTPS with the certificates of tests/support/test_pki.h.
class signed_update_https : public ::testing::Test {
 protected:
  temp_dir pki;
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
  // certificates.
  void SetUp() override { ASSERT_TRUE(make_test_pki(pki.path())); }
  // The TLS context and the chain file setting are global to the process. Both are reset so that
  // later tests do not meet a freed context or the authority of this test's directory, which is
  // gone by then.
  void TearDown() override {
    SSL_CTX_free(global_ssl_context);
    global_ssl_context = nullptr;
    zarn_ssl_set_rsa_chain_file(nullptr);
  }
  // Sets the added authority first and then starts TLS, with or without trust in the test
  // certificates. Has to be called before a run against an https server.
  void start_tls(bool with_test_ca) {
    zarn_ssl_set_rsa_chain_file(with_test_ca ? (pki / "ca.pem").c_str() : "");
    ASSERT_EQ(1, zarn_ssl_startup());
  }
};

TEST_F(signed_update_https, certificate_from_the_added_authority_serves_a_signed_update) {
  start_tls(true);
  // An address and a host name are matched against different entries of a certificate, so each is
  // tried.
  for (const char *host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    signed_setup s;
    nginx_server nginx("", pki / "good.pem", pki / "good.key");
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(nginx.running()) << nginx.failure();
    ASSERT_TRUE(serve_client(nginx));
    ASSERT_TRUE(publish(nginx, new_client_list(), comment(11), s.key));
    // The scheme has to be written out here, since a server without one is contacted over plain
    // http.
    s.servers = std::string("https://") + host + ":" + std::to_string(nginx.port());
    stdout_capture out;
    ASSERT_EQ(1, s.run(out)) << out.text();
    EXPECT_EQ(new_client, read_file(s.exe + "/client_2.exe"));
  }
}

TEST_F(signed_update_https, refused_certificates_fail_the_fetch_with_their_reason) {
  // The certificate is a file name stem in the pki directory. The first two rows trust the
  // authority but reach a host the certificate was not made for; the third has the right host and
  // lacks the authority. The reasons are OpenSSL's own verification messages.
  struct row {
    const char *certificate;
    const char *host;
    bool test_ca;
    const char *reason;
  } rows[] = {
      {"other", "127.0.0.1", true, "IP address mismatch"},
      {"other", "localhost", true, "hostname mismatch"},
      {"good", "127.0.0.1", false, "unable to get local issuer certificate"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.certificate) + " " + r.host);
    // Started again for each row, because the last one must run without the test authority.
    start_tls(r.test_ca);
    signed_setup s;
    nginx_server nginx("", pki / (std::string(r.certificate) + ".pem"), pki / (std::string(r.certificate) + ".key"));
    ASSERT_TRUE(s.ready());
    ASSERT_TRUE(nginx.running()) << nginx.failure();
    ASSERT_TRUE(serve_client(nginx));
    // The list and its signature are good, so the certificate is the only thing that can fail the
    // run.
    ASSERT_TRUE(publish(nginx, new_client_list(), comment(11), s.key));
    s.servers = std::string("https://") + r.host + ":" + std::to_string(nginx.port());
    std::string trust_before = read_file(s.trust);
    stdout_capture out;
    EXPECT_EQ(0, s.run(out));
    EXPECT_TRUE(out.has_line("Server " + s.servers + " failed the certificate check: " + r.reason + "."))
        << out.text();
    EXPECT_TRUE(out.has_line(std::string("Error fetching update file '") + list_name +
                             "' from remote server, aborting update."))
        << out.text();
    // The check fails during the handshake, before any request is sent, so the server logs no GET.
    EXPECT_EQ(0, nginx.count_requests("GET"));
    EXPECT_EQ(trust_before, read_file(s.trust));
    // The player reads that the certificate was refused, and why.
    ASSERT_EQ(1u, s.problems.size());
    EXPECT_EQ(zarn_problem_certificate, s.problems[0].first);
    EXPECT_EQ(r.reason, s.problems[0].second);
  }
}

}  // namespace
