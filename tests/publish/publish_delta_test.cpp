// Deltas in the publishing tool: made by add from the newest listed builds of
// a kind, removed by prune with their build, checked by verify, and used by a
// launcher served from the area.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_command.h"
#include "publish/publish_verify.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/file_updater.h"

namespace {

// Build n: a common body with build-specific bytes in a few places.
std::string build_content(int n) {
  // The builds share this body and differ only in the two stretches replaced below, which is what
  // keeps a delta between them small. For n = 2 the stretches come from noise with 102 and 202;
  // the two ranges stay apart as long as n is below 100.
  std::string content = noise(200000, 1);
  content.replace(1000, 40, noise(40, 100 + n));
  content.replace(150000, 40, noise(40, 200 + n));
  return content;
}

std::set<std::string> listing(const std::string &path) {
  std::set<std::string> names;
  std::error_code ignored;
  // With the error code passed in, a folder that does not exist gives an empty set instead of an
  // exception. The set also makes comparisons independent of the order in which the file system
  // lists names.
  for (const auto &entry : std::filesystem::directory_iterator(path, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

// Without the option the count is 3; 0 and 100 are accepted, while -1 and 101 are refused. The
// last row shows that the option belongs to add and not to prune.
TEST(publish_delta_command, deltas_option_of_add) {
  struct {
    std::vector<std::string> arguments;
    int ok;
    int deltas;
  } cases[] = {
      {{"add", "area", "f"}, 1, 3},
      {{"add", "area", "f", "--deltas", "0"}, 1, 0},
      {{"add", "area", "f", "--deltas", "100"}, 1, 100},
      {{"add", "area", "f", "--deltas", "101"}, 0, 0},
      {{"add", "area", "f", "--deltas", "-1"}, 0, 0},
      {{"add", "area", "f", "--deltas", "two"}, 0, 0},
      {{"add", "area", "f", "--deltas"}, 0, 0},
      {{"prune", "area", "--keep", "1", "--deltas", "2"}, 0, 0},
  };
  for (const auto &c : cases) {
    publish_command command;
    std::string error;
    EXPECT_EQ(c.ok, publish_parse_command(c.arguments, &command, &error)) << c.arguments.back() << error;
    // After a refusal the command's content is not looked at, so the 0 in the refused rows has no
    // meaning.
    if (c.ok) {
      EXPECT_EQ(c.deltas, command.deltas);
    }
  }
}

// An area inside nginx's document root, so that it is also served.
class publish_delta_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx.running()) << nginx.failure();
    area = nginx.document_root() + "/downloads/tamsel_v3";
    ASSERT_EQ(0, system(("mkdir -p '" + area + "'").c_str()));
    // A fixed time, which verify() below hands on as its own clock, so results do not depend on
    // the day the tests run.
    signing.now = 1800000000;
  }
  // The name decides the kind: t_1.1_beta is published as a beta build, t_1.1 as an ordinary one.
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void add(const std::string &name, const std::string &content, int deltas = 3) {
    std::string path = builds / name;
    ASSERT_TRUE(write_file(path, content));
    std::string error;
    std::vector<publish_record> added;
    ASSERT_EQ(1, publish_area_add(area.c_str(), {path}, kvu_is_beta_manifest_name(name.c_str()), signing, &added,
                                  &error, deltas))
        << error;
  }
  // A delta lies in a folder named after the new build, and its file name is the SHA-256 of the
  // old build's content. Passing the content of t_1.1 for t_1.2 therefore gives the delta that
  // leads from t_1.1 to t_1.2.
  std::string delta_of(const std::string &name, const std::string &old_content) {
    return area + "/deltas/" + name + "/" + hex_digest("SHA256", old_content) + ".zst";
  }
  // The target is either the area's folder or the server's host and port; the result is 1 when the
  // area verifies and 0 when a problem was reported.
  int verify(const std::string &target, std::string *report) {
    publish_verify_settings settings;
    settings.target = target;
    settings.now = signing.now;
    // The area is unsigned, for launchers built without keys.
    settings.keyless_launchers = true;
    FILE *stream = tmpfile();
    int result = publish_verify(settings, stream);
    // The stream was just written to, and C requires a reposition or flush before reading from it;
    // this also goes back to the start of the report.
    rewind(stream);
    char block[4096];
    size_t n;
    report->clear();
    while ((n = fread(block, 1, sizeof block, stream)) > 0) report->append(block, n);
    fclose(stream);
    return result;
  }

  nginx_server nginx;
  temp_dir builds;
  std::string area;
  publish_signing signing;
};

// The beta build is added between the ordinary ones on purpose. With a limit of 2, choosing the
// newest builds without regard to kind would take t_1.1 and t_1.1_beta and leave out t_1.0. The
// later steps depend on the area built here, first by decoding, then by verify, then by a
// launcher's update.
TEST_F(publish_delta_test, add_makes_deltas_from_the_newest_builds_of_the_kind_and_the_launcher_uses_them) {
  add("t_1.0", build_content(0));
  add("t_1.1_beta", build_content(11));
  add("t_1.1", build_content(1));
  add("t_1.2", build_content(2), 2);
  // From the two newest ordinary builds; never from the beta one.
  EXPECT_EQ(std::set<std::string>({hex_digest("SHA256", build_content(1)) + ".zst",
                                   hex_digest("SHA256", build_content(0)) + ".zst"}),
            listing(area + "/deltas/t_1.2"));
  EXPECT_LT(read_file(delta_of("t_1.2", build_content(1))).size(), 2000u);
  // The real zstd tool decodes what the publisher wrote.
  ASSERT_TRUE(write_file(builds / "old", build_content(1)));
  // A delta can only be decoded with the exact old build as reference, so the file "old" must hold
  // the content of t_1.1. This step needs the zstd program on the search path.
  ASSERT_EQ(0, system(("zstd -q -d -f --patch-from='" + builds / "old" + "' '" + delta_of("t_1.2", build_content(1)) +
                       "' -o '" + builds / "decoded" + "'")
                          .c_str()));
  EXPECT_TRUE(build_content(2) == read_file(builds / "decoded"));
  add("t_1.3", build_content(3), 0);
  // With a count of 0 not even the folder is made. The total of 3 below is thus one delta for
  // t_1.1 and two for t_1.2; the beta build has no earlier build of its kind.
  EXPECT_FALSE(file_exists(area + "/deltas/t_1.3"));

  std::string report;
  EXPECT_EQ(1, verify(area, &report)) << report;
  EXPECT_NE(std::string::npos, report.find("Deltas: 3 of 3 decode to the listed build\n")) << report;
  EXPECT_EQ(1, verify(nginx.host_port(), &report)) << report;
  EXPECT_NE(std::string::npos, report.find("Deltas: 3 of 3 decode to the listed build\n")) << report;

  // A launcher holding t_1.1 gets t_1.2 through the delta alone.
  temp_dir client;
  ASSERT_TRUE(write_file(client / "t_1.1", build_content(1)));
  ASSERT_TRUE(write_file(client / "update_manifest.lst", record_for("t_1.1", build_content(1)) + "\n"));
  zarn_file_updater updater;
  ASSERT_EQ(1, updater.set_download_target_directory(client.path().c_str()));
  ASSERT_EQ(1, updater.set_download_tmp_filename((client / "download.tmp").c_str()));
  updater.use_local_manifest((client / "update_manifest.lst").c_str());
  kvu_file_manifest_entry *wanted = nullptr;
  ASSERT_EQ(1, parse_manifest_entry("test", record_for("t_1.2", build_content(2)).c_str(), &wanted));
  // Frees the parsed entry at the end of the test. The list is given the same raw pointer, so the
  // entry has to live until update() is done.
  std::unique_ptr<kvu_file_manifest_entry> owned(wanted);
  PointerArray<const kvu_file_manifest_entry> list;
  list.push(wanted);
  // verify asked the server too; only what the launcher asks counts below.
  const int delta_requests = nginx.count_requests("/deltas/t_1.2/");
  // The space at the end closes the path in the logged request, so longer names that begin with
  // t_1.2 are not counted.
  const int build_requests = nginx.count_requests("GET /downloads/tamsel_v3/t_1.2 ");
  // Success is 0 here, unlike the publish calls, which return 1.
  ASSERT_EQ(0, updater.update(nginx.host_port().c_str(), "/downloads/tamsel_v3", list));
  EXPECT_TRUE(build_content(2) == read_file(client / "t_1.2"));
  EXPECT_EQ(delta_requests + 1, nginx.count_requests("/deltas/t_1.2/"));
  // An unchanged count shows that the whole build was never fetched, so t_1.2 was put together
  // from the local t_1.1 and the single delta.
  EXPECT_EQ(build_requests, nginx.count_requests("GET /downloads/tamsel_v3/t_1.2 "));
}

TEST_F(publish_delta_test, verify_names_a_delta_that_gives_another_file) {
  add("t_1.0", build_content(0));
  add("t_1.1", build_content(1));
  std::string delta = delta_of("t_1.1", build_content(0));
  std::string bytes = read_file(delta);
  ASSERT_FALSE(bytes.empty());
  // Changes eight bytes in the middle and keeps the size; XOR with a nonzero value alters every
  // byte it touches.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) bytes[i] ^= 0x21;
  ASSERT_TRUE(write_file(delta, bytes));
  std::string report;
  report_capture quiet(0);
  EXPECT_EQ(0, verify(area, &report));
  EXPECT_NE(std::string::npos,
            report.find("PROBLEM: the delta from 't_1.0' to 't_1.1' does not give the listed file\n"))
      << report;
  // The damaged delta still counts in the total, so the line reads 0 of 1 and not 0 of 0.
  EXPECT_NE(std::string::npos, report.find("Deltas: 0 of 1 decode to the listed build\n")) << report;
}

TEST_F(publish_delta_test, verify_of_a_server_fetches_each_old_build_once) {
  // With the default of 3, t_1.1 gets one delta, t_1.2 two and t_1.3 three, which makes the 6
  // expected below.
  for (int i = 0; i < 4; ++i) add("t_1." + std::to_string(i), build_content(i));
  std::string report;
  EXPECT_EQ(1, verify(nginx.host_port(), &report)) << report;
  EXPECT_NE(std::string::npos, report.find("Deltas: 6 of 6 decode to the listed build\n")) << report;
  // t_1.0 is the old build of three deltas: one request for its check, one
  // for the deltas.
  EXPECT_EQ(2, nginx.count_requests("GET /downloads/tamsel_v3/t_1.0 "));
  EXPECT_EQ(6, nginx.count_requests("GET /downloads/tamsel_v3/deltas/"));
}

TEST_F(publish_delta_test, prune_removes_the_deltas_of_the_builds_it_removes) {
  add("t_1.0", build_content(0));
  add("t_1.1", build_content(1));
  add("t_1.2", build_content(2));
  add("t_1.3_beta", build_content(13));
  std::vector<publish_record> removed;
  std::string error;
  // Keeps one build of each kind: t_1.2 stays although t_1.3_beta was added after it.
  ASSERT_EQ(1, publish_area_prune(area.c_str(), 1, signing, &removed, &error)) << error;
  EXPECT_EQ(std::set<std::string>({"t_1.2"}), listing(area + "/deltas"));
  // Removal goes by the new build's folder. Both deltas of t_1.2 stay, although the builds they
  // start from, t_1.0 and t_1.1, have been removed.
  EXPECT_EQ(2u, listing(area + "/deltas/t_1.2").size());
  // The area still verifies: the kept deltas name builds that are gone, and
  // only deltas between listed builds are checked.
  std::string report;
  EXPECT_EQ(1, verify(area, &report)) << report;
  EXPECT_NE(std::string::npos, report.find("Deltas: 0 of 0 decode to the listed build\n")) << report;
}

}  // namespace
