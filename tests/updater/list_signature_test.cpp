/*
 * Tests the check of a signed update list against signatures that a minisign key tool makes while
 * the tests run. The fixture writes a list, signs it with one of two fresh key pairs and keeps the
 * signature text in memory. The fixture tests alter the signature, the list, the keys or the
 * serial history and compare the result code. The list_signature_parse tests need no signing: they
 * feed fixed values straight to the parsers, the freshness rule and the reason texts. Signing
 * again with the default output path replaces the signature file on disk, so tests read that file
 * back after each such call, while the fixture's in-memory copy stays the first one.
 */
#include "updater/list_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"
#include "updater/minisign_format.h"
#include "updater/release_control.h"
#include "updater/update_trust.h"

namespace {

// The fixed clock of these tests. It lies between the two expiry times used in signed comments:
// 1900000000 is still ahead, 1700000000 has passed.
const long long now = 1800000000;
const std::string good_comment = "serial:42 expires:1900000000";

// Runs the whole check without a serial history: the two null arguments after the clock are the
// lookup and its context. Tests about rollbacks call zarn_check_signed_list themselves to pass a
// lookup.
int check(const std::string &signature, const std::string &list, const std::vector<zarn_minisign_public_key> &keys,
          zarn_trusted_comment_fields *fields = nullptr, int *key_index = nullptr) {
  return zarn_check_signed_list(reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                reinterpret_cast<const unsigned char *>(list.data()), list.size(), keys.data(),
                                static_cast<int>(keys.size()), now, nullptr, nullptr, fields, key_index);
}

// A parse failure is recorded with EXPECT, because gtest's ASSERT macros can only be used in
// functions returning void; the caller still gets a key back and runs on.
zarn_minisign_public_key parse_key(const std::string &text) {
  zarn_minisign_public_key key;
  EXPECT_EQ(zarn_list_signature_ok, zarn_parse_public_key(text.data(), text.size(), &key)) << text;
  return key;
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string &file, int index, const std::string &line) {
  // The file must end in a line end. Without one, find returns npos for the last line, npos + 1
  // wraps to 0, and the loop would start again from the beginning.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  // The index is not range-checked, so it must name a line the file has.
  lines[index] = line;
  std::string out;
  // Puts back the line end that the split removed, so the new line must be passed without one.
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

// Flips one bit of the byte at `offset` of the base64 text's decoded form by
// changing one base64 character (keeps the text valid base64).
std::string flip_base64_char(std::string line, size_t position) {
  // An 'A' becomes 'B' and anything else becomes 'A', so the text differs whatever stood there.
  // The position must not fall on the '=' padding, or the text would no longer be valid base64.
  line[position] = line[position] == 'A' ? 'B' : 'A';
  return line;
}

// The signature file with byte `index` of the key id on its signature line
// changed; the line stays well-formed base64.
std::string with_key_id_byte_changed(const std::string &file, size_t index) {
  // The signature line is the second one, so it starts right after the first line end.
  size_t start = file.find('\n') + 1;
  std::string line = file.substr(start, file.find('\n', start) - start);
  unsigned char blob[minisign_format::signature_blob_size + 2];
  // EVP_DecodeBlock counts padding as output. The 74 bytes of the blob (2 algorithm, 8 key id, 64
  // signature) are 100 characters with one '=', so it writes and returns 75, which is the buffer's
  // 76 less one.
  EXPECT_EQ(static_cast<int>(sizeof blob - 1),
            EVP_DecodeBlock(blob, reinterpret_cast<const unsigned char *>(line.data()), static_cast<int>(line.size())));
  // The key id follows the algorithm bytes. XOR with 1 changes the byte whatever its value; the
  // index must stay below key_id_size, or the signature itself would be altered instead.
  blob[minisign_format::algorithm_size + index] ^= 0x01;
  // Encoding 74 bytes gives 100 characters and a terminating NUL. The size works out as 4 * 76 / 3
  // + 1 = 102, which leaves room for both.
  unsigned char text[4 * (minisign_format::signature_blob_size + 2) / 3 + 1];
  // Encodes only the real blob, leaving out the extra byte the decoder wrote for the padding.
  int length = EVP_EncodeBlock(text, blob, static_cast<int>(minisign_format::signature_blob_size));
  return with_line(file, 1, std::string(reinterpret_cast<char *>(text), length));
}

// gtest builds a new fixture for each test, so each one has its own folder and key pairs, and
// nothing a test signs or overwrites reaches another.
class list_signature : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pairs are made by the member initializers below, so this is the first place where
    // their failure can stop the test. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(first.ok() && second.ok()) << "minisign -G failed";
    list_path = dir / "manifest_macos_executables.txt.gz";
    // The length is given because the text holds NUL bytes, and the constructor without it would
    // stop at the first one. The bytes add up to 4 + 6 + 2 + 4 + 1 + 5 = 22. NUL, CR and LF are
    // there so that a check treating the list as text would show.
    list = std::string("\x1f\x8b\x08\0binary\r\nlist\0bytes", 22);
    ASSERT_TRUE(write_file(list_path, list));
    // The list must be on disk before it can be signed.
    ASSERT_TRUE(first.sign(list_path, good_comment));
    signature = read_file(list_path + ".minisig");
    // Only the first key is trusted by default; the second serves as the foreign key until a test
    // adds it.
    keys = {parse_key(first.public_line())};
  }

