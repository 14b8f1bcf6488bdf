/*
 * Checks publish_verify() against small signed areas, built in a temporary directory with the
 * publisher's own functions. The fixture makes a key, publishes two ordinary builds and a beta,
 * and points the settings at the result. A typical test then damages the area, the settings or a
 * copy behind a local nginx, runs verify and searches the report text. The return value carries
 * the verdict: 1 also covers reports with a WARNING, while 0 goes with a PROBLEM. Signing and
 * checking use the same fixed time, so the dates and day counts in the expected text do not depend
 * on the clock.
 */
#include "publish/publish_verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_digest_lists.h"
#include "publish/publish_key.h"
#include "publish/publish_list.h"
#include "publish/publish_signer.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/update_layout.h"

namespace {

// 1800000000 is 2027-01-15 08:00 UTC. The first test expects the literal expiry "2027-02-14 08:00
// UTC", 30 days later, so changing this value means changing that text too.
const long long now = 1800000000;
const long long day = 86400;

// GoogleTest builds a new fixture object for each test, so altered settings, areas and keys do not
// carry over from one test to the next. Within one test they do, unless fresh_area() is called
// again.
class publish_verify_test : public ::testing::Test {
 protected:
  // The keys must exist before fresh_area(), which signs with one and copies its public text into
  // the settings.
  void SetUp() override {
    ASSERT_EQ(1, key.generate());
    ASSERT_EQ(1, other_key.generate());
    fresh_area();
  }
  // A new signed area with two builds and a beta, and settings to check it.
  void fresh_area() {
    // The counter gives each call a directory of its own (area1, area2 and so on) under the same
    // temp_dir. Reusing a name would make mkdir fail and would mix in files from an earlier case.
    area = dir / ("area" + std::to_string(++areas));
    ASSERT_EQ(0, mkdir(area.c_str(), 0755));
    signing.key = &key;
    signing.now = now;
    // Each publish signs the list again, so three calls leave the area at serial 3, which the
    // first test expects. The order matters as well: it decides the order of the records.
    publish("tamsel_1.098", "build 98", false);
    publish("tamsel_1.099", "build 99", false);
    publish("tamsel_1.100_beta", "beta 100", true);
    // Setting these three again undoes what a previous case did to them, such as another key or a
    // later time. keyless_launchers is not reset here, so a test that sets it keeps it for later
    // runs.
    settings.target = area;
    settings.public_keys = key.public_key_text();
    settings.now = now;
  }
  // Writes the build next to the areas and adds it from there, so the area's own file can be
  // damaged separately. A failed ASSERT leaves only this helper; the calling function carries on.
  void publish(const std::string &name, const std::string &content, bool beta) {
    std::string path = dir / name;
    ASSERT_TRUE(write_file(path, content));
    std::string error;
    std::vector<publish_record> added;
    ASSERT_EQ(1, publish_area_add(area.c_str(), {path}, beta, signing, &added, &error)) << error;
    ASSERT_EQ(1u, added.size());
  }
  // Where the area keeps its list under the list's digest.
  std::string digest_list_path() const {
    return area + "/" + publish_digest_list_name(hex_digest("SHA256", read_file(area + "/" + update_layout::list_name)));
  }
  // Runs verify; the report's text in *report.
  int verify(std::string *report) {
    // The stream must be rewound before reading, since publish_verify leaves the position at the
    // end of what it wrote. Clearing the string lets a test pass the same report to several runs
    // without matching text from an earlier one.
    FILE *stream = tmpfile();
    int result = publish_verify(settings, stream);
    rewind(stream);
    report->clear();
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, stream)) > 0) report->append(block, n);
    fclose(stream);
    return result;
  }

  temp_dir dir;
  int areas = 0;
  std::string area;
  publish_secret_key key;
  // Signs nothing; only its public text is used, to stand for a launcher that holds a different
  // key.
  publish_secret_key other_key;
  publish_signing signing;
  publish_verify_settings settings;
};

