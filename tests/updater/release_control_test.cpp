/*
 * Checks who is offered a build: a hash draw over install id and build name decides a percentage
 * rollout, and the trusted comment of a signed list can hold a build to a percent or pull it. The
 * first tests call zarn_rollout_eligible directly, with ids from drawn_ids or one fixed id. The
 * later ones send comment text through parse into a zarn_release_controls and then ask it for
 * counts, names, percents and offers. Each test builds its own ids and controls, so they can run
 * in any order.
 */
#include "updater/release_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "updater/list_signature.h"

namespace {

// Ids as zarn_load_install_id writes them, from a fixed seed so that every
// run draws the same ones.
std::vector<std::string> drawn_ids(size_t count) {
  std::mt19937_64 random(20261215);
  std::vector<std::string> ids;
  // Two halves of 16 hex digits make 32, and the last byte holds the terminator.
  char text[33];
  for (size_t i = 0; i < count; ++i) {
    snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
             static_cast<unsigned long long>(random()));
    ids.push_back(text);
  }
  return ids;
}

TEST(rollout_eligibility, the_share_in_a_rollout_follows_the_percent) {
  const std::vector<std::string> ids = drawn_ids(10000);
  for (int percent : {1, 10, 50, 99}) {
    int in = 0;
    for (const std::string &id : ids) in += zarn_rollout_eligible(id.c_str(), "tamsel_1.101", percent);
    // The call returns 0 or 1, so the sum counts ids: 5000 of 10000 gives 50.0. At 50 % one
    // standard deviation is 50 ids, or 0.5 points, so the margin is two of them; the fixed seed
    // keeps the result from varying between runs.
    EXPECT_NEAR(percent, in / 100.0, 1.0) << percent << " %";
  }
  // The two ends are exact, not statistical: no drawn id may be in at 0 or out at 100.
  for (const std::string &id : ids) {
    ASSERT_EQ(0, zarn_rollout_eligible(id.c_str(), "tamsel_1.101", 0));
    ASSERT_EQ(1, zarn_rollout_eligible(id.c_str(), "tamsel_1.101", 100));
  }
}

TEST(rollout_eligibility, raising_the_percent_keeps_everyone_who_was_in) {
  for (const std::string &id : drawn_ids(500)) {
    int was_in = 0;
    for (int percent = 0; percent <= 100; ++percent) {
      int in = zarn_rollout_eligible(id.c_str(), "tamsel_1.101", percent);
      // With answers of 0 and 1 this fails only on a step from 1 to 0, which would withdraw a
      // build from a player when its rollout widens.
      ASSERT_GE(in, was_in) << id << " left at " << percent << " %";
      was_in = in;
    }
  }
}

TEST(rollout_eligibility, each_build_draws_its_own_players) {
  const std::vector<std::string> ids = drawn_ids(10000);
  int first = 0, second = 0, both = 0;
  for (const std::string &id : ids) {
    int a = zarn_rollout_eligible(id.c_str(), "tamsel_1.101", 50);
    int b = zarn_rollout_eligible(id.c_str(), "tamsel_1.102", 50);
    first += a;
    second += b;
    // Two independent halves share 10000 * 0.5 * 0.5 = 2500 ids, with a standard deviation of
    // about 43. If the draw left out the build name, both would equal first, near 5000.
    both += a && b;
  }
  // Independent draws: half of each half, not the same half.
  EXPECT_NEAR(2500, both, 150);
  EXPECT_NE(first, both);
  EXPECT_NE(second, both);
}

TEST(rollout_eligibility, draw_is_the_big_endian_head_of_sha256_over_id_colon_name) {
  // printf '%s' '00112233445566778899aabbccddeeff:tamsel_1.101' | sha256sum
  // starts with abf39951: 2884868433 of 2^32, 67.17 %. The beta's abf... is
  // a0fbe3c0: 62.88 %.
  const char *id = "00112233445566778899aabbccddeeff";
  struct {
    const char *name;
    // The highest whole percent at which the id is still out: a draw at 67.17 % is out at 67 and
    // in at 68, one at 62.88 % is out at 62 and in at 63.
    int last_out;
  } rows[] = {{"tamsel_1.101", 67}, {"tamsel_1.102_beta", 62}};
  for (const auto &r : rows) {
    EXPECT_EQ(0, zarn_rollout_eligible(id, r.name, r.last_out)) << r.name;
    EXPECT_EQ(1, zarn_rollout_eligible(id, r.name, r.last_out + 1)) << r.name;
  }
  // Ids not in the written form are in no rollout below 100 %.
  for (const char *bad : {"", "00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeef",
                          "00112233445566778899aabbccddeeff0", "0011223344556677-899aabbccddeeff"}) {
    // The ids are empty, in upper case, one digit short, one digit long, and of the right length
    // with a hyphen in it. At 100 % the form of the id no longer matters.
    EXPECT_EQ(0, zarn_rollout_eligible(bad, "tamsel_1.101", 99)) << bad;
    EXPECT_EQ(1, zarn_rollout_eligible(bad, "tamsel_1.101", 100)) << bad;
  }
  EXPECT_EQ(0, zarn_rollout_eligible(nullptr, "tamsel_1.101", 99));
}