  // Members are initialized in the order they are declared, so the folder must stay above the two
  // keys, which are created with its path.
  temp_dir dir;
  minisign_key first{dir.path(), "first"};
  minisign_key second{dir.path(), "second"};
  std::string list_path;
  std::string list;
  std::string signature;
  std::vector<zarn_minisign_public_key> keys;
};

TEST_F(list_signature, minisign_signature_verifies_and_comment_fields_are_read) {
  zarn_trusted_comment_fields fields{};
  // Starts at -1 so that the 0 expected below can only come from the check itself.
  int key_index = -1;
  ASSERT_EQ(zarn_list_signature_ok, check(signature, list, keys, &fields, &key_index));
  EXPECT_EQ(42, fields.serial);
  EXPECT_EQ(1900000000, fields.expires);
  EXPECT_EQ(0, key_index);
}

// A comment naming the list's SHA-256 is found before the check (to choose
// which file to fetch) and must then match the bytes checked.
TEST_F(list_signature, a_digest_in_the_comment_must_be_the_lists_sha256) {
  const std::string own = hex_digest("SHA256", list);
  // Replaces the signature file on disk; the fixture's copy in memory still has no digest and is
  // used for that case further down.
  ASSERT_TRUE(first.sign(list_path, good_comment + " digest:" + own));
  std::string named = read_file(list_path + ".minisig");
  zarn_trusted_comment_fields fields{};
  ASSERT_EQ(zarn_list_signature_ok, check(named, list, keys, &fields));
  EXPECT_EQ(own, fields.digest);
  char digest[trusted_comment_format::digest_hex_size + 1] = "x";
  EXPECT_EQ(1, zarn_signature_names_digest(reinterpret_cast<const unsigned char *>(named.data()), named.size(), digest));
  EXPECT_EQ(own, digest);
  // Without the field (as minisign signs by hand) nothing is named.
  EXPECT_EQ(0, zarn_signature_names_digest(reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                           digest));
  // The buffer still held the digest from the call before, so an empty string here shows that the
  // function clears it when it finds none.
  EXPECT_STREQ("", digest);

  // Signed correctly, but naming another list: the pair does not belong together.
  ASSERT_TRUE(first.sign(list_path, good_comment + " digest:" + hex_digest("SHA256", list + "x")));
  EXPECT_EQ(zarn_list_signature_bad, check(read_file(list_path + ".minisig"), list, keys));
}