TEST_F(publish_verify_test, a_good_area_reports_its_signature_and_the_builds_a_launcher_installs) {
  std::string report;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos,
            report.find("Signature: good, key " + key.key_id_text() + ", serial 3, expires 2027-02-14 08:00 UTC "
                        "(30 days left)\n"))
      << report;
  EXPECT_NE(std::string::npos, report.find("Files: 3 of 3 present with the listed size and hash\n")) << report;
  // The beta has the higher number, yet 1.099 is the newest ordinary build: the two kinds are
  // reported separately.
  EXPECT_NE(std::string::npos, report.find("Newest build: tamsel_1.099\nNewest beta build: tamsel_1.100_beta\n"));
  EXPECT_NE(std::string::npos, report.find("\nResult: OK, a launcher would install from this list.\n"));
  EXPECT_EQ(std::string::npos, report.find("WARNING")) << report;
}

TEST_F(publish_verify_test, every_refusal_is_reported_with_its_reason) {
  // The lambdas capture by reference and run later, so they act on the area and settings that
  // fresh_area() has just made, not on those present when the table is built. An ASSERT inside one
  // leaves only the lambda, and the case still goes on to verify.
  struct {
    const char *what;
    std::function<void()> damage;
    std::string problem;
  } cases[] = {
      {"missing file", [&] { unlink((area + "/tamsel_1.098").c_str()); },
       "PROBLEM: 'tamsel_1.098' (8 bytes): missing"},
      {"wrong size", [&] { ASSERT_TRUE(write_file(area + "/tamsel_1.099", "build 99 and more")); },
       "PROBLEM: 'tamsel_1.099' (8 bytes): wrong size"},
      {"wrong hash", [&] { ASSERT_TRUE(write_file(area + "/tamsel_1.099", "build 9X")); },
       "PROBLEM: 'tamsel_1.099' (8 bytes): wrong hash"},
      {"list changed after signing",
       [&] {
         std::vector<publish_record> records;
         std::string error, list;
         ASSERT_EQ(1, publish_area_read_list(area.c_str(), &records, &error));
         // Dropping a record and building the list again gives a well-formed list with different
         // bytes. The old signature is left in place, so the failure comes from the signature and
         // not from a parse error.
         records.pop_back();
         ASSERT_EQ(1, publish_build_list(records, &list, &error));
         ASSERT_TRUE(write_file(area + "/" + update_layout::list_name, list));
       },
       "signature check failed: bad signature"},
      {"list under its digest changed",
       [&] { ASSERT_TRUE(write_file(digest_list_path(), "other bytes")); },
       "PROBLEM: '" + publish_digest_list_name("")},
      {"other key", [&] { settings.public_keys = other_key.public_key_text(); },
       "signature check failed: unknown key"},
      {"no signature", [&] { unlink((area + "/" + update_layout::signature_name).c_str()); },
       "signature check failed: missing signature"},
      {"oversized signature",
       [&] { ASSERT_TRUE(write_file(area + "/" + update_layout::signature_name, std::string(5000, 'A'))); },
       "signature check failed: signature file too large"},
      {"expired", [&] { settings.now = now + 31 * day; }, "signature check failed: expired list"},
      {"malformed key", [&] { settings.public_keys = "RWQnot-a-key"; }, "the public key given is malformed"},
      {"no list", [&] { unlink((area + "/" + update_layout::list_name).c_str()); }, "PROBLEM: no list at "},
      {"truncated list",
       [&] {
         // Half of the file's bytes are kept, so unpacking ends early. This is reported as
         // corruption of the list, unlike the well-formed but altered list above.
         std::string list = read_file(area + "/" + update_layout::list_name);
         ASSERT_TRUE(write_file(area + "/" + update_layout::list_name, list.substr(0, list.size() / 2)));
       },
       "the list is corrupt, truncated"},
  };
  // fresh_area() has to come before the damage: it makes the area that the lambda changes and
  // would overwrite altered settings if it ran afterwards.
  for (const auto &c : cases) {
    fresh_area();
    c.damage();
    std::string report;
    EXPECT_EQ(0, verify(&report)) << c.what << "\n" << report;
    EXPECT_NE(std::string::npos, report.find(c.problem)) << c.what << "\n" << report;
    EXPECT_NE(std::string::npos, report.find("\nResult: FAILED, ")) << c.what;
  }
}

