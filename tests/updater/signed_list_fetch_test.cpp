// The order of a signed list's fetch against canned answers, without a
// server: the signature first, then the list under the digest the signature
// names (else under its plain name), and the check before any parse. Lists
// and signatures are made by the real minisign.
#include "updater/signed_list_fetch.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/support/minisign_tool.h"
#include "tests/support/nginx_server.h"
#include "tests/updater/update_test_support.h"
#include "updater/remote_manifest.h"

namespace {

// The canned server: an answer per path (a zarn_memory_fetch_* result and the
// body), and the paths asked for, in order. Paths without an answer get
// zarn_memory_fetch_refused, as a 404 would.
struct canned_answer {
  int result;
  std::string body;
};
std::map<std::string, canned_answer> answers;
std::vector<std::string> asked;

int canned_fetch(const zarn_fetch_attempt &, const char *path, size_t limit, std::vector<unsigned char> *bytes,
                 Buffer *, Buffer *, zarn_transfer_problem *) {
  asked.push_back(path);
  bytes->clear();
  auto found = answers.find(path);
  if (found == answers.end()) return zarn_memory_fetch_refused;
  if (found->second.body.size() > limit) return zarn_memory_fetch_too_large;
  bytes->assign(found->second.body.begin(), found->second.body.end());
  return found->second.result;
}

std::string sha256_hex(const std::string &data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += std::string(1, hex[digest[i] >> 4]) + hex[digest[i] & 15];
  return text;
}

const char *const list = "/root/list.gz";
const std::string signature = std::string(list) + ".minisig";

// What the canned server holds at one place ("sig", "digest list" or
// "plain list"): "signature" (one naming the list's digest), "plain
// signature" (one naming none), "huge signature" (past 4 KiB), "list" (the
// signed one) or "other list" (records that are not the signed list).
struct served_file {
  const char *what;
  const char *where;
  int result;
};

struct fetch_case {
  const char *name;
  std::vector<served_file> served;
  int outcome;
  int refusal;                     // found.refusal
  std::vector<std::string> order;  // the places asked, in order
  int records;                     // records parsed into the list
};

TEST(signed_list_fetch, the_signature_comes_first_and_the_list_is_checked_before_it_is_parsed) {
  temp_dir dir;
  minisign_key key(dir.path(), "release");
  ASSERT_TRUE(key.ok());
  const std::string compressed = compress_text(record_for("client_2.exe", "new build") + "\n", true);
  const std::string impostor = compress_text(record_for("client_9.exe", "other build") + "\n", true);
  const std::string digest = sha256_hex(compressed);
  const std::string expires = std::to_string(time(nullptr) + 86400);
  ASSERT_TRUE(write_file(dir / "list.gz", compressed));
  ASSERT_TRUE(key.sign(dir / "list.gz", "serial:11 expires:" + expires + " digest:" + digest, false, dir / "with.sig"));
  ASSERT_TRUE(key.sign(dir / "list.gz", "serial:11 expires:" + expires, false, dir / "plain.sig"));
  const std::map<std::string, std::string> bodies = {{"signature", read_file(dir / "with.sig")},
                                                     {"plain signature", read_file(dir / "plain.sig")},
                                                     {"huge signature", std::string(5000, 'x')},
                                                     {"list", compressed},
                                                     {"other list", impostor}};
  const std::map<std::string, std::string> places = {
      {"sig", signature}, {"digest list", std::string(list) + "." + digest}, {"plain list", list}};

  const int ok = zarn_memory_fetch_ok, silent = zarn_memory_fetch_no_answer;
  const std::vector<fetch_case> cases = {
      {"no answer for the signature", {{"signature", "sig", silent}, {"list", "digest list", ok}},
       zarn_signed_list_not_fetched, zarn_list_signature_ok, {"sig"}, 0},
      {"no signature (404)", {{"list", "plain list", ok}},
       zarn_signed_list_refused, zarn_list_signature_missing, {"sig"}, 0},
      {"a signature past its limit", {{"huge signature", "sig", ok}, {"list", "plain list", ok}},
       zarn_signed_list_refused, zarn_list_signature_too_large, {"sig"}, 0},
      {"the list under the digest the signature names", {{"signature", "sig", ok}, {"list", "digest list", ok}},
       zarn_signed_list_ok, zarn_list_signature_ok, {"sig", "digest list"}, 1},
      {"no list under the digest: the plain name", {{"signature", "sig", ok}, {"list", "plain list", ok}},
       zarn_signed_list_ok, zarn_list_signature_ok, {"sig", "digest list", "plain list"}, 1},
      {"no answer under the digest: no other name is tried",
       {{"signature", "sig", ok}, {"list", "digest list", silent}, {"list", "plain list", ok}},
       zarn_signed_list_not_fetched, zarn_list_signature_ok, {"sig", "digest list"}, 0},
      {"a signature naming no digest: the plain name only", {{"plain signature", "sig", ok}, {"list", "plain list", ok}},
       zarn_signed_list_ok, zarn_list_signature_ok, {"sig", "plain list"}, 1},
      {"another list under the plain name is refused unparsed",
       {{"plain signature", "sig", ok}, {"other list", "plain list", ok}},
       zarn_signed_list_refused, zarn_list_signature_bad, {"sig", "plain list"}, 0},
      {"no list at all", {{"signature", "sig", ok}}, zarn_signed_list_not_fetched, zarn_list_signature_ok,
       {"sig", "digest list", "plain list"}, 0},
  };
  zarn_minisign_public_key keys[1];
  ASSERT_EQ(1, zarn_parse_public_key_list(key.public_line().c_str(), keys, 1));
  for (const fetch_case &c : cases) {
    SCOPED_TRACE(c.name);
    answers.clear();
    asked.clear();
    for (const served_file &file : c.served) answers[places.at(file.where)] = {file.result, bodies.at(file.what)};
    http_fetch_remote_manifest_data records;
    zarn_signed_list_found found;
    const zarn_fetch_attempt attempt = {nullptr, 0, zarn_default_transfer_bounds()};
    EXPECT_EQ(c.outcome, zarn_fetch_signed_list(attempt, list, keys, 1, time(nullptr), nullptr, &records, &found,
                                                canned_fetch));
    EXPECT_EQ(c.refusal, found.refusal);
    std::vector<std::string> expected;
    for (const std::string &place : c.order) expected.push_back(places.at(place));
    EXPECT_EQ(expected, asked);
    EXPECT_EQ(c.records, records.count());
  }
}

// A list signed by a key the launcher does not hold is refused, and its
// records never reach the parser.
TEST(signed_list_fetch, a_list_signed_by_another_key_is_refused_unparsed) {
  temp_dir dir;
  minisign_key key(dir.path(), "release"), other(dir.path(), "other");
  ASSERT_TRUE(key.ok() && other.ok());
  const std::string compressed = compress_text(record_for("client_2.exe", "new build") + "\n", true);
  ASSERT_TRUE(write_file(dir / "list.gz", compressed));
  ASSERT_TRUE(other.sign(dir / "list.gz", "serial:11 expires:" + std::to_string(time(nullptr) + 86400)));
  answers = {{signature, {zarn_memory_fetch_ok, read_file(dir / "list.gz.minisig")}},
             {list, {zarn_memory_fetch_ok, compressed}}};
  asked.clear();
  zarn_minisign_public_key keys[1];
  ASSERT_EQ(1, zarn_parse_public_key_list(key.public_line().c_str(), keys, 1));
  http_fetch_remote_manifest_data records;
  zarn_signed_list_found found;
  EXPECT_EQ(zarn_signed_list_refused,
            zarn_fetch_signed_list({nullptr, 0, zarn_default_transfer_bounds()}, list, keys, 1, time(nullptr), nullptr,
                                   &records, &found, canned_fetch));
  EXPECT_EQ(zarn_list_signature_unknown_key, found.refusal);
  EXPECT_EQ(0, records.count());
}

}  // namespace
