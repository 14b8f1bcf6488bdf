// Digest checks against near misses: the right digest of the file with one
// hex digit changed (last, first, middle) must fail for every digest length,
// so a comparison of only part of the text cannot pass.
#include "updater/file_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/updater/update_test_support.h"

namespace {

// The digit changed to another hex digit.
std::string changed_at(std::string hex, size_t at) {
  hex[at] = hex[at] == '0' ? '1' : '0';
  return hex;
}

TEST(file_digest, near_miss_digests_fail_for_every_length) {
  temp_dir dir;
  const std::string content = "client build 1.099\n";
  const std::string path = dir / "app.exe";
  ASSERT_TRUE(write_file(path, content));
  const long long size = static_cast<long long>(content.size());
  for (const char *digest : {"MD5", "SHA1", "SHA256", "SHA512"}) {
    SCOPED_TRACE(digest);
    const std::string right = hex_digest(digest, content);
    ASSERT_STREQ(digest, zarn_digest_name_for_hash_text(right.c_str()));
    EXPECT_EQ(zarn_digest_ok, zarn_verify_file_digest(path.c_str(), size, right.c_str()));
    for (size_t at : {right.size() - 1, right.size() / 2, size_t{0}}) {
      SCOPED_TRACE(at);
      const std::string near_miss = changed_at(right, at);
      EXPECT_EQ(zarn_digest_hash_mismatch, zarn_verify_file_digest(path.c_str(), size, near_miss.c_str()));
    }
  }
}

}  // namespace
