#include "updater/delta_index.h"

#include <gtest/gtest.h>

#include <string>

#include "updater/delta_patch.h"
#include "updater/list_signature.h"
#include "updater/release_control.h"

namespace {

const std::string base_a = "0123456789abcdef" + std::string(48, '0');
const std::string base_b = "fedcba9876543210" + std::string(48, '1');

// The comment with the fields, read as a launcher reads it.
int parse(const std::string &fields, zarn_delta_index *index) {
  zarn_trusted_comment_fields parsed;
  std::string comment = "serial:1 expires:9 file:list " + fields;
  return zarn_parse_trusted_comment(comment.c_str(), &parsed, nullptr, index);
}

// Which deltas a launcher asks for, from the signed comment's fields: the
// order it tries them in, as suffixes ("" for none).
TEST(delta_index, kinds_to_try_from_the_signed_comment) {
  struct {
    const char *fields;
    const char *name;
    const std::string &base;
    const char *order;
  } cases[] = {
      // No deltas field: the ".zst" is probed, as areas that say nothing are.
      {"", "c_2", base_a, ".zst"},
      {"rollout:c_2=50", "c_2", base_a, ".zst"},
      // Both kinds: the ".odx" first, the ".zst" behind it.
      {"deltas:c_2=0123456789abcdef.xz", "c_2", base_a, ".odx.zst"},
      {"deltas:c_2=0123456789abcdef.zx", "c_2", base_a, ".odx.zst"},
      {"deltas:c_2=0123456789abcdef.z", "c_2", base_a, ".zst"},
      {"deltas:c_2=0123456789abcdef.x", "c_2", base_a, ".odx"},
      // The area names its deltas: another base or build has none, so
      // nothing is asked for.
      {"deltas:c_2=0123456789abcdef.xz", "c_2", base_b, ""},
      {"deltas:c_2=0123456789abcdef.xz", "c_3", base_a, ""},
      {"deltas:c_2=0123456789abcdef.z,fedcba9876543210.xz", "c_2", base_b, ".odx.zst"},
      {"deltas:c_1=fedcba9876543210.z deltas:c_2=0123456789abcdef.x", "c_1", base_b, ".zst"},
      {"deltas:c_1=fedcba9876543210.z deltas:c_2=0123456789abcdef.x", "c_2", base_a, ".odx"},
      // A base text too short to hold the digits matches nothing.
      {"deltas:c_2=0123456789abcdef.x", "c_2", std::string("0123"), ""},
  };
  for (const auto &c : cases) {
    zarn_delta_index index;
    ASSERT_EQ(zarn_list_signature_ok, parse(c.fields, &index)) << c.fields;
    int order[2] = {0, 0};
    int count = zarn_delta_kinds_to_try(&index, c.name, c.base.c_str(), order);
    std::string got;
    for (int i = 0; i < count; ++i) got += zarn_delta_kind_suffix(order[i]);
    EXPECT_EQ(c.order, got) << c.fields << " for " << c.name;
  }
  int order[2];
  ASSERT_EQ(1, zarn_delta_kinds_to_try(nullptr, "c_2", base_a.c_str(), order));
  EXPECT_EQ(zarn_delta_kind_zstd, order[0]);
}

// A malformed deltas field refuses the comment whole, like a bad release
// control, and leaves nothing behind.
TEST(delta_index, malformed_fields_refuse_the_comment) {
  const char *cases[] = {
      "deltas:",
      "deltas:c_2",
      "deltas:c_2=",
      "deltas:=0123456789abcdef.x",
      "deltas:c_2=0123456789abcde.x",
      "deltas:c_2=0123456789ABCDEF.x",
      "deltas:c_2=0123456789abcdefx",
      "deltas:c_2=0123456789abcdef.",
      "deltas:c_2=0123456789abcdef.q",
      "deltas:c_2=0123456789abcdef.x,",
      "deltas:c_2=0123456789abcdef.x,,fedcba9876543210.z",
      "deltas:../c=0123456789abcdef.x",
      "deltas:c_2=0123456789abcdef.x deltas:c_2=fedcba9876543210.z",
  };
  for (const char *fields : cases) {
    zarn_delta_index index;
    EXPECT_EQ(zarn_list_signature_malformed, parse(fields, &index)) << fields;
    EXPECT_FALSE(index.listed()) << fields;
  }
  // Launchers that keep no index still refuse it.
  zarn_trusted_comment_fields parsed;
  EXPECT_EQ(zarn_list_signature_malformed,
            zarn_parse_trusted_comment("serial:1 expires:9 deltas:c_2=x", &parsed, nullptr, nullptr));
}

// Every base a full comment can carry fits the index.
TEST(delta_index, a_comment_full_of_bases_fits) {
  std::string fields = "deltas:c=0000000000000000.z";
  for (int i = 1; fields.size() + 18 < minisign_format::signature_file_limit - 40; ++i) {
    char base[17];
    snprintf(base, sizeof base, "%016x", i);
    fields += std::string(",") + base + ".z";
  }
  zarn_delta_index index;
  ASSERT_EQ(zarn_list_signature_ok, parse(fields, &index));
  EXPECT_EQ(1 << zarn_delta_kind_zstd, index.kinds("c", (std::string("00000000000000c8") + base_a).c_str()));
}

}  // namespace