TEST_F(list_signature, key_id_text_and_pub_file_match_minisign) {
  // The contents of the .pub file and the bare key line must both parse, and to the same bytes.
  zarn_minisign_public_key from_file = parse_key(first.public_file());
  EXPECT_EQ(0, memcmp(&from_file, &keys[0], sizeof from_file));
  // Sixteen hex digits for the eight bytes of the id, and the terminating NUL.
  char text[17];
  zarn_format_key_id(keys[0].key_id, text);
  EXPECT_EQ(first.key_id_text(), text);
  EXPECT_EQ(16u, strlen(text));
}

TEST_F(list_signature, tampered_or_foreign_signatures_are_refused_with_their_reason) {
  std::string other_key_signature_path = dir / "other.minisig";
  // Written to a path of its own, so the fixture's signature file is not replaced. The false here
  // and the true below choose between the current and the legacy algorithm.
  ASSERT_TRUE(second.sign(list_path, good_comment, false, other_key_signature_path));
  std::string legacy_path = dir / "legacy.minisig";
  ASSERT_TRUE(first.sign(list_path, good_comment, true, legacy_path));
  std::string changed_list = list;
  // Byte 10 is the '\r' after "binary"; the length stays the same, so only the content can give
  // the change away.
  changed_list[10] ^= 1;
  std::string crlf;
  // The trusted comment is itself signed, so this copy can verify only if the '\r' is kept out of
  // the comment's text.
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  size_t line1 = signature.find('\n') + 1;
  std::string signature_line = signature.substr(line1, signature.find('\n', line1) - line1);
  // Searching from size() - 2 skips the final line end and finds the one before it, which is where
  // the last line begins.
  std::string global_line = signature.substr(signature.rfind('\n', signature.size() - 2) + 1);
  // Drops the line end, since with_line adds its own.
  global_line.pop_back();

  // Character 40 of the signature line falls in byte 30 of the blob, past the 10 bytes of
  // algorithm and key id, so the key is still found and the result is a bad signature, not an
  // unknown key. The untrusted comment is covered by no signature, so editing it changes nothing.
  // The oversized row is padded to 4097 bytes, one over the limit; its extra line ends alone would
  // be malformed, so its result shows that size is judged first.
  struct row {
    const char *name;
    std::string signature;
    std::string list;
    int expected;
  } rows[] = {
      {"good", signature, list, zarn_list_signature_ok},
      {"crlf line ends", crlf, list, zarn_list_signature_ok},
      {"no final line end", signature.substr(0, signature.size() - 1), list, zarn_list_signature_ok},
      {"list changed by one byte", signature, changed_list, zarn_list_signature_bad},
      {"list cut short", signature, list.substr(0, list.size() - 1), zarn_list_signature_bad},
      {"another key", read_file(other_key_signature_path), list, zarn_list_signature_unknown_key},
      {"legacy algorithm", read_file(legacy_path), list, zarn_list_signature_legacy_algorithm},
      {"trusted comment edited", with_line(signature, 2, "trusted comment: serial:43 expires:1900000000"), list,
       zarn_list_signature_bad},
      {"file signature changed", with_line(signature, 1, flip_base64_char(signature_line, 40)), list,
       zarn_list_signature_bad},
      {"global signature changed", with_line(signature, 3, flip_base64_char(global_line, 20)), list,
       zarn_list_signature_bad},
      {"untrusted comment edited", with_line(signature, 0, "untrusted comment: anything"), list,
       zarn_list_signature_ok},
      {"empty", "", list, zarn_list_signature_missing},
      {"oversized", signature + std::string(4097 - signature.size(), '\n'), list, zarn_list_signature_too_large},
  };
  for (const row &r : rows) {
    EXPECT_EQ(r.expected, check(r.signature, r.list, keys)) << r.name;
  }
}

