/*
 * Exercises zarn_load_install_id() against real directories and checks both its return code and
 * the text it writes. The fixture gives a test its own temporary directory, and load() calls the
 * function on it and hands back the id as a string. The tests put something at the id's path,
 * load, then compare the returned id with what is on disk: a valid file must be kept, a bad one
 * replaced, and a place that cannot be written must still yield an id. Some cases change file
 * ownership, so they need root.
 */
#include "updater/install_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/report_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Accepts exactly 32 lower-case hex digits, without the line feed that ends the id in its file.
bool is_id(const std::string &text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

class install_id : public ::testing::Test {
 protected:
  std::string path() { return dir / zarn_install_id_file_name; }
  int load(std::string *id) {
    char text[zarn_install_id_digits + 1];
    // The filler is not a hex digit, so is_id() rejects an id whose digits were not all written.
    // No NUL is set beforehand either: the terminator has to come from the call.
    memset(text, 'X', sizeof text);
    int result = zarn_load_install_id(dir.path().c_str(), text);
    *id = text;
    return result;
  }
  temp_dir dir;
};

TEST_F(install_id, a_missing_id_is_drawn_once_and_then_kept_byte_for_byte) {
  std::string first;
  ASSERT_EQ(zarn_install_id_created, load(&first));
  EXPECT_TRUE(is_id(first)) << first;
  EXPECT_EQ(first + "\n", read_file(path()));
  struct stat before;
  ASSERT_EQ(0, stat(path().c_str(), &before));

  std::string again;
  EXPECT_EQ(zarn_install_id_loaded, load(&again));
  EXPECT_EQ(first, again);
  struct stat after;
  ASSERT_EQ(0, stat(path().c_str(), &after));
  // Equal bytes alone would not show this: a save that renames a new file into place changes the
  // inode even when the content is the same.
  EXPECT_EQ(before.st_ino, after.st_ino) << "a good file is not rewritten";
  EXPECT_EQ(first + "\n", read_file(path()));
  EXPECT_EQ(dir.listing(), std::set<std::string>({zarn_install_id_file_name})) << "no temporaries left";

  // Another installation draws another id.
  temp_dir other;
  char text[zarn_install_id_digits + 1];
  ASSERT_EQ(zarn_install_id_created, zarn_load_install_id(other.path().c_str(), text));
  EXPECT_NE(first, text);
}

TEST_F(install_id, a_damaged_file_is_replaced_by_a_new_id) {
  // Well-formed, so a case that stores it intact, such as the one owned by another user, fails the
  // EXPECT_NE below if the file is accepted.
  const std::string good = "00112233445566778899aabbccddeeff";
  struct {
    const char *what;
    std::function<void()> damage;
  } cases[] = {
      {"empty", [&] { ASSERT_TRUE(write_file(path(), "")); }},
      {"no line feed", [&] { ASSERT_TRUE(write_file(path(), good)); }},
      {"CR LF", [&] { ASSERT_TRUE(write_file(path(), good + "\r\n")); }},
      {"upper case", [&] { ASSERT_TRUE(write_file(path(), "00112233445566778899AABBCCDDEEFF\n")); }},
      {"one digit short", [&] { ASSERT_TRUE(write_file(path(), good.substr(1) + "\n")); }},
      {"one digit more", [&] { ASSERT_TRUE(write_file(path(), good + "0\n")); }},
      {"a second line", [&] { ASSERT_TRUE(write_file(path(), good + "\n" + good + "\n")); }},
      {"not hex", [&] { ASSERT_TRUE(write_file(path(), "00112233445566778899aabbccddeefg\n")); }},
      {"NUL inside",
       [&] {
         // The length is passed because construction from a plain literal would stop at the NUL.
         // 16 digits, the NUL, 15 digits and the line feed make 33 bytes, the size of a valid
         // file, so size alone cannot tell them apart.
         ASSERT_TRUE(write_file(path(), std::string("0011223344556677\0"
                                                    "899aabbccddeeff\n",
                                                    33)));
       }},
      {"endless", [&] { ASSERT_TRUE(write_file(path(), std::string(1 << 20, 'a'))); }},
      {"another user's",
       [&] {
         ASSERT_TRUE(write_file(path(), good + "\n"));
         // A group of -1 leaves the group unchanged.
         ASSERT_EQ(0, chown(path().c_str(), geteuid() + 1, static_cast<gid_t>(-1)));
       }},
      {"a folder", [&] { ASSERT_EQ(0, mkdir(path().c_str(), 0700)); }},
      {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(path().c_str(), 0600)); }},
  };
  for (const auto &c : cases) {
    // Clears what the previous case left: unlink() takes files and FIFOs, rmdir() the folder. One
    // of them fails each time, which is harmless.
    unlink(path().c_str());
    rmdir(path().c_str());
    c.damage();
    std::string id;
    int result = load(&id);
    EXPECT_TRUE(is_id(id)) << c.what << ": " << id;
    EXPECT_NE(good, id) << c.what;
    if (std::string(c.what) == "a folder") {
      // Nothing replaces a folder; the id holds for this run.
      EXPECT_EQ(zarn_install_id_unsaved, result) << c.what;
      // The checks below expect a regular file at path(), where this case still has its folder.
      continue;
    }
    EXPECT_EQ(zarn_install_id_created, result) << c.what;
    EXPECT_EQ(id + "\n", read_file(path())) << c.what;
    struct stat info;
    // lstat() describes the entry itself rather than what a link points to.
    ASSERT_EQ(0, lstat(path().c_str(), &info)) << c.what;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
    EXPECT_EQ(geteuid(), info.st_uid) << c.what;
  }
}