// Launchers fall back to the plain name, which a cache may pair with
// another signature: a warning, not a refusal.
TEST_F(publish_verify_test, a_list_missing_under_its_digest_is_a_warning) {
  ASSERT_EQ(0, unlink(digest_list_path().c_str()));
  std::string report;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("WARNING: '" + publish_digest_list_name(hex_digest("SHA256", read_file(
                                                area + "/" + update_layout::list_name))) +
                                            "' is missing: launchers fall back to the plain list name"))
      << report;
}

TEST_F(publish_verify_test, a_signature_close_to_its_expiry_is_a_warning) {
  // The signature runs for 30 days, so 5 days less one second remain, which rounds down to 4.
  // Without the extra second the report would say 5.
  settings.now = now + 25 * day + 1;
  std::string report;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("(4 days left)")) << report;
  EXPECT_NE(std::string::npos, report.find("WARNING: the signature expires in 4 days")) << report;
}

TEST_F(publish_verify_test, hand_made_records_a_launcher_would_refuse) {
  // Records the tool never writes: an MD5 hash (unverifiable with keys), a
  // path out of the area, and betas only.
  ASSERT_TRUE(write_file(area + "/x_beta", "x"));
  // The size and hash fit the one-byte file written above, so the record is refused for the kind
  // of hash and not for its content. The second record is a copy that differs only in its name.
  publish_record md5;
  md5.name = "x_beta";
  md5.hash = hex_digest("MD5", "x");
  md5.size = 1;
  publish_record escape = md5;
  escape.name = "../x_beta";
  std::string error;
  ASSERT_EQ(1, publish_area_write_list(area.c_str(), {md5, escape}, signing, &error)) << error;
  std::string report;
  EXPECT_EQ(0, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("PROBLEM: 'x_beta' has no SHA-256 hash: unverifiable record")) << report;
  EXPECT_NE(std::string::npos, report.find("PROBLEM: the name '../x_beta' is refused by launchers")) << report;
  EXPECT_NE(std::string::npos, report.find("PROBLEM: the list names no ordinary build")) << report;

  // Without keys a launcher takes the MD5 record.
  settings.public_keys.clear();
  settings.keyless_launchers = true;
  // The run still fails: dropping the keys lifts the objection to MD5, but the list still holds a
  // path out of the area and no ordinary build.
  EXPECT_EQ(0, verify(&report));
  EXPECT_EQ(std::string::npos, report.find("unverifiable")) << report;
  EXPECT_NE(std::string::npos, report.find("Signature: not checked (no key given)\n")) << report;
}

TEST_F(publish_verify_test, builds_listed_out_of_name_order_are_a_warning) {
  // Published last, 1.097 ends up above 1.099 in the list although its name sorts lower. The
  // warning names 1.099 and not the beta published in between.
  publish("tamsel_1.097", "build 97", false);
  std::string report;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("WARNING: 'tamsel_1.097' is listed above 'tamsel_1.099' but sorts before "
                                           "it"))
      << report;
}