TEST_F(list_signature, malformed_signature_files_are_refused) {
  size_t line1 = signature.find('\n') + 1;
  std::string signature_line = signature.substr(line1, signature.find('\n', line1) - line1);
  // Two base64 characters hold the first 12 of the 16 algorithm bits, so this changes the
  // algorithm and leaves the key id and the length as they were.
  std::string unknown_algorithm = with_line(signature, 1, "RX" + signature_line.substr(2));
  // Cutting four characters removes exactly three bytes and leaves whole base64 groups, so that
  // row tests the decoded length and not the encoding. The NUL row needs its length spelled out:
  // 19 characters of prefix and the three bytes after it.
  struct row {
    const char *name;
    std::string text;
  } rows[] = {
      {"one line", "untrusted comment: x\n"},
      {"three lines", signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1)},
      {"trailing line", signature + "more\n"},
      {"blank line after", signature + "\n"},
      {"no untrusted prefix", with_line(signature, 0, "comment: x")},
      {"no trusted prefix", with_line(signature, 2, "trusted: serial:1 expires:2")},
      {"signature not base64", with_line(signature, 1, "!" + signature_line.substr(1))},
      {"signature short", with_line(signature, 1, signature_line.substr(4))},
      {"signature without padding", with_line(signature, 1, signature_line.substr(0, signature_line.size() - 1))},
      {"global signature empty", with_line(signature, 3, "")},
      {"unknown algorithm", unknown_algorithm},
      {"NUL in comment", with_line(signature, 0, std::string("untrusted comment: a\0b", 22))},
  };
  // Calls the parser directly, with no key or list, so the refusal can come only from the form of
  // the file.
  for (const row &r : rows) {
    zarn_minisign_signature parsed;
    EXPECT_EQ(zarn_list_signature_malformed,
              zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(r.text.data()), r.text.size(), &parsed))
        << r.name;
  }
  // Exactly the limit still parses as far as size goes.
  std::string at_limit = signature;
  // Position line1 - 1 is the first line's end, so the filler lengthens the untrusted comment and
  // brings the file to exactly 4096 bytes.
  at_limit.insert(line1 - 1, std::string(4096 - signature.size(), 'x'));
  zarn_minisign_signature parsed;
  EXPECT_EQ(zarn_list_signature_ok,
            zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(at_limit.data()), at_limit.size(), &parsed));
}

TEST_F(list_signature, trusted_comment_without_required_fields_is_refused_after_verification) {
  // Shaped like the comment minisign writes by default. The signature is valid, but there is
  // neither a serial nor an expiry.
  ASSERT_TRUE(first.sign(list_path, "timestamp:1 file:list hashed"));
  EXPECT_EQ(zarn_list_signature_malformed, check(read_file(list_path + ".minisig"), list, keys));
  // Both fields are present, but the expiry lies 100000000 seconds before the tests' clock.
  ASSERT_TRUE(first.sign(list_path, "serial:7 expires:1700000000"));
  EXPECT_EQ(zarn_list_signature_expired, check(read_file(list_path + ".minisig"), list, keys));
}

