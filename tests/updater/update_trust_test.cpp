/*
 * Checks the per-key record of the highest accepted serial, in memory and through its text file,
 * and the rule that picks between a build value and an environment value. The trust tests work on
 * a path in a fresh temporary directory and read results back through highest_serial, where 0
 * means that nothing was accepted for that key. Saved state is loaded into a second object, so
 * what it reports must have passed through the file. The settings test uses no files and feeds its
 * rows straight to the functions.
 */
#include "updater/update_trust.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "updater/update_settings.h"

namespace {

const char *const key_a = "592C739ACCEF199E";
const char *const key_b = "0890B4002D74A2C1";

// The three results of accept appear here: 1 when the serial rises, 0 when it is equal or lower,
// and -1 for a lowercase id or serial 0. With 42 recorded, 42 and 7 both give 0, then 43 gives 1.
TEST(update_trust, remembers_the_highest_serial_per_key_across_save_and_load) {
  temp_dir dir;
  std::string path = dir / "update_trust.lst";
  zarn_update_trust trust;
  ASSERT_EQ(1, trust.load(path.c_str()));  // no file yet: nothing accepted
  EXPECT_EQ(0, trust.highest_serial(key_a));
  EXPECT_EQ(1, trust.accept(key_a, 42));
  EXPECT_EQ(0, trust.accept(key_a, 42));
  EXPECT_EQ(0, trust.accept(key_a, 7));
  EXPECT_EQ(1, trust.accept(key_b, 9223372036854775807LL));
  EXPECT_EQ(1, trust.accept(key_a, 43));
  EXPECT_EQ(-1, trust.accept("592c739accef199e", 50));
  EXPECT_EQ(-1, trust.accept(key_a, 0));
  ASSERT_EQ(1, trust.save(path.c_str()));
  // Each key has one line holding its latest serial, so 42 is gone once 43 is accepted. The lines
  // follow the order of first acceptance, not the order of the ids.
  EXPECT_EQ(std::string(key_a) + " 43\n" + key_b + " 9223372036854775807\n", read_file(path));

  zarn_update_trust again;
  ASSERT_EQ(1, again.load(path.c_str()));
  EXPECT_EQ(43, again.highest_serial(key_a));
  EXPECT_EQ(9223372036854775807LL, zarn_update_trust::lookup(key_b, &again));
  EXPECT_EQ(0, again.highest_serial("0000000000000000"));
}

// Serials are kept per key: an id one digit away from a known key's (first,
// middle or last) is another key with a history of its own.
TEST(update_trust, a_near_miss_key_id_has_its_own_history) {
  const char *near_misses[] = {"692C739ACCEF199E", "592C739ADCEF199E", "592C739ACCEF199F"};
  temp_dir dir;
  std::string path = dir / "update_trust.lst";
  zarn_update_trust trust;
  ASSERT_EQ(1, trust.accept(key_a, 42));
  for (const char *id : near_misses) {
    SCOPED_TRACE(id);
    EXPECT_EQ(0, trust.highest_serial(id));
    EXPECT_EQ(1, trust.accept(id, 7));
    EXPECT_EQ(7, trust.highest_serial(id));
    EXPECT_EQ(42, trust.highest_serial(key_a));
  }
  ASSERT_EQ(1, trust.save(path.c_str()));
  zarn_update_trust again;
  ASSERT_EQ(1, again.load(path.c_str()));
  EXPECT_EQ(42, again.highest_serial(key_a));
  for (const char *id : near_misses) EXPECT_EQ(7, again.highest_serial(id)) << id;
}

TEST(update_trust, a_damaged_file_is_refused_whole) {
  const std::string good = std::string(key_a) + " 5\n";
  std::string too_many;
  // The bound is inclusive, so this writes capacity + 1 distinct, well-formed lines; only their
  // number can cause the refusal.
  for (int i = 0; i <= zarn_update_trust::capacity; ++i) {
    char line[40];
    snprintf(line, sizeof line, "%016X 1\n", i);
    too_many += line;
  }
  struct row {
    const char *name;
    std::string content;
  } rows[] = {
      {"no line end", std::string(key_a) + " 5"},
      {"lowercase id", "592c739accef199e 5\n"},
      {"short id", "592C739ACCEF199 5\n"},
      {"no serial", std::string(key_a) + " \n"},
      {"serial zero", std::string(key_a) + " 0\n"},
      {"serial overflow", std::string(key_a) + " 9223372036854775808\n"},
      {"sign", std::string(key_a) + " +5\n"},
      {"two blanks", std::string(key_a) + "  5\n"},
      {"trailing blank", std::string(key_a) + " 5 \n"},
      {"crlf", std::string(key_a) + " 5\r\n"},
      {"blank line", good + "\n"},
      {"repeated key", good + key_a + " 6\n"},
      {"endless line", good + std::string(100000, '7') + "\n"},
      {"NUL", std::string(key_a) + std::string(" 5\0\n", 4)},
      {"more keys than kept", too_many},
  };
  temp_dir dir;
  std::string path = dir / "update_trust.lst";
  for (const row &r : rows) {
    ASSERT_TRUE(write_file(path, r.content));
    zarn_update_trust trust;
    EXPECT_EQ(0, trust.load(path.c_str())) << r.name;
    // Several rows start with a valid line for key_a with serial 5. A loader that kept what it had
    // read before the bad line would report 5 here instead of 0.
    EXPECT_EQ(0, trust.highest_serial(key_a)) << r.name;
  }
  ASSERT_TRUE(write_file(path, good));
  zarn_update_trust trust;
  EXPECT_EQ(1, trust.load(path.c_str()));
  // Here a regular file stands where a directory is needed, so the open fails for another reason
  // than a missing file. Only the missing file counts as an empty history.
  EXPECT_EQ(0, trust.load((dir / "update_trust.lst/below").c_str()));
}

TEST(update_settings, environment_replaces_build_values_only_when_it_holds_something) {
  // Blanks, semicolons, tabs and newlines alone count as nothing, yet a chosen value comes back
  // untrimmed, as " other:81 " shows.
  struct row {
    const char *build, *environment, *expected;
  } rows[] = {
      {"RWbuild", nullptr, "RWbuild"}, {"RWbuild", "", "RWbuild"},       {"RWbuild", " ;\t\n", "RWbuild"},
      {"RWbuild", "RWenv", "RWenv"},   {"", "RWenv", "RWenv"},           {"", nullptr, ""},
      {nullptr, nullptr, ""},          {"host", " other:81 ", " other:81 "},
  };
  for (const row &r : rows)
    EXPECT_STREQ(r.expected, zarn_update_setting_choice(r.build, r.environment))
        << (r.build ? r.build : "null") << " / " << (r.environment ? r.environment : "null");

  zarn_update_settings settings = {"host", "", "", ""};
  EXPECT_EQ(0, zarn_update_signed_mode(settings));
  settings.public_keys = " ; ";
  EXPECT_EQ(0, zarn_update_signed_mode(settings));
  settings.public_keys = nullptr;
  EXPECT_EQ(0, zarn_update_signed_mode(settings));
  // Text other than separators turns signed mode on even if it is no usable key.
  settings.public_keys = "RWnot-even-a-key";
  EXPECT_EQ(1, zarn_update_signed_mode(settings));
}

}  // namespace
