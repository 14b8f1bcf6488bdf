#include "publish/publish_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "util/text_codec.h"
#include "publish/publish_files.h"
#include "updater/list_signature.h"
#include "util/buffer.h"

namespace mf = minisign_format;

namespace {

// Key files are small; anything larger is not one.
const size_t key_file_limit = 64 * 1024;

// Takes the name of a key file to be written: made empty and exclusively,
// so that of two runs writing the same name at once one is refused and
// neither replaces the other's key. The content then replaces the empty
// file in one step. 1, or 0 with *error.
int claim_key_file(const char *path, int mode, std::string *error) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) return close(fd), 1;
  *error = errno == EEXIST ? std::string("'") + path + "' exists already; a key file is never replaced"
                           : std::string("cannot write '") + path + "': " + strerror(errno);
  return 0;
}

// Writes the content into a file claim_key_file took; takes it out again
// when that fails.
int fill_key_file(const char *path, const std::string &content, int mode, std::string *error) {
  if (publish_write_file(path, content, mode, error)) return 1;
  unlink(path);
  return 0;
}

// The passphrase hand-over of PEM_read_bio_PrivateKey: asks the supplier the
// first time OpenSSL needs it and keeps the answer for a retry.
struct passphrase_request {
  publish_passphrase_function supply;
  std::string passphrase;
  std::string error;
  bool asked;
};

// A return of -1 makes OpenSSL give up; otherwise the return is the passphrase's length, so no
// terminator is copied. A passphrase longer than the buffer is refused, not cut, because a cut one
// would derive a different key.
int pem_passphrase_callback(char *buffer, int size, int, void *user_data) {
  passphrase_request *request = static_cast<passphrase_request *>(user_data);
  if (!request->asked) {
    request->asked = true;
    if (!request->supply || !request->supply(&request->passphrase, 0, &request->error)) return -1;
  }
  if (request->passphrase.size() > static_cast<size_t>(size)) return -1;
  memcpy(buffer, request->passphrase.data(), request->passphrase.size());
  return static_cast<int>(request->passphrase.size());
}

// Line `index` (0-based) of the text without its line end, or "" past the end.
std::string text_line(const std::string &text, int index) {
  // For "a\nb\r\n" and index 1, the loop moves start to 2, the next line end is at 4, and "b\r"
  // loses its '\r'. Index 2 moves start to 5, the size of the text, and gives "".
  size_t start = 0;
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start >= text.size()) return std::string();
  size_t end = text.find('\n', start);
  std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Decodes a base64 line that must hold exactly `size` bytes; 1 on success.
int decode_exactly(const std::string &line, unsigned char *output, size_t size) {
  return zarn_base64_decode_exact(line.data(), line.size(), output, size);
}

// PBKDF2-HMAC-SHA256 rounds for an encrypted key file: OpenSSL's default of
// 2048 makes guessing a passphrase from a stolen file cheap. Loading reads the
// rounds from the file, so older files still load.
const int passphrase_rounds = 600000;
const int passphrase_salt_size = 16;

// The key as an encrypted PKCS#8 PEM (AES-256-CBC) into bio; 1 on success.
int write_encrypted_pem(BIO *bio, EVP_PKEY *pkey, const std::string &passphrase) {
  // The null salt and IV make OpenSSL draw random ones, so the same key and passphrase give a
  // different file each time. Later steps run only if the one before succeeded, and the free
  // functions accept null, so one path cleans up after any failure.
  X509_ALGOR *pbe = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), passphrase_rounds, nullptr, passphrase_salt_size, nullptr,
                                      NID_hmacWithSHA256);
  PKCS8_PRIV_KEY_INFO *info = pbe ? EVP_PKEY2PKCS8(pkey) : nullptr;
  X509_SIG *encrypted = info ? PKCS8_set0_pbe(passphrase.data(), static_cast<int>(passphrase.size()), info, pbe)
                             : nullptr;
  if (!encrypted) X509_ALGOR_free(pbe);  // owned by encrypted otherwise
  int ok = encrypted && PEM_write_bio_PKCS8(bio, encrypted) == 1;
  X509_SIG_free(encrypted);
  PKCS8_PRIV_KEY_INFO_free(info);
  return ok ? 1 : 0;
}

}  // namespace