// Parses a comment's controls through the trusted comment reader.
int parse(const std::string &comment, zarn_release_controls *controls) {
  zarn_trusted_comment_fields fields{};
  // The prefix supplies a serial and an expiry, so the result depends on the controls alone.
  return zarn_parse_trusted_comment(("serial:3 expires:1900000000 " + comment).c_str(), &fields, controls);
}

TEST(release_controls, fields_are_read_and_asked) {
  zarn_release_controls controls;
  ASSERT_EQ(zarn_list_signature_ok,
            parse("file:x rollout:t_2=25 pulled:t_0,t_1_beta\trollout:t_3_beta=007 rollout:t_4=0", &controls));
  // A tab separates fields as a space does, 007 reads as 7, and a rollout at 0 % still counts as a
  // field.
  ASSERT_EQ(3, controls.rollout_count());
  EXPECT_STREQ("t_2", controls.rollout_name(0));
  EXPECT_EQ(25, controls.rollout_percent(0));
  EXPECT_STREQ("t_3_beta", controls.rollout_name(1));
  EXPECT_EQ(7, controls.rollout_percent(1));
  ASSERT_EQ(2, controls.pulled_count());
  EXPECT_STREQ("t_0", controls.pulled_name(0));
  EXPECT_STREQ("t_1_beta", controls.pulled_name(1));

  EXPECT_EQ(25, controls.percent("t_2"));
  EXPECT_EQ(100, controls.percent("t_1")) << "no field: everyone";
  EXPECT_EQ(100, controls.percent("t_")) << "names match whole";
  EXPECT_EQ(1, controls.is_pulled("t_0"));
  EXPECT_EQ(0, controls.is_pulled("t_0x"));
  EXPECT_EQ(0, controls.is_pulled("t"));

  const char *id = "00112233445566778899aabbccddeeff";
  // A build is offered when it is not pulled and the id is in at its percent. t_1 has no field and
  // so stands at 100 %; t_0 stands there too but is pulled.
  EXPECT_EQ(1, controls.offers(id, "t_1"));
  EXPECT_EQ(0, controls.offers(id, "t_0")) << "pulled";
  EXPECT_EQ(0, controls.offers(id, "t_4")) << "at 0 %";
  EXPECT_EQ(zarn_rollout_eligible(id, "t_2", 25), controls.offers(id, "t_2"));

  // A copy stands alone (no pointers into the original).
  zarn_release_controls copy = controls;
  controls.clear();
  EXPECT_EQ(0, controls.rollout_count());
  EXPECT_EQ(100, controls.percent("t_2"));
  EXPECT_STREQ("t_1_beta", copy.pulled_name(1));
  EXPECT_EQ(25, copy.percent("t_2"));
}

TEST(release_controls, a_pulled_build_stays_pulled_in_a_rollout) {
  zarn_release_controls controls;
  ASSERT_EQ(zarn_list_signature_ok, parse("rollout:t_2=100 pulled:t_2", &controls));
  EXPECT_EQ(0, controls.offers("00112233445566778899aabbccddeeff", "t_2"));
}

