// The delta fetch's decision without a server: which installed build a
// delta is asked from.
#include "updater/delta_fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/updater/manifest_entry_support.h"
#include "updater/file_manifest.h"

namespace {

// Stands in for the check of an installed build: a name containing "bad" is refused, so with
// c2_bad.exe and c1.exe installed the choice falls back to c1.exe.
int accept_unless_named_bad(const kvu_file_manifest_entry *e, void *) { return strstr(e->name, "bad") == nullptr; }

TEST(delta_fetch, newest_verified_build_of_the_same_kind_with_a_sha256) {
  const std::string sha = std::string(64, 'a'), md5 = std::string(32, 'b');
  struct {
    const char *wanted;
    // 64 lower-case hex digits allow a delta; 32 digits, or 64 with capitals (10 'a' then 54 'A'),
    // expect none.
    std::string wanted_hash;
    // List order must not matter: c1, c2, a9 expects c2.exe, the greatest name, from the middle.
    std::vector<std::string> installed;  // "hash size name" lines
    const char *base;                    // null: no delta
  } cases[] = {
      {"c3.exe", sha, {sha + " 5 c1.exe", sha + " 5 c2.exe", sha + " 5 a9.exe"}, "c2.exe"},
      {"c3.exe", sha, {sha + " 5 c2_bad.exe", sha + " 5 c1.exe"}, "c1.exe"},
      {"c3.exe", sha, {sha + " 5 c2_bad.exe"}, nullptr},
      {"c3.exe", sha, {md5 + " 5 c2.exe", "0123456789 5 c1.exe"}, nullptr},
      {"c3.exe", sha, {sha + " 5 c2_beta.exe"}, nullptr},
      {"c3_beta.exe", sha, {sha + " 5 c2.exe", sha + " 5 c1_beta.exe"}, "c1_beta.exe"},
      {"c3.exe", md5, {sha + " 5 c2.exe"}, nullptr},
      {"c3.exe", std::string(10, 'a') + std::string(54, 'A'), {sha + " 5 c2.exe"}, nullptr},
      {"c3.exe", sha, {}, nullptr},
      {"c3.exe", sha, {sha + " 5 c3.exe"}, "c3.exe"},
  };
  for (const auto &c : cases) {
    std::vector<std::unique_ptr<kvu_file_manifest_entry>> owned;
    for (const std::string &line : c.installed) owned.push_back(entry_from(line));
    // Comparing i + 1 avoids size() - 1, which would wrap around for the case with nothing
    // installed.
    for (size_t i = 0; i + 1 < owned.size(); ++i) owned[i]->next = owned[i + 1].get();
    std::unique_ptr<kvu_file_manifest_entry> wanted = entry_from(c.wanted_hash + " 5 " + c.wanted);
    const kvu_file_manifest_entry *base =
        kvu_choose_delta_base(owned.empty() ? nullptr : owned[0].get(), wanted.get(), accept_unless_named_bad, nullptr);
    // EXPECT_STREQ takes two null pointers as equal, so a null base passes only when no build was
    // chosen.
    EXPECT_STREQ(c.base, base ? base->name : nullptr) << c.wanted << " / " << c.installed.size();
    // Unlinked before the vector destroys the entries, so no next pointer outlives its target.
    for (auto &e : owned) e->next = nullptr;
  }
}

}  // namespace