publish_secret_key::publish_secret_key() : pkey(nullptr) {
  memset(id, 0, sizeof id);
  memset(public_key, 0, sizeof public_key);
}

publish_secret_key::~publish_secret_key() { EVP_PKEY_free(pkey); }

// Owns the key from here on, even when it returns 0, so callers pass a fresh key or null straight
// in and must not free it. A refused key stays in pkey until the next adopt or the destructor.
// length goes in as the buffer's size and comes back as the bytes written.
int publish_secret_key::adopt(EVP_PKEY *key) {
  EVP_PKEY_free(pkey);
  pkey = key;
  size_t length = sizeof public_key;
  return pkey && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519 &&
                 EVP_PKEY_get_raw_public_key(pkey, public_key, &length) == 1 && length == sizeof public_key
             ? 1
             : 0;
}

int publish_secret_key::generate() {
  if (!adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))) return 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(public_key, sizeof public_key, digest, &length, EVP_sha256(), nullptr) != 1) return 0;
  // The id is the start of the public key's SHA-256. A PEM file has no field for it, so load
  // repeats this derivation and arrives at the same id after a save.
  memcpy(id, digest, sizeof id);
  return 1;
}

int publish_secret_key::load(const char *path, publish_passphrase_function passphrase, std::string *error) {
  std::string text;
  int read = publish_read_file(path, key_file_limit, &text, error);
  if (read < 0) *error = std::string("no key file '") + path + "'";
  if (read <= 0) return 0;
  if (text.compare(0, strlen(mf::untrusted_comment_prefix), mf::untrusted_comment_prefix) == 0) {
    // Public and secret minisign files start with the same kind of comment line, so the decoded
    // size of the second line tells them apart.
    unsigned char public_blob[mf::public_key_blob_size];
    if (decode_exactly(text_line(text, 1), public_blob, sizeof public_blob)) {
      *error = std::string("'") + path + "' is a public key; --key takes the secret key";
      return 0;
    }
    int ok = load_minisign(text, error);
    OPENSSL_cleanse(&text[0], text.size());
    return ok;
  }

  passphrase_request request = {passphrase, std::string(), std::string(), false};
  BIO *bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, pem_passphrase_callback, &request) : nullptr;
  BIO_free(bio);
  OPENSSL_cleanse(&text[0], text.size());
  if (!request.passphrase.empty()) OPENSSL_cleanse(&request.passphrase[0], request.passphrase.size());
  if (!key) {
    // The supplier's own message comes first. After that, asked separates an encrypted file that
    // did not open from one for which no passphrase was ever needed.
    if (!request.error.empty())
      *error = request.error;
    else if (request.asked)
      *error = std::string("cannot decrypt '") + path + "': wrong passphrase?";
    else
      *error = std::string("'") + path + "' is neither a PEM private key nor a minisign secret key";
    return 0;
  }
  if (!adopt(key)) {
    *error = std::string("'") + path + "' is not an Ed25519 key";
    return 0;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(public_key, sizeof public_key, digest, &length, EVP_sha256(), nullptr) != 1) return 0;
  memcpy(id, digest, sizeof id);
  return 1;
}

