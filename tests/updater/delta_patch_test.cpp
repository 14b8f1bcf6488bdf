/*
 * Applies patches with zarn_apply_delta and compares the output byte for byte with the build it
 * should give. build_pair puts two related builds on disk and runs the zstd tool to make patches
 * between them; the tests then use those patches whole, damaged or with the wrong base. The window
 * and request path rules are checked on their own, without files. The zstd command must be
 * installed.
 */
#include "updater/delta_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"

namespace {

// An old build and a new one that differs in a few places.
struct build_pair {
  temp_dir dir;
  std::string old_content = noise(300000, 7);
  std::string new_content;
  build_pair() {
    // The edits apply in sequence, so the erase position counts the inserted bytes: 250000 here is
    // 247000 in the old build. The size goes from 300000 to 300000 + 3000 - 2000 = 301000.
    new_content = old_content;
    new_content.replace(1000, 50, noise(50, 9));
    new_content.insert(150000, noise(3000, 11));
    new_content.erase(250000, 2000);
    write_file(dir / "old", old_content);
    write_file(dir / "new", new_content);
  }
  // Runs the zstd tool in the directory; true on status 0.
  bool zstd(const std::string &arguments) const {
    // The -f option lets a later call overwrite the output of an earlier one, as the loop over
    // tool options needs.
    std::string command = "cd '" + dir.path() + "' && zstd -q -f " + arguments + " 2>/dev/null";
    return system(command.c_str()) == 0;
  }
};

TEST(delta_patch, a_patch_from_the_zstd_tool_applies) {
  build_pair builds;
  // The tool's default, the level admins are told to use, and its widest window.
  for (const char *options : {"", "-19 ", "-19 --long=31 "}) {
    ASSERT_TRUE(builds.zstd(std::string(options) + "--patch-from=old new -o patch.zst")) << options;
    // Staying under a tenth, 30100 bytes, shows that the patch really draws on the old build.
    EXPECT_LT(read_file(builds.dir / "patch.zst").size(), builds.new_content.size() / 10);
    // The limit equals the new build's exact size, so it is inclusive; one byte less is refused in
    // the hostile cases below.
    ASSERT_EQ(zarn_delta_ok, zarn_apply_delta((builds.dir / "old").c_str(), (builds.dir / "patch.zst").c_str(),
                                              (builds.dir / "out").c_str(), builds.new_content.size()))
        << options;
    EXPECT_EQ(builds.new_content, read_file(builds.dir / "out"));
  }
}

// The expected values fit the smallest log whose power of two exceeds base + target, kept between
// 10 and 31. For example, 1023 + 1024 = 2047 gives 11, and 3000000 twice gives 23, as 2^23 is
// 8388608. A sum of exactly 2^30 already needs 31.
TEST(delta_patch, window_rule_covers_both_files_within_zstd_limits) {
  struct {
    long long base, target;
    int log;
  } cases[] = {{0, 0, 10},         {100, 200, 10},         {1023, 1024, 11},         {300000, 5, 19},
               {5, 300000, 19},    {3000000, 3000000, 23}, {(1LL << 30) - 1, 0, 30}, {1LL << 29, 1LL << 29, 31},
               {1LL << 30, 1, 31}, {zarn_delta_size_cap, zarn_delta_size_cap, 31}};
  for (const auto &c : cases) EXPECT_EQ(c.log, zarn_delta_window_log(c.base, c.target)) << c.base << " " << c.target;
}

TEST(delta_patch, request_path_names_the_new_build_and_the_old_hash) {
  Buffer path;
  zarn_delta_request_path(&path, "/downloads/tamsel_v3", "client_2.exe", "ab12");
  EXPECT_STREQ("/downloads/tamsel_v3/deltas/client_2.exe/ab12.zst", path.text());
  path.reset();
  // The leading slash of the name must not be doubled after "deltas".
  zarn_delta_request_path(&path, "/r", "/sub/c", "ff");
  EXPECT_STREQ("/r/deltas/sub/c/ff.zst", path.text());
}

// Hostile patches: every one is refused with its code and a report, and no
// output file is left behind.
TEST(delta_patch, hostile_patches_are_refused_and_leave_no_output) {
  build_pair builds;
  ASSERT_TRUE(builds.zstd("--patch-from=old new -o good.zst"));
  ASSERT_TRUE(builds.zstd("--patch-from=new old -o reverse.zst"));
  const std::string good = read_file(builds.dir / "good.zst");
  std::string flipped = good;
  // Only eight bytes in the middle change, so the frame still starts like a good one and the
  // damage is met while decoding.
  for (size_t i = good.size() / 2; i < good.size() / 2 + 8; ++i) flipped[i] ^= 0x5a;
  write_file(builds.dir / "flipped.zst", flipped);
  write_file(builds.dir / "truncated.zst", good.substr(0, good.size() / 2));
  // The first frame is complete and valid here; what follows it is the reason for refusal.
  write_file(builds.dir / "trailing.zst", good + good);
  write_file(builds.dir / "empty.zst", "");
  write_file(builds.dir / "text.zst", "not a zstd frame at all");
  // As large as the real base but with other content. The tool adds a content checksum by default,
  // so a result built from the wrong base is noticed.
  write_file(builds.dir / "other_base", noise(300000, 99));
  // With a limit of 10 the two sizes add up to 110, for which the window rule gives the minimum
  // log of 10, a window of 1024 bytes.
  write_file(builds.dir / "tiny", noise(100, 98));

  // A limit of 400000 is well above the 301000 bytes of the new build, so rows using it fail for
  // their own reason and not for size.
  struct {
    const char *base, *patch;
    long long limit;
    int result;
    const char *report;
  } cases[] = {
      {"old", "flipped.zst", 400000, zarn_delta_corrupt, "undecodable patch"},
      {"old", "truncated.zst", 400000, zarn_delta_corrupt, "patch ends inside its frame"},
      {"old", "trailing.zst", 400000, zarn_delta_corrupt, "data after the end of the frame"},
      {"old", "empty.zst", 400000, zarn_delta_corrupt, "patch ends inside its frame"},
      {"old", "text.zst", 400000, zarn_delta_corrupt, "undecodable patch"},
      {"other_base", "good.zst", 400000, zarn_delta_corrupt, "undecodable patch"},
      {"old", "good.zst", static_cast<long long>(builds.new_content.size()) - 1, zarn_delta_too_large,
       "result larger than allowed"},
      // A tiny base and a tiny allowed result leave no room for the frame's window.
      {"tiny", "good.zst", 10, zarn_delta_too_large, "frame window larger than the files need"},
      {"old", "good.zst", zarn_delta_size_cap + 1, zarn_delta_too_large, "listed size outside the delta cap"},
      {"missing", "good.zst", 400000, zarn_delta_base_unreadable, "cannot map the old build"},
      {"old", "missing.zst", 400000, zarn_delta_patch_unreadable, "cannot open the patch"},
  };
  // Each row checks that "out" is absent, so nothing may create it earlier in this test. That is
  // why the one successful patch comes after the loop.
  for (const auto &c : cases) {
    // A new capture for each row, so a report from an earlier row cannot satisfy this one.
    report_capture reports(1);
    EXPECT_EQ(c.result, zarn_apply_delta((builds.dir / c.base).c_str(), (builds.dir / c.patch).c_str(),
                                         (builds.dir / "out").c_str(), c.limit))
        << c.patch << " against " << c.base;
    EXPECT_TRUE(reports.contains(c.report)) << c.patch << ": " << reports.text();
    EXPECT_FALSE(file_exists(builds.dir / "out")) << c.patch;
  }
  // The reverse patch is valid for the other direction only.
  EXPECT_EQ(zarn_delta_ok, zarn_apply_delta((builds.dir / "new").c_str(), (builds.dir / "reverse.zst").c_str(),
                                            (builds.dir / "out").c_str(), builds.old_content.size()));
  EXPECT_EQ(builds.old_content, read_file(builds.dir / "out"));
}

}  // namespace