TEST_F(publish_verify_test, a_server_is_checked_through_http_like_a_launcher_does) {
  nginx_server server;
  ASSERT_TRUE(server.running()) << server.failure();
  // Copies the whole area, so the server has the builds, the signature and the list under both its
  // names. Later changes are made on the server only.
  for (const auto &entry : std::filesystem::directory_iterator(area))
    ASSERT_TRUE(server.put_file("downloads/tamsel_v3/" + entry.path().filename().string(),
                                read_file(entry.path().string())));
  settings.target = server.host_port();
  std::string report;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("List: http://" + server.host_port() + "/downloads/tamsel_v3/, 3 records"))
      << report;
  EXPECT_NE(std::string::npos, report.find("Signature: good")) << report;

  // The list and its signature stay untouched, so each problem comes from a build file alone: one
  // too long, one of the same 8 bytes in length with other content, one gone.
  ASSERT_TRUE(server.put_file("downloads/tamsel_v3/tamsel_1.099", "build 99 but much longer than listed"));
  ASSERT_TRUE(server.put_file("downloads/tamsel_v3/tamsel_1.100_beta", "beta 10X"));
  ASSERT_TRUE(server.remove_file("downloads/tamsel_v3/tamsel_1.098"));
  EXPECT_EQ(0, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("'tamsel_1.099' (8 bytes): wrong size")) << report;
  EXPECT_NE(std::string::npos, report.find("'tamsel_1.100_beta' (8 bytes): wrong hash")) << report;
  EXPECT_NE(std::string::npos, report.find("'tamsel_1.098' (8 bytes): missing")) << report;
  // Three builds times two runs gives 6, so a build with the wrong size or hash, or a missing one,
  // is not asked for again. The count is taken before the third run, which could add to it.
  EXPECT_EQ(6, server.count_requests("GET /downloads/tamsel_v3/tamsel_1.")) << "one request per build and run";

  ASSERT_TRUE(server.put_file("downloads/tamsel_v3/" + std::string(update_layout::signature_name), std::string(5000, 'A')));
  EXPECT_EQ(0, verify(&report));
  EXPECT_NE(std::string::npos, report.find("signature file too large")) << report;
}

// A server in trouble under the digest name is reported as such: launchers
// pass it over there, they do not find a wrong list.
TEST_F(publish_verify_test, a_server_failing_under_the_digest_name_is_reported_as_unread_not_as_a_wrong_list) {
  // Answers 503 for names ending in ".gz." and 64 hex digits, while the plain list and the
  // signature are still served. The pattern is quoted because nginx would otherwise take its
  // braces for a block.
  nginx_server server("location ~ \"\\.gz\\.[0-9a-f]{64}$\" { return 503; }");
  ASSERT_TRUE(server.running()) << server.failure();
  for (const auto &entry : std::filesystem::directory_iterator(area))
    ASSERT_TRUE(server.put_file("downloads/tamsel_v3/" + entry.path().filename().string(),
                                read_file(entry.path().string())));
  settings.target = server.host_port();
  std::string report;
  // Unlike a digest copy that is simply missing, which gives a warning and 1, one that cannot be
  // read fails the run.
  EXPECT_EQ(0, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("PROBLEM: '" + publish_digest_list_name(""))) << report;
  EXPECT_NE(std::string::npos, report.find("' cannot be read: no answer from http://" +
                                           server.host_port()))
      << report;
  EXPECT_EQ(std::string::npos, report.find("is not the signed list")) << report;
}

TEST_F(publish_verify_test, rollouts_and_pulled_builds_are_shown_with_what_launchers_install) {
  std::string error;
  int previous = 0;
  bool was_listed = false;
  // With 1.099 at 25 %, launchers outside that share need another build, so the report goes on to
  // 1.098. Pulling the only beta leaves "none" for betas.
  ASSERT_EQ(1, publish_area_rollout(area.c_str(), "tamsel_1.099", 25, true, signing, &previous, &error)) << error;
  ASSERT_EQ(1, publish_area_pull(area.c_str(), "tamsel_1.100_beta", signing, &was_listed, &error)) << error;
  std::string report;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find(" days left)\nRollout: tamsel_1.099 at 25 %\nPulled: tamsel_1.100_beta\n"))
      << report;
  EXPECT_NE(std::string::npos, report.find("Newest build: tamsel_1.099 (rollout 25 %), then tamsel_1.098\n"
                                           "Newest beta build: none\n"))
      << report;
  EXPECT_EQ(std::string::npos, report.find("WARNING")) << report;

  // The 25 % for 1.099 stays in force when 1.098 is set to 0 %. Neither ordinary build then
  // reaches everybody, which is a warning and not a failure.
  ASSERT_EQ(1, publish_area_rollout(area.c_str(), "tamsel_1.098", 0, true, signing, &previous, &error)) << error;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos,
            report.find("Newest build: tamsel_1.099 (rollout 25 %), then tamsel_1.098 (rollout 0 %)\n"))
      << report;
  EXPECT_NE(std::string::npos, report.find("WARNING: no ordinary build is at 100 %")) << report;

  // Launchers without keys see no comment: rollouts and pulls do not reach them.
  settings.public_keys.clear();
  settings.keyless_launchers = true;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos,
            report.find("Signature: not checked (no key given)\nWARNING: the signature names rollouts "
                        "or pulled builds; launchers without keys do not apply them\n"))
      << report;
  // The search is case-sensitive, so the word "rollouts" in the warning just expected does not
  // match "Rollout: ".
  EXPECT_EQ(std::string::npos, report.find("Rollout: ")) << report;
}

