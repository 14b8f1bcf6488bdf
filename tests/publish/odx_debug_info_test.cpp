// The ".odx" delta on builds with debug info: the DWARF references are
// rewritten (transform 3) and undone exactly, through the publisher's
// encoder and the launcher's decoder. (Sizes are measured by
// scripts/bench-delta.sh.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "publish/odx_builder.h"
#include "tests/publish/publish_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/delta_patch.h"
#include "updater/dwarf_references.h"
#include "updater/odx_format.h"
#include "updater/reference_transform.h"

namespace {

namespace of = odx_format;

const unsigned char *bytes_of(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Encodes and decodes through the launcher's entry: the transform the
// delta names, and the decoded bytes.
int round_trip(const temp_dir &dir, const std::string &old_build, const std::string &new_build, std::string *out) {
  std::string delta;
  EXPECT_EQ(1, publish_odx_encode(bytes_of(old_build), old_build.size(), bytes_of(new_build), new_build.size(), &delta));
  write_file(dir / "old", old_build);
  write_file(dir / "d.odx", delta);
  EXPECT_EQ(zarn_delta_ok, zarn_apply_delta((dir / "old").c_str(), (dir / "d.odx").c_str(), (dir / "out").c_str(),
                                            new_build.size(), zarn_delta_kind_odx));
  *out = read_file(dir / "out");
  return delta.size() > of::transform_offset ? static_cast<unsigned char>(delta[of::transform_offset]) : -1;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The launcher and the admin tool of this build: the same lower layers at
// other places, and DWARF that differs in every unit's offsets. The
// transform alone rewrites fields of the debug sections and undoes them.
// (The whole encoder on 5 MB builds takes minutes unoptimised, so the
// sanitizer builds see it on the sample client below.)
TEST(odx_debug_info, transform_undoes_exactly_between_the_launcher_and_the_admin_tool) {
  const std::string bin = OSTRAND_BINARY_DIR;
  const std::string launcher = read_file(bin + "/launcher/ostrand-launcher"),
                    publisher = read_file(bin + "/publish/ostrand-publish");
  if (!zarn_dwarf_present(bytes_of(launcher), launcher.size()))
    GTEST_SKIP() << "this build has no debug info (configure with RelWithDebInfo)";
  // One piece over the common length: the debug sections get predictions
  // (right or wrong), and undoing them must still be exact.
  const uint64_t common = std::min(launcher.size(), publisher.size());
  const std::vector<zarn_matched_piece> pieces = {{0, 0, common}};
  std::string plain = publisher, debug = publisher;
  ASSERT_EQ(1, zarn_transform_references(bytes_of(launcher), launcher.size(), reinterpret_cast<unsigned char *>(&plain[0]),
                                         plain.size(), pieces, 1, nullptr, 0));
  ASSERT_EQ(1, zarn_transform_references(bytes_of(launcher), launcher.size(), reinterpret_cast<unsigned char *>(&debug[0]),
                                         debug.size(), pieces, 1, nullptr, 1));
  EXPECT_FALSE(plain == debug) << "no debug field was rewritten";
  ASSERT_EQ(1, zarn_transform_references(bytes_of(launcher), launcher.size(), reinterpret_cast<unsigned char *>(&debug[0]),
                                         debug.size(), pieces, 0, nullptr, 1));
  EXPECT_TRUE(debug == publisher);
}

// Two builds of the sample client with debug info (GCC's DWARF 5), one
// function changed: the delta names the debug-info transform and decodes to
// the new build; the same sources stripped keep the transform for code.
TEST(odx_debug_info, round_trips_between_two_debug_builds_of_the_sample_client) {
  temp_dir dir;
  const std::string source = std::string(OSTRAND_SOURCE_DIR) + "/tools/sample_client.c";
  ASSERT_TRUE(write_sample_client_with_a_call_added(dir / "new.c"));
  ASSERT_EQ(0, system(("cc -g -O2 -o '" + dir / "a" + "' '" + source + "' && cc -g -O2 -o '" + dir / "b" + "' '" +
                       dir / "new.c" + "' && strip -o '" + dir / "as" + "' '" + dir / "a" + "' && strip -o '" + dir / "bs" +
                       "' '" + dir / "b" + "'")
                          .c_str()));
  const std::string old_build = read_file(dir / "a"), new_build = read_file(dir / "b");
  ASSERT_TRUE(zarn_dwarf_present(bytes_of(new_build), new_build.size()));
  std::string out;
  EXPECT_EQ(of::transform_debug_references, round_trip(dir, old_build, new_build, &out));
  EXPECT_TRUE(out == new_build);
  const std::string new_stripped = read_file(dir / "bs");
  EXPECT_EQ(of::transform_references, round_trip(dir, read_file(dir / "as"), new_stripped, &out));
  EXPECT_TRUE(out == new_stripped);
}

// Two commits of the launcher with debug info, from the benchmark corpus
// (scripts/bench-delta.sh builds it into build-bench/delta-corpus): the
// delta decodes to the newer build, and a stripped pair keeps the transform
// for code.
// Optimised builds only: unoptimised, encoding 5 MB takes minutes.
TEST(odx_debug_info, round_trips_between_two_commits_of_the_launcher) {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an unoptimised or sanitizer build";
#endif
  const std::string corpus = std::string(OSTRAND_SOURCE_DIR) + "/build-bench/delta-corpus/";
  const char *pairs[][2] = {{"7f14740", "5126c32"}};
  int done = 0;
  for (const auto &pair : pairs) {
    const std::string old_path = corpus + pair[0] + "/ostrand-launcher.", new_path = corpus + pair[1] + "/ostrand-launcher.";
    if (!exists(old_path + "g") || !exists(new_path + "g")) continue;
    temp_dir dir;
    std::string out;
    const std::string new_debug = read_file(new_path + "g"), new_stripped = read_file(new_path + "s");
    EXPECT_EQ(of::transform_debug_references, round_trip(dir, read_file(old_path + "g"), new_debug, &out)) << pair[0];
    EXPECT_TRUE(out == new_debug) << pair[0];
    EXPECT_EQ(of::transform_references, round_trip(dir, read_file(old_path + "s"), new_stripped, &out)) << pair[0];
    EXPECT_TRUE(out == new_stripped) << pair[0];
    ++done;
  }
  if (!done) GTEST_SKIP() << "no benchmark corpus in " << corpus << " (run scripts/bench-delta.sh once)";
}

}  // namespace
