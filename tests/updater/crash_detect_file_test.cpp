#include "updater/crash_detect_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

// What the file holds -> the name every read gives.
TEST(crash_detect_file, the_first_line_is_the_name) {
  struct {
    const char *what;
    const char *content;  // null: no file
    std::string name;
  } cases[] = {
      {"no file", nullptr, ""},
      {"emptied by the client", "", ""},
      {"a name", "app_1.099\n", "app_1.099"},
      {"written on another system", "app_1.099\r\n", "app_1.099"},
      {"no line end", "app_1.099", "app_1.099"},
      {"only the first line", "app_1.099\napp_1.098\n", "app_1.099"},
      {"cut to the caller's room", "abcdefghijklmnop\n", "abcdefghijk"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::string path = dir / "bootname.txt";
    if (c.content) {
      ASSERT_TRUE(write_file(path, c.content));
    }
    char name[12];
    read_crash_detect_file(path.c_str(), name, sizeof name);
    EXPECT_EQ(c.name, name);
    read_previous_boot_name(path.c_str(), name, sizeof name);  // no other holder
    EXPECT_EQ(c.name, name);
  }
}

TEST(crash_detect_file, written_whole_and_read_back) {
  temp_dir dir;
  const std::string path = dir / "bootname.txt";
  ASSERT_TRUE(write_file(path, "a much longer name than the next\n"));
  write_crash_detect_file(path.c_str(), "app_2");
  EXPECT_EQ("app_2\n", read_file(path));
}

// A shared lock held through another open file (a client that another
// launcher started) makes the name a start under way for the boot's read;
// the plain read, which keeps the build on the disk, still gives it.
TEST(crash_detect_file, a_name_under_another_holders_lock_is_not_a_failed_boot) {
  temp_dir dir;
  const std::string path = dir / "bootname.txt";
  ASSERT_TRUE(write_file(path, "app_1.099\n"));
  int client = open(path.c_str(), O_RDONLY);
  ASSERT_GE(client, 0);
  ASSERT_EQ(0, flock(client, LOCK_SH));
  char name[64];
  read_previous_boot_name(path.c_str(), name, sizeof name);
  EXPECT_STREQ("", name);
  read_crash_detect_file(path.c_str(), name, sizeof name);
  EXPECT_STREQ("app_1.099", name);
  close(client);
}

}  // namespace