// Rollouts and pulled builds in comments signed by the real minisign, with
// the result each must give: the check of the signed list, then the check of
// its controls against the list's names ("t_2", "t_1").
TEST_F(list_signature, release_controls_in_minisign_comments) {
  // Ends in a blank so that a control can be appended as a field of its own.
  const std::string fields = "serial:42 expires:1900000000 file:manifest_macos_executables.txt.gz ";
  const char *listed[] = {"t_2", "t_1"};
  // A rollout must name a listed build, while a pulled name may be listed or not. Where the first
  // check fails, the second is not run and the 0 in its column is not compared.
  struct row {
    const char *name;
    std::string comment;
    int expected;          // zarn_check_signed_list
    int expected_listing;  // zarn_check_release_controls_list, when the first passed
  } rows[] = {
      {"rollout and pulled", fields + "rollout:t_2=25 pulled:t_0,t_0_beta", zarn_list_signature_ok,
       zarn_list_signature_ok},
      {"unknown fields beside them", fields + "rollout:t_2=25 channel:stable hashed", zarn_list_signature_ok,
       zarn_list_signature_ok},
      {"pulled build not listed", fields + "pulled:t_9", zarn_list_signature_ok, zarn_list_signature_ok},
      {"pulled build still listed", fields + "pulled:t_2", zarn_list_signature_ok, zarn_list_signature_ok},
      {"rollout of a build not listed", fields + "rollout:t_9=25", zarn_list_signature_ok,
       zarn_list_signature_unlisted_rollout},
      {"percent over 100", fields + "rollout:t_2=101", zarn_list_signature_malformed, 0},
      {"percent not a number", fields + "rollout:t_2=half", zarn_list_signature_malformed, 0},
      {"rollout repeated", fields + "rollout:t_2=10 rollout:t_2=20", zarn_list_signature_malformed, 0},
      {"pulled repeated", fields + "pulled:t_0 pulled:t_1", zarn_list_signature_malformed, 0},
      {"empty name", fields + "pulled:t_0,", zarn_list_signature_malformed, 0},
      {"name launchers refuse", fields + "pulled:../t_0", zarn_list_signature_malformed, 0},
  };
  for (const row &r : rows) {
    ASSERT_TRUE(first.sign(list_path, r.comment)) << r.name;
    zarn_release_controls controls;
    std::string signature_file = read_file(list_path + ".minisig");
    // Called directly because the check helper has no parameter for the controls.
    int result = zarn_check_signed_list(reinterpret_cast<const unsigned char *>(signature_file.data()),
                                    signature_file.size(), reinterpret_cast<const unsigned char *>(list.data()),
                                    list.size(), keys.data(), 1, now, nullptr, nullptr, nullptr, nullptr, &controls);
    EXPECT_EQ(r.expected, result) << r.name;
    // After a refusal the controls must be empty, even if part of the comment was good: in
    // "rollout:t_2=10 rollout:t_2=20" the first field is valid by itself, yet nothing of it may
    // remain.
    if (result == zarn_list_signature_ok)
      EXPECT_EQ(r.expected_listing, zarn_check_release_controls_list(controls, listed, 2)) << r.name;
    else
      EXPECT_EQ(0, controls.rollout_count() + controls.pulled_count()) << r.name;
  }

  // Signed with a rollout at 10 %, edited to 100 % afterwards.
  ASSERT_TRUE(first.sign(list_path, fields + "rollout:t_2=10"));
  std::string signed_file = read_file(list_path + ".minisig");
  // The unedited file has to pass first, or the two refusals below would prove nothing about the
  // edits.
  ASSERT_EQ(zarn_list_signature_ok, check(signed_file, list, keys));
  EXPECT_EQ(zarn_list_signature_bad,
            check(with_line(signed_file, 2, "trusted comment: " + fields + "rollout:t_2=100"), list, keys));
  EXPECT_EQ(zarn_list_signature_bad, check(with_line(signed_file, 2, "trusted comment: " + fields), list, keys))
      << "a rollout cut out of the comment";
}

// minisign signs longer comments than a signature file the launcher reads
// can hold: such a file is refused before anything in it is looked at.
TEST_F(list_signature, a_comment_past_the_signature_file_limit_is_refused) {
  const std::string fields = "serial:42 expires:1900000000 ";
  ASSERT_TRUE(first.sign(list_path, fields));
  // What the file takes up besides the trusted comment: the other lines, the prefix and the line
  // ends. It does not depend on the comment, so it can be used to compute the longest one that
  // fits.
  size_t fixed = read_file(list_path + ".minisig").size() - fields.size();
  // The 16 is the length of "pulled:t_0 note:", so the fixed part, the fields, these 16 and the
  // filler add up to the limit exactly. The filler sits in a field the parser does not know, which
  // it accepts.
  std::string at_limit =
      fields + "pulled:t_0 note:" + std::string(minisign_format::signature_file_limit - fixed - fields.size() - 16, 'x');
  ASSERT_TRUE(first.sign(list_path, at_limit));
  std::string signature_file = read_file(list_path + ".minisig");
  ASSERT_EQ(minisign_format::signature_file_limit, signature_file.size());
  EXPECT_EQ(zarn_list_signature_ok, check(signature_file, list, keys));

  // One more character puts the file one byte over the limit.
  ASSERT_TRUE(first.sign(list_path, at_limit + "x"));
  EXPECT_EQ(zarn_list_signature_too_large, check(read_file(list_path + ".minisig"), list, keys));
}