int publish_secret_key::load_minisign(const std::string &text, std::string *error) {
  unsigned char blob[mf::secret_key_blob_size];
  if (!decode_exactly(text_line(text, 1), blob, sizeof blob)) {
    *error = "the minisign secret key file is malformed";
    return 0;
  }
  const unsigned char *kdf = blob + mf::algorithm_size;
  // Skips the KDF and checksum algorithm names of two bytes each, the salt, and the two eight-byte
  // KDF limits.
  const unsigned char *key_id = kdf + 2 + 2 + mf::kdf_salt_size + 8 + 8;
  const unsigned char *seed = key_id + mf::key_id_size;
  const unsigned char *stored_public_key = seed + mf::seed_size;
  int ok = 0;
  // Encryption must be ruled out before the seed is used: any bytes of the right length make a
  // valid Ed25519 seed, so an encrypted one would pass adopt and be reported as damaged.
  if (memcmp(blob, mf::public_key_algorithm, mf::algorithm_size) != 0) {
    *error = "the minisign secret key is not an Ed25519 key";
  } else if (kdf[0] || kdf[1]) {
    *error = "the minisign secret key is encrypted; make one with minisign -G -W or use a PEM key";
  } else if (!adopt(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, mf::seed_size))) {
    *error = "the minisign secret key cannot be used";
  } else if (memcmp(public_key, stored_public_key, sizeof public_key) != 0) {
    // Stands in for minisign's BLAKE2b-256 checksum, which OpenSSL 3.0 cannot
    // compute: any damage to the seed or the public key shows here.
    *error = "the minisign secret key is damaged";
  } else {
    // Taken from the file, not hashed as for PEM keys, so that it matches the id in the public key
    // file made with this key.
    memcpy(id, key_id, sizeof id);
    ok = 1;
  }
  OPENSSL_cleanse(blob, sizeof blob);
  return ok;
}

int publish_secret_key::save_secret(const char *path, const std::string *passphrase, std::string *error) const {
  if (publish_path_exists(path)) {
    *error = std::string("'") + path + "' exists already; a key file is never replaced";
    return 0;
  }
  BIO *bio = BIO_new(BIO_s_mem());
  int ok = bio != nullptr;
  if (ok && passphrase)
    ok = write_encrypted_pem(bio, pkey, *passphrase);
  else if (ok)
    ok = PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  long length = ok ? BIO_get_mem_data(bio, &data) : 0;
  std::string pem(data ? data : "", data ? static_cast<size_t>(length) : 0);
  BIO_free(bio);
  if (!ok || pem.empty()) {
    *error = "cannot encode the secret key";
    return 0;
  }
  ok = claim_key_file(path, 0600, error) && fill_key_file(path, pem, 0600, error);
  OPENSSL_cleanse(&pem[0], pem.size());
  return ok;
}

int publish_secret_key::save_public(const char *path, std::string *error) const {
  std::string text = std::string(mf::untrusted_comment_prefix) + "minisign public key " + key_id_text() + "\n" +
                     public_key_text() + "\n";
  return claim_key_file(path, 0644, error) && fill_key_file(path, text, 0644, error);
}

std::string publish_secret_key::public_key_text() const {
  unsigned char blob[mf::public_key_blob_size];
  memcpy(blob, mf::public_key_algorithm, mf::algorithm_size);
  memcpy(blob + mf::algorithm_size, id, sizeof id);
  memcpy(blob + mf::algorithm_size + sizeof id, public_key, sizeof public_key);
  Buffer text;
  zarn_base64_append(&text, blob, sizeof blob);
  return text.text();
}

std::string publish_secret_key::key_id_text() const {
  char text[2 * mf::key_id_size + 1];
  zarn_format_key_id(id, text);
  return text;
}

// Ed25519 signs the whole message in one call and does its own hashing, so no digest is named and
// there is no update step. signature must have room for mf::signature_size bytes, which is also
// the capacity passed to OpenSSL.
int publish_secret_key::sign(const unsigned char *bytes, size_t length, unsigned char *signature) const {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  size_t signature_length = mf::signature_size;
  int ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
           EVP_DigestSign(context, signature, &signature_length, bytes, length) == 1 &&
           signature_length == mf::signature_size;
  EVP_MD_CTX_free(context);
  return ok ? 1 : 0;
}