// Comments the publisher never writes, signed by hand.
TEST_F(publish_verify_test, a_rollout_of_a_build_not_listed_is_refused_and_a_listed_pulled_build_is_a_warning) {
  struct {
    const char *controls;
    int result;
    const char *expected;
  } cases[] = {
      {"rollout:tamsel_1.097=10", 0, "PROBLEM: signature check failed: rollout of a build not listed\n"},
      {"rollout:tamsel_1.099=10 pulled:tamsel_1.099", 1,
       "WARNING: 'tamsel_1.099' is listed and pulled: launchers neither install nor boot it\n"},
      {"rollout:tamsel_1.099=200", 0, "PROBLEM: signature check failed: malformed signature\n"},
  };
  // No new area is needed for each case: the list stays as it is and the signature file is
  // replaced whole.
  for (const auto &c : cases) {
    std::string list = read_file(area + "/" + update_layout::list_name);
    std::string comment = "serial:9 expires:" + std::to_string(now + 30 * day) + " " + c.controls;
    std::string signature_file;
    std::string error;
    ASSERT_EQ(1, publish_sign_list(key, list, comment, &signature_file, &error)) << error;
    ASSERT_TRUE(write_file(area + "/" + update_layout::signature_name, signature_file));
    std::string report;
    EXPECT_EQ(c.result, verify(&report)) << c.controls << "\n" << report;
    EXPECT_NE(std::string::npos, report.find(c.expected)) << c.controls << "\n" << report;
  }
}

TEST_F(publish_verify_test, without_a_key_verify_fails_unless_the_launchers_have_none) {
  settings.public_keys.clear();
  std::string report;
  EXPECT_EQ(0, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("\nSignature: not checked (no key given)\nPROBLEM: no key given")) << report;
  EXPECT_NE(std::string::npos, report.find("\nResult: FAILED, no key given")) << report;
  // Nothing but this flag changes between the two runs, so it alone turns the missing key from a
  // failure into an accepted state.
  settings.keyless_launchers = true;
  EXPECT_EQ(1, verify(&report)) << report;
  EXPECT_NE(std::string::npos, report.find("\nResult: OK")) << report;
}

TEST_F(publish_verify_test, an_expired_list_says_how_long_ago) {
  // The area's signature expires at now + 30 days.
  struct {
    long long at;
    const char *text;
  } cases[] = {
      {now + 29 * day, "(1 day left)"},
      {now + 30 * day, "(expired less than a day ago)"},
      {now + 31 * day - 1, "(expired less than a day ago)"},
      {now + 31 * day, "(expired 1 day ago)"},
      {now + 33 * day + 5, "(expired 3 days ago)"},
  };
  for (const auto &c : cases) {
    settings.now = c.at;
    std::string report;
    // The return value is left unchecked because the table mixes a list that is still valid with
    // expired ones; only the wording matters here.
    verify(&report);
    EXPECT_NE(std::string::npos, report.find(c.text)) << c.text << "\n" << report;
    EXPECT_EQ(std::string::npos, report.find("(0 days left)")) << report;
  }
}

TEST(publish_days_left, rounds_towards_the_past) {
  EXPECT_EQ(30, publish_days_left(now + 30 * day, now));
  EXPECT_EQ(0, publish_days_left(now + day - 1, now));
  // Plain integer division would turn -1 / 86400 into 0, and a list that expired a second ago
  // would look the same as one with less than a day left.
  EXPECT_EQ(-1, publish_days_left(now - 1, now));
}

}  // namespace