TEST_F(list_signature, key_rotation_accepts_either_key_and_reports_which) {
  std::vector<zarn_minisign_public_key> both;
  // Mixes blank, semicolon, tab and a final line end, which must all work as separators without
  // producing empty entries.
  std::string text = first.public_line() + " ;\t" + second.public_line() + "\n";
  both.resize(4);
  ASSERT_EQ(2, zarn_parse_public_key_list(text.c_str(), both.data(), 4));
  // Shrinks the vector to the keys parsed, because the helper passes its size as the number of
  // keys.
  both.resize(2);
  int key_index = -1;
  EXPECT_EQ(zarn_list_signature_ok, check(signature, list, both, nullptr, &key_index));
  EXPECT_EQ(0, key_index);
  // Replaces the file on disk with the second key's signature; the index must then be that key's
  // place in the list.
  ASSERT_TRUE(second.sign(list_path, good_comment));
  EXPECT_EQ(zarn_list_signature_ok, check(read_file(list_path + ".minisig"), list, both, nullptr, &key_index));
  EXPECT_EQ(1, key_index);
}

TEST_F(list_signature, serial_is_compared_with_the_matching_keys_history) {
  // Stands in for the stored history: one key id with its highest serial, and the id the check
  // last asked for.
  struct history {
    std::string key_id;
    long long serial;
    std::string asked;
  } stored{first.key_id_text(), 0, ""};
  // Captures nothing, so it can convert to a plain function pointer; its state comes in through
  // the context argument. An id without history yields 0, which no valid serial falls below.
  auto lookup = [](const char *key_id_text, void *context) -> long long {
    history *h = static_cast<history *>(context);
    h->asked = key_id_text;
    return h->key_id == key_id_text ? h->serial : 0;
  };
  // Captures by reference, so each run sees the history as the lines below have just set it.
  auto run = [&]() {
    return zarn_check_signed_list(reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                  reinterpret_cast<const unsigned char *>(list.data()), list.size(), keys.data(), 1,
                                  now, lookup, &stored, nullptr, nullptr);
  };
  // An equal serial passes, so the same list can be checked again; only a higher stored serial
  // makes it a rollback.
  stored.serial = 42;
  EXPECT_EQ(zarn_list_signature_ok, run());
  EXPECT_EQ(first.key_id_text(), stored.asked);
  stored.serial = 43;
  EXPECT_EQ(zarn_list_signature_older_serial, run());
  // The serial 43 now belongs to the other key. The lookup gives 0 for the signing key and the
  // list passes, so one key's serials do not count against another's.
  stored.key_id = second.key_id_text();
  EXPECT_EQ(zarn_list_signature_ok, run());
}

// The key id in a signature file is not covered by the signature, so it must
// match a trusted key's id in every byte: an id one byte away (first, middle
// or last) is an unknown key. Otherwise the signature would verify under the
// trusted key while its serial was looked up under the near-miss id, which has
// no history, and an older list would pass.
TEST_F(list_signature, near_miss_key_ids_are_unknown_keys_and_no_way_past_the_serial_history) {
  std::string older_path = dir / "older.minisig";
  // A valid signature over the same list with serial 41, one below the serial accepted just after
  // this.
  ASSERT_TRUE(first.sign(list_path, "serial:41 expires:1900000000", false, older_path));
  std::string older = read_file(older_path);
  zarn_update_trust trust;
  ASSERT_EQ(1, trust.accept(first.key_id_text().c_str(), 42));
  std::vector<zarn_minisign_public_key> both = {keys[0], parse_key(second.public_line())};
  auto check_with_history = [&](const std::string &signature_file, const std::vector<zarn_minisign_public_key> &k) {
    return zarn_check_signed_list(reinterpret_cast<const unsigned char *>(signature_file.data()),
                                  signature_file.size(), reinterpret_cast<const unsigned char *>(list.data()),
                                  list.size(), k.data(), static_cast<int>(k.size()), now, zarn_update_trust::lookup,
                                  &trust, nullptr, nullptr);
  };
  // The unaltered files: the current list passes, the older one is a rollback.
  ASSERT_EQ(zarn_list_signature_ok, check_with_history(signature, keys));
  ASSERT_EQ(zarn_list_signature_older_serial, check_with_history(older, keys));

  // With the 8-byte id these are bytes 0, 4 and 7, so a comparison that skipped either end or the
  // middle would be caught.
  const struct {
    const char *name;
    size_t index;
  } bytes[] = {{"first byte", 0}, {"middle byte", minisign_format::key_id_size / 2},
               {"last byte", minisign_format::key_id_size - 1}};
  for (const auto &b : bytes) {
    // Loops over pointers so that the trace message can tell the two files apart by address.
    for (const std::string *file : {&signature, &older}) {
      std::string changed = with_key_id_byte_changed(*file, b.index);
      SCOPED_TRACE(std::string(b.name) + (file == &older ? ", older serial" : ", current serial"));
      // Guards the helper: an unchanged file would make the expectations below test the wrong
      // thing.
      ASSERT_NE(*file, changed);
      EXPECT_EQ(zarn_list_signature_unknown_key, check_with_history(changed, keys));
      EXPECT_EQ(zarn_list_signature_unknown_key, check_with_history(changed, both));
      // Without any history the answer is the same, so the refusal comes from matching the key and
      // not from the serial.
      EXPECT_EQ(zarn_list_signature_unknown_key, check(changed, list, keys));
    }
  }
}

