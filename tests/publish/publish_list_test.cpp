#include "publish/publish_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<publish_record> records_named(const std::vector<std::string> &names) {
  std::vector<publish_record> records;
  for (const std::string &name : names) {
    publish_record record;
    record.name = name;
    record.hash = std::string(64, 'a');
    record.size = static_cast<int>(name.size());
    records.push_back(record);
  }
  return records;
}

std::vector<std::string> names_of(const std::vector<publish_record> &records) {
  std::vector<std::string> names;
  for (const publish_record &record : records) names.push_back(record.name);
  return names;
}

TEST(publish_name, refuses_what_could_leave_the_area_or_break_a_record) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"tamsel_1.099", true},
      {"tamsel_1.100_beta", true},
      {"..tamsel", true},  // dots inside a name are fine
      {"", false},
      {".", false},
      {"..", false},
      {"sub/tamsel", false},
      {"../tamsel", false},
      {"sub\\tamsel", false},
      {"tamsel 1.099", false},
      {"tamsel\t1", false},
      {"tamsel\r", false},
      {"tamsel\x7f", false},
      // Names the launcher refuses: too long for its manifest, or its own files.
      {std::string(255, 't'), true},
      {std::string(256, 't'), false},
      {"lock.tmp", false},
      {"LOCK.TMP", false},
      {"update_manifest.lst", false},
      {"update_manifest.lst.tmp-12-3", false},
      {"download.tmp", false},
      {"download.tmp.resume", false},
      {"deltas", false},
      {"lock.tmp2", true},
  };
  for (const auto &c : cases) EXPECT_EQ(c.ok, publish_name_problem(c.name.c_str()) == nullptr) << c.name;
}

TEST(publish_list_file, builds_parse_back_and_gunzip_to_the_record_lines) {
  std::vector<publish_record> records = records_named({"tamsel_1.100_beta", "tamsel_1.099"});
  records[1].size = 1234;
  std::string compressed;
  std::string error;
  ASSERT_EQ(1, publish_build_list(records, &compressed, &error)) << error;

  std::vector<publish_record> back;
  ASSERT_EQ(1, publish_parse_list(compressed, &back, &error)) << error;
  ASSERT_EQ(names_of(records), names_of(back));
  EXPECT_EQ(records[1].hash, back[1].hash);
  EXPECT_EQ(1234, back[1].size);

  // The standard tool reads it, and each record is one "%s %10d %s" line.
  temp_dir dir;
  ASSERT_TRUE(write_file(dir / "list.gz", compressed));
  std::string command = "gzip -dc " + (dir / "list.gz") + " > " + (dir / "list.txt");
  ASSERT_EQ(0, system(command.c_str()));
  std::string text = read_file(dir / "list.txt");
  EXPECT_NE(std::string::npos, text.find("\n" + std::string(64, 'a') + "       1234 tamsel_1.099\n")) << text;
}

TEST(publish_list_file, same_records_give_the_same_bytes_without_name_or_time) {
  std::vector<publish_record> records = records_named({"tamsel_1.099"});
  std::string first;
  std::string second;
  std::string error;
  ASSERT_EQ(1, publish_build_list(records, &first, &error));
  ASSERT_EQ(1, publish_build_list(records, &second, &error));
  EXPECT_EQ(first, second);
  ASSERT_GT(first.size(), 10u);
  EXPECT_EQ('\x1f', first[0]);
  EXPECT_EQ(static_cast<char>(0x8b), first[1]);
  EXPECT_EQ(0, first[3]) << "no file name or other optional header fields";
  EXPECT_EQ(std::string(4, '\0'), first.substr(4, 4)) << "modification time zero";
}

TEST(publish_list_file, hostile_list_bytes_are_refused) {
  std::string good;
  std::string error;
  ASSERT_EQ(1, publish_build_list(records_named({"tamsel_1.099", "tamsel_1.098"}), &good, &error));
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 12)},
      {"corrupt", flipped},
      {"not compressed", "0123456789abcdef 5 tamsel\n"},
      {"not a record", compress_text("tamsel_1.099 without hash\n", true)},
      // Read as a fetch reads it, this would be an empty list, and add would
      // rewrite the list without the records above it.
      {"last line not a record", compress_text("0123456789abcdef 5 tamsel\nno record", true)},
  };
  for (const auto &c : cases) {
    std::vector<publish_record> records = records_named({"stale"});
    error.clear();
    EXPECT_EQ(0, publish_parse_list(c.bytes, &records, &error)) << c.what;
    EXPECT_TRUE(records.empty()) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // A hand-made list: comments, zlib framing and a last line without newline.
  std::vector<publish_record> records;
  ASSERT_EQ(1, publish_parse_list(compress_text("# made by hand\n0123456789abcdef 5 tamsel", false), &records,
                                  &error));
  EXPECT_EQ(std::vector<std::string>({"tamsel"}), names_of(records));
}

TEST(publish_prune, keeps_the_newest_of_each_kind_in_list_order) {
  std::vector<publish_record> records =
      records_named({"t_1.5_beta", "t_1.4", "t_1.3_beta", "t_1.3", "t_1.2", "t_1.2_beta", "t_1.1"});
  struct {
    int keep;
    std::vector<std::string> kept;
    std::vector<std::string> removed;
  } cases[] = {
      {1, {"t_1.5_beta", "t_1.4"}, {"t_1.3_beta", "t_1.3", "t_1.2", "t_1.2_beta", "t_1.1"}},
      {2, {"t_1.5_beta", "t_1.4", "t_1.3_beta", "t_1.3"}, {"t_1.2", "t_1.2_beta", "t_1.1"}},
      {4, {"t_1.5_beta", "t_1.4", "t_1.3_beta", "t_1.3", "t_1.2", "t_1.2_beta", "t_1.1"}, {}},
  };
  for (const auto &c : cases) {
    std::vector<publish_record> kept;
    std::vector<publish_record> removed;
    publish_prune_records(records, c.keep, &kept, &removed);
    EXPECT_EQ(c.kept, names_of(kept)) << c.keep;
    EXPECT_EQ(c.removed, names_of(removed)) << c.keep;
  }
}

TEST(publish_launcher_choice, first_of_each_kind_and_misordered_builds) {
  struct {
    std::vector<std::string> names;
    int ordinary;
    int beta;
    int misordered;
    int later;
  } cases[] = {
      {{}, -1, -1, -1, -1},
      {{"t_1.100_beta", "t_1.099", "t_1.098"}, 1, 0, -1, -1},
      {{"t_1.098", "t_1.099_beta", "t_1.099"}, 0, 1, 0, 2},
      // Each kind is ordered on its own: a beta may sort above an ordinary build.
      {{"t_1.099", "t_1.100_beta", "t_1.101_beta"}, 0, 1, 1, 2},
      {{"t_1.3", "t_1.1", "t_1.2"}, 0, -1, 1, 2},
  };
  for (const auto &c : cases) {
    std::vector<publish_record> records = records_named(c.names);
    int ordinary = 0;
    int beta = 0;
    publish_launcher_picks(records, &ordinary, &beta);
    EXPECT_EQ(c.ordinary, ordinary);
    EXPECT_EQ(c.beta, beta);
    int later = 0;
    EXPECT_EQ(c.misordered, publish_first_misordered_record(records, &later));
    EXPECT_EQ(c.later, later);
  }
}

}  // namespace