TEST(release_controls, malformed_controls_refuse_the_whole_comment) {
  // One character more than the longest accepted name; substr(1) below gives the 255 that still
  // pass.
  const std::string long_name(256, 'n');
  // Refused are percents other than plain digits up to 100, empty or repeated names, a second
  // pulled field, a repeated rollout even with the same percent, and names that hold a path or
  // belong to the updater's own files.
  const char *rows[] = {
      "rollout:t_2=101",      "rollout:t_2=ten",     "rollout:t_2=",         "rollout:t_2=-1",
      "rollout:t_2=+5",       "rollout:t_2=5%",      "rollout:t_2=1e1",      "rollout:=5",
      "rollout:t_2",          "rollout:t=2=5",       "rollout:t_2=5 rollout:t_2=6",
      "rollout:t_2=5 rollout:t_2=5",                 "rollout:../t=5",       "rollout:deltas=5",
      "rollout:lock.tmp=5",   "pulled:",             "pulled:t_1,",          "pulled:,t_1",
      "pulled:t_1,,t_2",      "pulled:t_1,t_1",      "pulled:t_1 pulled:t_2", "pulled:t_1 pulled:t_1",
      "pulled:a/../../b",     "pulled:update_manifest.lst",
  };
  for (const char *row : rows) {
    zarn_release_controls controls;
    EXPECT_EQ(zarn_list_signature_malformed, parse(row, &controls)) << row;
    // A refusal leaves no half-read controls behind, such as the first rollout of a row whose
    // second one repeats it.
    EXPECT_EQ(0, controls.rollout_count() + controls.pulled_count()) << row;
    // The same without anyone asking for the controls.
    zarn_trusted_comment_fields fields{};
    EXPECT_EQ(zarn_list_signature_malformed,
              zarn_parse_trusted_comment((std::string("serial:3 expires:9 ") + row).c_str(), &fields))
        << row;
  }
  zarn_release_controls controls;
  EXPECT_EQ(zarn_list_signature_malformed, parse("pulled:" + long_name, &controls));
  EXPECT_EQ(zarn_list_signature_ok, parse("pulled:" + long_name.substr(1), &controls));
  // Other fields that only look alike are someone else's, and ignored.
  EXPECT_EQ(zarn_list_signature_ok, parse("Rollout:t=500 rollouts:x pulled_by:admin future:t_2=5", &controls));
  // The 255-character name of the parse before is gone as well: a parse replaces what the object
  // held.
  EXPECT_EQ(0, controls.rollout_count() + controls.pulled_count());
}

TEST(release_controls, a_rollout_must_name_a_listed_build) {
  zarn_release_controls controls;
  ASSERT_EQ(zarn_list_signature_ok, parse("rollout:t_2=25 pulled:t_0", &controls));
  const char *listed[] = {"t_2", "t_1"};
  const char *without[] = {"t_1", "t_2x"};
  EXPECT_EQ(zarn_list_signature_ok, zarn_check_release_controls_list(controls, listed, 2));
  // t_2x does not stand in for t_2, and an empty list fails in the same way.
  EXPECT_EQ(zarn_list_signature_unlisted_rollout, zarn_check_release_controls_list(controls, without, 2));
  EXPECT_EQ(zarn_list_signature_unlisted_rollout, zarn_check_release_controls_list(controls, nullptr, 0));
  // Pulled names are not expected in the list: pull takes them out of it.
  ASSERT_EQ(zarn_list_signature_ok, parse("pulled:t_0", &controls));
  EXPECT_EQ(zarn_list_signature_ok, zarn_check_release_controls_list(controls, listed, 2));
}

TEST(release_controls, a_comment_full_of_controls_fits) {
  // The most names a signature file can carry: one-letter names.
  std::string pulled = "pulled:";
  std::vector<std::string> names;
  for (int i = 0; pulled.size() < minisign_format::signature_file_limit - 40; ++i) {
    std::string name = std::to_string(i);
    names.push_back(name);
    // Running numbers never repeat, and the first gets no comma; a repeat or a leading comma would
    // make the comment malformed.
    pulled += (i ? "," : "") + name;
  }
  zarn_release_controls controls;
  ASSERT_EQ(zarn_list_signature_ok, parse(pulled, &controls));
  EXPECT_EQ(static_cast<int>(names.size()), controls.pulled_count());
  EXPECT_STREQ(names.back().c_str(), controls.pulled_name(controls.pulled_count() - 1));

  std::string rollouts;
  int count = 0;
  for (; rollouts.size() < minisign_format::signature_file_limit - 40; ++count)
    rollouts += "rollout:" + std::to_string(count) + "=1 ";
  ASSERT_EQ(zarn_list_signature_ok, parse(rollouts, &controls));
  EXPECT_EQ(count, controls.rollout_count());
}

}  // namespace