TEST(list_signature_parse, trusted_comment_fields) {
  // The numeric rows mark the edges: 9223372036854775807 is read, one more is refused and not
  // wrapped. An expiry of 0 parses but a serial of 0 does not, and "007" reads as 7. Fields may
  // come in either order, separated by blanks or tabs; a comma does not separate them. A digest is
  // exactly 64 lowercase hex digits.
  struct row {
    const char *text;
    int expected;
    long long serial;
    long long expires;
    const char *digest = nullptr;  // the digest read, null for none
  } rows[] = {
      {"serial:42 expires:1767225600", 1, 42, 1767225600},
      {"expires:5\tserial:1", 1, 1, 5},
      {"  timestamp:1 serial:9  file:a:b hashed expires:0 note: ", 1, 9, 0},
      {"serial:9223372036854775807 expires:9223372036854775807", 1, LLONG_MAX, LLONG_MAX},
      {"serial:007 expires:1", 1, 7, 1},
      {"serial:42", zarn_list_signature_malformed, 0, 0},
      {"expires:42", zarn_list_signature_malformed, 0, 0},
      {"", zarn_list_signature_malformed, 0, 0},
      {"serial:0 expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:-1 expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:+1 expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:9223372036854775808 expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:99999999999999999999", zarn_list_signature_malformed, 0, 0},
      {"serial:1x expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial: expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:1 serial:2 expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:1 expires:2", zarn_list_signature_malformed, 0, 0},
      {"Serial:1 expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:1,expires:1", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:2 digest:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 1, 1, 2, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"digest:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef serial:1 expires:2 rollout:a=5", 1, 1, 2, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"serial:1 expires:2 digest:", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:2 digest:0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:2 digest:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeff", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:2 digest:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:2 digest:NON0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", zarn_list_signature_malformed, 0, 0},
      {"serial:1 expires:2 digest:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef digest:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", zarn_list_signature_malformed, 0, 0},
  };
  for (const row &r : rows) {
    // Starts from -1, a value no row expects, so a field the parser failed to set would show.
    zarn_trusted_comment_fields fields{-1, -1, ""};
    EXPECT_EQ(r.expected, zarn_parse_trusted_comment(r.text, &fields)) << r.text;
    // After a refusal the fields are not compared, so the zeros in those rows are only filler.
    if (r.expected == zarn_list_signature_ok) {
      EXPECT_EQ(r.serial, fields.serial) << r.text;
      EXPECT_EQ(r.expires, fields.expires) << r.text;
      EXPECT_STREQ(r.digest ? r.digest : "", fields.digest) << r.text;
    }
  }
}