TEST_F(install_id, a_link_is_replaced_and_never_followed) {
  const std::string target = dir / "elsewhere";
  // A valid id file, so only the link itself can be the reason for refusing it.
  const std::string planted = "00112233445566778899aabbccddeeff\n";
  ASSERT_TRUE(write_file(target, planted));
  ASSERT_EQ(0, symlink(target.c_str(), path().c_str()));
  std::string id;
  report_capture reports;
  EXPECT_EQ(zarn_install_id_created, load(&id));
  EXPECT_TRUE(reports.has_line("Warning in zarn_load_install_id(), no valid id in '" + path() + "'."))
      << reports.text();
  EXPECT_NE(planted, id + "\n") << "the id behind a link is not taken";
  EXPECT_EQ(planted, read_file(target)) << "the link's target is untouched";
  struct stat info;
  ASSERT_EQ(0, lstat(path().c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(id + "\n", read_file(path()));

  // A dangling link too.
  ASSERT_EQ(0, unlink(path().c_str()));
  // Writing through this link would create "nothing", so its absence afterwards shows that the
  // link was replaced.
  ASSERT_EQ(0, symlink((dir / "nothing").c_str(), path().c_str()));
  EXPECT_EQ(zarn_install_id_created, load(&id));
  EXPECT_FALSE(std::filesystem::exists(dir / "nothing"));
  EXPECT_EQ(id + "\n", read_file(path()));
}

// Tests run as root, for whom permissions do not stop a write: a folder
// that cannot be made, or a file where the folder should be, stand for a
// configuration directory that cannot be written.
TEST_F(install_id, an_unwritable_directory_still_gives_an_id_for_this_run) {
  ASSERT_TRUE(write_file(dir / "file", "x"));
  report_capture reports;
  // The first path lacks its parent folders, the second is a regular file, so no id file can be
  // created below either, even by root.
  for (const std::string &where : {dir / "no/such/folder", dir / "file"}) {
    char first[zarn_install_id_digits + 1];
    char second[zarn_install_id_digits + 1];
    EXPECT_EQ(zarn_install_id_unsaved, zarn_load_install_id(where.c_str(), first)) << where;
    EXPECT_TRUE(is_id(first)) << where << ": " << first;
    EXPECT_EQ(zarn_install_id_unsaved, zarn_load_install_id(where.c_str(), second)) << where;
    EXPECT_STRNE(first, second) << "drawn anew for each run";
    EXPECT_TRUE(reports.contains("the new id holds for this run only: cannot write '" + where + "/install_id'."))
        << reports.text();
  }
  EXPECT_EQ("x", read_file(dir / "file"));
  EXPECT_EQ(dir.listing(), std::set<std::string>({"file"})) << "nothing left behind";
}

}  // namespace
