// The approximate-match delta from the publisher to the launcher, served by
// nginx from a signed area: the signed comment names it, a launcher with the
// older build asks for it alone, a damaged one gives way to the ".zst" and
// then to the whole file, and a launcher that probes (no index, as older
// launchers and unsigned areas do) still gets the ".zst".
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "publish/publish_area.h"
#include "publish/publish_key.h"
#include "publish/publish_verify.h"
#include "tests/support/nginx_server.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/file_updater.h"
#include "updater/odx_format.h"
#include "updater/update_job.h"
#include "updater/update_layout.h"
#include "updater/update_run.h"

namespace {

// Two builds as code changes leave them: a 4-byte field every 37 bytes
// moved by the same amount, and an insertion. Exact matching breaks at each
// field; approximate matching does not.
std::string old_build() { return noise(300000, 5); }
std::string new_build() {
  std::string out = old_build();
  for (size_t i = 100; i + 4 < out.size(); i += 37) out[i] = static_cast<char>(out[i] + 16);
  out.insert(100000, noise(3000, 6));
  return out;
}

class publish_odx_update_test : public ::testing::Test {
 protected:
  void SetUp() override {
    global_verbose_level = 0;
    ASSERT_TRUE(nginx.running()) << nginx.failure();
    ASSERT_EQ(1, key.generate());
    area = nginx.document_root() + "/downloads/tamsel_v3";
    ASSERT_EQ(0, system(("mkdir -p '" + area + "'").c_str()));
    signing.key = &key;
    signing.now = time(nullptr);
    add("t_1.0", old_build());
    add("t_1.1", new_build());
    const std::string base = hex_digest("SHA256", old_build());
    odx = area + "/deltas/t_1.1/" + base + ".odx";
    zst = area + "/deltas/t_1.1/" + base + ".zst";
    keys = key.public_key_text();
  }
  void add(const std::string &name, const std::string &content) {
    std::string path = builds / name;
    ASSERT_TRUE(write_file(path, content));
    std::string error;
    std::vector<publish_record> added;
    ASSERT_EQ(1, publish_area_add(area.c_str(), {path}, false, signing, &added, &error)) << error;
  }
  // A launcher that holds t_1.0 runs an update; its status lines.
  std::string run_launcher() {
    temp_dir &dir = client.emplace_back();
    write_file(dir / "t_1.0", old_build());
    write_file(dir / "update_manifest.lst", record_for("t_1.0", old_build()) + "\n");
    const std::string servers = nginx.host_port(), manifest = dir / "update_manifest.lst",
                      temporary = dir / "download.tmp", trust = dir / "update_trust.lst";
    zarn_stdout_update_events events;
    zarn_update_job job = {{servers.c_str(), keys.c_str(), "", trust.c_str()},
                           "/downloads/tamsel_v3",
                           update_layout::list_name,
                           manifest.c_str(),
                           dir.path().c_str(),
                           temporary.c_str(),
                           nullptr,
                           nullptr,
                           1,
                           &events,
                           zarn_default_update_bounds()};
    stdout_capture out;
    EXPECT_EQ(1, zarn_run_update(job));
    out.restore();
    EXPECT_TRUE(new_build() == read_file(dir / "t_1.1"));
    return out.text();
  }
  // What verify says of the area (it must pass).
  std::string verify_report() {
    publish_verify_settings settings;
    settings.target = area;
    settings.public_keys = keys;
    settings.now = signing.now;
    FILE *stream = tmpfile();
    EXPECT_EQ(1, publish_verify(settings, stream));
    rewind(stream);
    std::string report(1 << 16, '\0');
    report.resize(fread(&report[0], 1, report.size(), stream));
    fclose(stream);
    return report;
  }
  void damage(const std::string &path) {
    std::string bytes = read_file(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) bytes[i] ^= 0x3c;
    ASSERT_TRUE(write_file(path, bytes));
  }

