/*
 * Builds deltas between two generated files and decodes them again, both with the zstd command
 * line tool and with the updater's own decoder. The builds fixture writes the old and new file
 * into a temporary folder, and the tests then compare decoded bytes, reported errors and the
 * folder listing. A refused or checked delta must leave no extra file behind, which is why the
 * listings are compared as whole sets.
 */
#include "publish/delta_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/delta_patch.h"

namespace {

struct builds {
  temp_dir dir;
  std::string old_content = noise(400000, 3);
  std::string new_content;
  builds() {
    // The new file differs from the old one by 100 replaced bytes and 5000 appended ones. Fixed
    // seeds give the same files on each run.
    new_content = old_content;
    new_content.replace(20000, 100, noise(100, 5));
    new_content.append(noise(5000, 6));
    write_file(dir / "old", old_content);
    write_file(dir / "new", new_content);
  }
};

TEST(delta_builder, delta_decodes_with_the_zstd_tool_and_is_small) {
  builds b;
  // The folder deltas/new does not exist yet, so this also covers creating it.
  ASSERT_EQ(1, publish_build_delta((b.dir / "old").c_str(), (b.dir / "new").c_str(),
                                   (b.dir / "deltas/new/x.zst").c_str()));
  // The new file has 405000 bytes, so the delta must stay below 20250. About 5100 bytes of fresh
  // noise have to be in it, which leaves room for overhead but not for a full copy.
  EXPECT_LT(read_file(b.dir / "deltas/new/x.zst").size(), b.new_content.size() / 20);
  std::string command = "cd '" + b.dir.path() + "' && zstd -q -d -f --patch-from=old deltas/new/x.zst -o tool_out";
  ASSERT_EQ(0, system(command.c_str()));
  EXPECT_EQ(b.new_content, read_file(b.dir / "tool_out"));
  // The launcher's decoder reads it too.
  EXPECT_EQ(zarn_delta_ok, zarn_apply_delta((b.dir / "old").c_str(), (b.dir / "deltas/new/x.zst").c_str(),
                                            (b.dir / "out").c_str(), b.new_content.size()));
  EXPECT_EQ(b.new_content, read_file(b.dir / "out"));
}

TEST(delta_builder, check_accepts_only_the_listed_result) {
  builds b;
  ASSERT_EQ(1, publish_build_delta((b.dir / "old").c_str(), (b.dir / "new").c_str(), (b.dir / "d.zst").c_str(), 3));
  const std::string hash = hex_digest("SHA256", b.new_content);
  const long long size = static_cast<long long>(b.new_content.size());
  EXPECT_EQ(1, publish_delta_decodes_to((b.dir / "old").c_str(), (b.dir / "d.zst").c_str(), size, hash.c_str()));
  report_capture reports(1);
  EXPECT_EQ(0, publish_delta_decodes_to((b.dir / "old").c_str(), (b.dir / "d.zst").c_str(), size,
                                        hex_digest("SHA256", "other").c_str()));
  EXPECT_TRUE(reports.contains("delta decodes to another file than listed"));
  // Here the new file is passed as the base. A delta decodes only against the file it was made
  // from, so the wrong base shows up as corruption and not as a hash mismatch.
  EXPECT_EQ(0, publish_delta_decodes_to((b.dir / "new").c_str(), (b.dir / "d.zst").c_str(), size, hash.c_str()));
  EXPECT_TRUE(reports.contains("corrupt delta"));
  // One byte less than the real size: decoding must stop at the listed size, before the hash is
  // considered.
  EXPECT_EQ(0, publish_delta_decodes_to((b.dir / "old").c_str(), (b.dir / "d.zst").c_str(), size - 1, hash.c_str()));
  EXPECT_TRUE(reports.contains("delta result too large"));
  EXPECT_EQ(std::set<std::string>({"d.zst", "new", "old"}), b.dir.listing());
}

TEST(delta_builder, refusals_leave_no_delta) {
  builds b;
  report_capture reports(1);
  EXPECT_EQ(0, publish_build_delta((b.dir / "missing").c_str(), (b.dir / "new").c_str(), (b.dir / "d.zst").c_str()));
  EXPECT_EQ(0, publish_build_delta((b.dir / "old").c_str(), (b.dir / "new").c_str(), (b.dir / "d.zst").c_str(), 99));
  EXPECT_TRUE(reports.contains("compression level out of range"));
  EXPECT_EQ(std::set<std::string>({"new", "old"}), b.dir.listing());
}

}  // namespace
