// The check of a file on disk against its record: size and digest, for every
// way an installed file gets damaged, and for files past 2 GiB and 4 GiB.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/updater/update_test_support.h"
#include "updater/file_digest.h"

namespace {

// Spans several read blocks and ends inside one.
std::string build_bytes() {
  std::string bytes;
  unsigned state = 12345;
  for (int i = 0; i < 600 * 1024 + 17; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 16));
  }
  return bytes;
}

TEST(file_digest, installed_file_against_its_record) {
  temp_dir dir;
  const std::string good = build_bytes();
  std::string one_byte = good;
  one_byte[300 * 1024] ^= 1;
  std::string last_byte = good;
  last_byte.back() ^= 0x80;
  std::string other_same_size(good.size(), 'x');
  struct scenario {
    const char *what;
    std::string on_disk;
    std::string hash;
    long long size;
    int result;
  };
  const std::vector<scenario> scenarios = {
      {"intact, SHA-256", good, hex_digest("SHA256", good), (long long)good.size(), zarn_digest_ok},
      {"intact, MD5", good, hex_digest("MD5", good), (long long)good.size(), zarn_digest_ok},
      {"intact, SHA-1", good, hex_digest("SHA1", good), (long long)good.size(), zarn_digest_ok},
      {"intact, SHA-512", good, hex_digest("SHA512", good), (long long)good.size(), zarn_digest_ok},
      {"one byte changed", one_byte, hex_digest("SHA256", good), (long long)good.size(), zarn_digest_hash_mismatch},
      {"last byte changed", last_byte, hex_digest("SHA512", good), (long long)good.size(),
       zarn_digest_hash_mismatch},
      {"truncated", good.substr(0, good.size() - 1), hex_digest("SHA256", good), (long long)good.size(),
       zarn_digest_size_mismatch},
      {"empty", "", hex_digest("SHA256", good), (long long)good.size(), zarn_digest_size_mismatch},
      {"longer", good + "x", hex_digest("SHA256", good), (long long)good.size(), zarn_digest_size_mismatch},
      {"other file of the same size", other_same_size, hex_digest("SHA256", good), (long long)good.size(),
       zarn_digest_hash_mismatch},
      {"hash text that is no digest: size only", other_same_size, "0123456789abcdef", (long long)good.size(),
       zarn_digest_ok},
      {"uppercase digest is no digest", other_same_size, "ABCDEF0123456789ABCDEF0123456789",
       (long long)good.size(), zarn_digest_ok},
  };
  for (const scenario &s : scenarios) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(write_file(dir / "client", s.on_disk));
    EXPECT_EQ(s.result, zarn_verify_file_digest((dir / "client").c_str(), s.size, s.hash.c_str()));
  }
}

TEST(file_digest, missing_and_unreadable_files) {
  temp_dir dir;
  std::string hash = hex_digest("SHA256", "abc");
  EXPECT_EQ(zarn_digest_unreadable, zarn_verify_file_digest((dir / "missing").c_str(), 3, hash.c_str()));
  ASSERT_EQ(0, mkdir((dir / "folder").c_str(), 0700));
  EXPECT_EQ(zarn_digest_unreadable, zarn_verify_file_digest((dir / "folder").c_str(), 0, hash.c_str()));
  EXPECT_EQ(zarn_digest_unreadable, zarn_verify_file_digest(nullptr, 3, hash.c_str()));
  // A FIFO with no writer would block an ordinary open for ever.
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  EXPECT_EQ(zarn_digest_unreadable, zarn_verify_file_digest((dir / "fifo").c_str(), 0, hash.c_str()));
  if (geteuid() != 0) {  // root reads through permissions
    ASSERT_TRUE(write_file(dir / "locked", "abc"));
    ASSERT_EQ(0, chmod((dir / "locked").c_str(), 0));
    EXPECT_EQ(zarn_digest_unreadable, zarn_verify_file_digest((dir / "locked").c_str(), 3, hash.c_str()));
  }
}

// Sparse files: no disk space, and zeros read fast.
TEST(file_digest, files_past_2_and_4_gib) {
  temp_dir dir;
  std::string big = dir / "big";
  const long long past_2_gib = (1LL << 31) + 5;
  ASSERT_TRUE(write_file(big, ""));
  ASSERT_EQ(0, truncate(big.c_str(), past_2_gib));
  // Known answer from sha256sum of 2^31 + 5 zero bytes.
  const char *zeros_digest = "68bdfcb656af3067b8110b5cc839b4e12b180ef11e86011b8df4a709fe2c2f67";
  EXPECT_EQ(zarn_digest_ok, zarn_verify_file_digest(big.c_str(), past_2_gib, zeros_digest));

  // A size that only agrees in its low 32 bits is still wrong.
  ASSERT_EQ(0, truncate(big.c_str(), (1LL << 32) + 1));
  EXPECT_EQ(zarn_digest_size_mismatch, zarn_verify_file_digest(big.c_str(), 1, zeros_digest));
}

// The digit changed to another hex digit.
std::string changed_at(std::string hex, size_t at) {
  hex[at] = hex[at] == '0' ? '1' : '0';
  return hex;
}

// The right digest with one hex digit changed (last, middle, first) must fail
// for every digest length, so a comparison of only part of the text cannot
// pass.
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