  nginx_server nginx;
  publish_secret_key key;
  publish_signing signing;
  temp_dir builds;
  std::vector<temp_dir> client;
  std::string area, odx, zst, keys;
};

TEST_F(publish_odx_update_test, the_signed_area_names_the_odx_and_the_launcher_asks_for_it_alone) {
  ASSERT_TRUE(file_exists(odx));
  EXPECT_LT(read_file(odx).size() * 2, read_file(zst).size());
  const std::string base16 = hex_digest("SHA256", old_build()).substr(0, 16);
  EXPECT_NE(std::string::npos,
            read_file(area + "/" + update_layout::signature_name).find(" deltas:t_1.1=" + base16 + ".xz"));
  // verify checks both kinds of the pair and says which the build has.
  const std::string report = verify_report();
  EXPECT_NE(std::string::npos, report.find("Deltas: 2 of 2 decode to the listed build\n")) << report;
  EXPECT_NE(std::string::npos, report.find("Deltas to 't_1.1': 1 .zst 1 .odx\n")) << report;

  std::string lines = run_launcher();
  EXPECT_NE(std::string::npos, lines.find("Delta for 't_1.1': ")) << lines;
  // Exactly the delta it uses: no request for one that is not there.
  EXPECT_EQ(1, nginx.count_requests("GET /downloads/tamsel_v3/deltas/"));
  EXPECT_EQ(1, nginx.count_requests(".odx "));
  EXPECT_EQ(0, nginx.count_requests("GET /downloads/tamsel_v3/t_1.1 "));
}

TEST_F(publish_odx_update_test, a_damaged_odx_gives_way_to_the_zst_then_to_the_whole_file) {
  damage(odx);
  report_capture quiet(0);
  std::string lines = run_launcher();
  EXPECT_NE(std::string::npos, lines.find("Delta for 't_1.1' unusable (corrupt delta), trying the .zst delta.")) << lines;
  EXPECT_EQ(1, nginx.count_requests(".zst "));
  EXPECT_EQ(0, nginx.count_requests("GET /downloads/tamsel_v3/t_1.1 "));

  damage(zst);
  lines = run_launcher();
  EXPECT_NE(std::string::npos, lines.find("Delta for 't_1.1' unusable (corrupt delta), downloading the whole file."))
      << lines;
  EXPECT_EQ(1, nginx.count_requests("GET /downloads/tamsel_v3/t_1.1 "));
}

// An ".odx" written with the first release's transform, still in an area:
// verify warns instead of failing, and a launcher refuses it at its header
// and takes the ".zst" (never decoding it with today's predictions).
TEST_F(publish_odx_update_test, an_odx_of_the_first_release_s_transform_gives_way_to_the_zst) {
  std::string bytes = read_file(odx);
  bytes[odx_format::transform_offset] = static_cast<char>(odx_format::transform_first_references);
  ASSERT_TRUE(write_file(odx, bytes));
  const std::string report = verify_report();
  EXPECT_NE(std::string::npos, report.find("was made by an older publisher, and launchers take the .zst instead"))
      << report;
  EXPECT_NE(std::string::npos, report.find("Deltas: 1 of 1 decode to the listed build\n")) << report;

  report_capture quiet(0);
  std::string lines = run_launcher();
  EXPECT_NE(std::string::npos, lines.find("Delta for 't_1.1' unusable (corrupt delta), trying the .zst delta.")) << lines;
  EXPECT_EQ(1, nginx.count_requests(".zst "));
  EXPECT_EQ(0, nginx.count_requests("GET /downloads/tamsel_v3/t_1.1 "));
}

// A launcher that knows no index asks for the ".zst" alone, as before.
TEST_F(publish_odx_update_test, a_launcher_that_probes_gets_the_zst_from_the_new_area) {
  temp_dir dir;
  ASSERT_TRUE(write_file(dir / "t_1.0", old_build()));
  ASSERT_TRUE(write_file(dir / "update_manifest.lst", record_for("t_1.0", old_build()) + "\n"));
  zarn_file_updater updater;
  ASSERT_EQ(1, updater.set_download_target_directory(dir.path().c_str()));
  ASSERT_EQ(1, updater.set_download_tmp_filename((dir / "download.tmp").c_str()));
  updater.use_local_manifest((dir / "update_manifest.lst").c_str());
  kvu_file_manifest_entry *wanted = nullptr;
  ASSERT_EQ(1, parse_manifest_entry("test", record_for("t_1.1", new_build()).c_str(), &wanted));
  std::unique_ptr<kvu_file_manifest_entry> owned(wanted);
  PointerArray<const kvu_file_manifest_entry> list;
  list.push(wanted);
  ASSERT_EQ(0, updater.update(nginx.host_port().c_str(), "/downloads/tamsel_v3", list));
  EXPECT_TRUE(new_build() == read_file(dir / "t_1.1"));
  EXPECT_EQ(1, nginx.count_requests("GET /downloads/tamsel_v3/deltas/"));
  EXPECT_EQ(1, nginx.count_requests(".zst "));
  EXPECT_EQ(0, nginx.count_requests("GET /downloads/tamsel_v3/t_1.1 "));
}

}  // namespace
