#include "publish/publish_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/minisign_tool.h"
#include "tests/support/temp_dir.h"
#include "updater/list_signature.h"

namespace {

int give_secret(std::string *passphrase, int, std::string *) {
  *passphrase = "correct horse";
  return 1;
}
int give_wrong(std::string *passphrase, int, std::string *) {
  *passphrase = "wrong horse";
  return 1;
}
int never_asked(std::string *, int, std::string *error) {
  *error = "asked for a passphrase";
  return 0;
}

std::string base64_decoded(const std::string &text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                          reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  out.resize(n < static_cast<int>(padding) ? 0 : static_cast<size_t>(n) - padding);
  return out;
}

std::string base64_encoded(const std::string &bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                          reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(publish_key, a_new_key_has_the_sha256_key_id_and_a_public_key_minisign_reads) {
  temp_dir dir;
  publish_secret_key key;
  ASSERT_EQ(1, key.generate());
  std::string error;
  ASSERT_EQ(1, key.save_public((dir / "k.pub").c_str(), &error)) << error;

  std::string blob = base64_decoded(key.public_key_text());
  ASSERT_EQ(42u, blob.size());
  EXPECT_EQ("Ed", blob.substr(0, 2));
  unsigned char digest[32];
  unsigned int length = 0;
  ASSERT_EQ(1, EVP_Digest(blob.data() + 10, 32, digest, &length, EVP_sha256(), nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), 8), blob.substr(2, 8));

  std::string file = read_file(dir / "k.pub");
  zarn_minisign_public_key parsed;
  ASSERT_EQ(zarn_list_signature_ok, zarn_parse_public_key(file.c_str(), file.size(), &parsed));
  EXPECT_EQ(0, memcmp(parsed.key_id, key.key_id(), 8));
  EXPECT_EQ("untrusted comment: minisign public key " + key.key_id_text() + "\n" + key.public_key_text() + "\n", file);
}

TEST(publish_key, an_encrypted_pem_key_needs_its_passphrase_and_is_never_replaced) {
  temp_dir dir;
  std::string path = dir / "k.pem";
  publish_secret_key key;
  ASSERT_EQ(1, key.generate());
  std::string passphrase = "correct horse";
  std::string error;
  ASSERT_EQ(1, key.save_secret(path.c_str(), &passphrase, &error)) << error;
  struct stat info;
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::string pem = read_file(path);
  EXPECT_EQ(0u, pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));

  // The standard tool reads it as PKCS#8 with the passphrase.
  std::string command = "openssl pkey -in " + shell_quote(path) + " -passin pass:'correct horse' -noout 2>/dev/null";
  EXPECT_EQ(0, system(command.c_str()));
  // PBKDF2-HMAC-SHA256 at 600000 (0x927C0) rounds, not OpenSSL's 2048.
  command = "openssl asn1parse -in " + shell_quote(path) + " > " + shell_quote(dir / "asn1.txt");
  ASSERT_EQ(0, system(command.c_str()));
  std::string asn1 = read_file(dir / "asn1.txt");
  EXPECT_NE(std::string::npos, asn1.find(":hmacWithSHA256")) << asn1;
  EXPECT_NE(std::string::npos, asn1.find("INTEGER           :0927C0")) << asn1;
  // A file written with OpenSSL's defaults still loads.
  std::string old_path = dir / "old.pem";
  command = "openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:'correct horse' -out " +
            shell_quote(old_path) + " 2>/dev/null";
  ASSERT_EQ(0, system(command.c_str()));
  publish_secret_key old_key;
  EXPECT_EQ(1, old_key.load(old_path.c_str(), give_secret, &error)) << error;

  publish_secret_key loaded;
  ASSERT_EQ(1, loaded.load(path.c_str(), give_secret, &error)) << error;
  EXPECT_EQ(key.public_key_text(), loaded.public_key_text());
  EXPECT_EQ(0, loaded.load(path.c_str(), give_wrong, &error));
  EXPECT_NE(std::string::npos, error.find("wrong passphrase")) << error;
  EXPECT_EQ(0, loaded.load(path.c_str(), never_asked, &error));
  EXPECT_EQ("asked for a passphrase", error);

  publish_secret_key other;
  ASSERT_EQ(1, other.generate());
  EXPECT_EQ(0, other.save_secret(path.c_str(), nullptr, &error));
  EXPECT_NE(std::string::npos, error.find("never replaced")) << error;
  EXPECT_EQ(pem, read_file(path));
}

TEST(publish_key, an_unencrypted_pem_key_loads_without_a_passphrase) {
  temp_dir dir;
  std::string path = dir / "k.pem";
  publish_secret_key key;
  ASSERT_EQ(1, key.generate());
  std::string error;
  ASSERT_EQ(1, key.save_secret(path.c_str(), nullptr, &error)) << error;
  EXPECT_EQ(0u, read_file(path).find("-----BEGIN PRIVATE KEY-----\n"));
  publish_secret_key loaded;
  ASSERT_EQ(1, loaded.load(path.c_str(), never_asked, &error)) << error;
  EXPECT_EQ(key.key_id_text(), loaded.key_id_text());
}

TEST(publish_key, a_minisign_secret_key_keeps_its_key_id) {
  temp_dir dir;
  minisign_key minisign(dir.path(), "m");
  ASSERT_TRUE(minisign.ok());
  publish_secret_key key;
  std::string error;
  ASSERT_EQ(1, key.load(minisign.secret_path.c_str(), never_asked, &error)) << error;
  EXPECT_EQ(minisign.public_line(), key.public_key_text());
  EXPECT_EQ(minisign.key_id_text(), key.key_id_text());
}

TEST(publish_key, damaged_encrypted_or_foreign_key_files_are_refused) {
  temp_dir dir;
  minisign_key minisign(dir.path(), "m");
  ASSERT_TRUE(minisign.ok());
  std::string text = read_file(minisign.secret_path);
  size_t start = text.find('\n') + 1;
  std::string line = text.substr(start, text.find('\n', start) - start);
  std::string blob = base64_decoded(line);
  ASSERT_EQ(158u, blob.size());
  auto with_blob = [&](std::string changed) { return text.substr(0, start) + base64_encoded(changed) + "\n"; };
  std::string damaged = blob;
  damaged[70] ^= 1;  // a seed byte
  std::string encrypted = blob;
  encrypted.replace(2, 2, "Sc");
  std::string wrong_algorithm = blob;
  wrong_algorithm[1] = 'x';

  struct {
    const char *what;
    std::string content;
    const char *reason;
  } cases[] = {
      {"damaged seed", with_blob(damaged), "damaged"},
      {"encrypted", with_blob(encrypted), "encrypted"},
      {"algorithm", with_blob(wrong_algorithm), "not an Ed25519 key"},
      {"truncated", text.substr(0, start + 100), "malformed"},
      {"empty line", text.substr(0, start), "malformed"},
      {"not a key", "hello\n", "neither a PEM private key nor a minisign secret key"},
      {"huge", std::string(100000, 'A'), "larger than expected"},
  };
  for (const auto &c : cases) {
    std::string path = dir / "bad.key";
    ASSERT_TRUE(write_file(path, c.content));
    publish_secret_key key;
    std::string error;
    EXPECT_EQ(0, key.load(path.c_str(), never_asked, &error)) << c.what;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
  }
  publish_secret_key key;
  std::string error;
  EXPECT_EQ(0, key.load((dir / "none.key").c_str(), never_asked, &error));
  EXPECT_NE(std::string::npos, error.find("no key file")) << error;
}

}  // namespace