TEST(list_signature_parse, freshness) {
  // The expiry must lie after the clock: at 100, an expiry of 101 passes and 100 does not. A
  // serial equal to the highest seen passes, a lower one fails. The last row breaks both rules and
  // must report the expiry.
  struct row {
    long long serial, expires, now, highest;
    int expected;
  } rows[] = {
      {5, 101, 100, 0, zarn_list_signature_ok},
      {5, 100, 100, 0, zarn_list_signature_expired},
      {5, 99, 100, 0, zarn_list_signature_expired},
      {5, 101, 100, 5, zarn_list_signature_ok},
      {5, 101, 100, 6, zarn_list_signature_older_serial},
      {5, 99, 100, 6, zarn_list_signature_expired},
  };
  for (const row &r : rows) {
    zarn_trusted_comment_fields fields{r.serial, r.expires, ""};
    EXPECT_EQ(r.expected, zarn_check_list_freshness(&fields, r.now, r.highest))
        << r.serial << " " << r.expires << " " << r.now << " " << r.highest;
  }
}

TEST(list_signature_parse, public_keys) {
  // "Ed" | id 0102..08 | 32 bytes of 0x11, and the same with a wrong algorithm.
  const std::string good = "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER";
  zarn_minisign_public_key key;
  ASSERT_EQ(zarn_list_signature_ok, zarn_parse_public_key(good.data(), good.size(), &key));
  char id[17];
  zarn_format_key_id(key.key_id, id);
  // The id's bytes are 01 to 08 in the key, and the text shows them last byte first.
  EXPECT_STREQ("0807060504030201", id);
  // The last of the 32 key bytes, which would be wrong if the copy stopped short.
  EXPECT_EQ(0x11, key.key[31]);

  const char *bad[] = {
      "",
      "RUQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER",   // "ED" is not a key
      "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERE=",   // one byte short
      "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER===", // extra padding
      "RWQBAgMEBQYHCBERERERERERERE RERERERERERERERERERERERERERER",   // blank inside
      "untrusted comment: no line end",
  };
  // The one key object is reused, since only the result code is compared here.
  for (const char *text : bad) EXPECT_EQ(zarn_list_signature_malformed, zarn_parse_public_key(text, strlen(text), &key)) << text;

  // Room for two keys only, so the three entries tried below do not fit and give -1 instead of a
  // shortened list. A broken entry after a good one also fails the whole list, while an empty text
  // or one of separators alone counts as 0 keys.
  zarn_minisign_public_key keys[2];
  EXPECT_EQ(0, zarn_parse_public_key_list("", keys, 2));
  EXPECT_EQ(0, zarn_parse_public_key_list(" ; \n", keys, 2));
  EXPECT_EQ(1, zarn_parse_public_key_list((" " + good + ";").c_str(), keys, 2));
  EXPECT_EQ(-1, zarn_parse_public_key_list((good + ";" + good + " " + good).c_str(), keys, 2));
  EXPECT_EQ(-1, zarn_parse_public_key_list((good + ";RWQ").c_str(), keys, 2));
}

// Compares the exact wording, so a changed reason text must be changed here too; a new code needs
// a row of its own to be covered.
TEST(list_signature_parse, reasons) {
  struct row {
    int code;
    const char *text;
  } rows[] = {
      {zarn_list_signature_missing, "missing signature"},
      {zarn_list_signature_too_large, "signature file too large"},
      {zarn_list_signature_malformed, "malformed signature"},
      {zarn_list_signature_unknown_key, "unknown key"},
      {zarn_list_signature_legacy_algorithm, "legacy algorithm"},
      {zarn_list_signature_bad, "bad signature"},
      {zarn_list_signature_expired, "expired list"},
      {zarn_list_signature_older_serial, "older serial"},
      {zarn_list_signature_unverifiable_record, "unverifiable record"},
      {zarn_list_signature_unlisted_rollout, "rollout of a build not listed"},
  };
  for (const row &r : rows) EXPECT_STREQ(r.text, zarn_list_signature_reason(r.code));
}

}  // namespace
