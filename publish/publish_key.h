// The publisher's Ed25519 signing key: made new, saved as a PKCS#8 PEM file
// (encrypted with a passphrase unless asked not to) beside a minisign public
// key file, or loaded from such a PEM file or from a secret key file that
// `minisign -G -W` wrote (no passphrase). The object owns its OpenSSL key and
// is used by one thread at a time. Files are written through zarn_atomic_file.
#pragma once

#include <string>

#include "updater/minisign_format.h"

// Supplies the passphrase of an encrypted key when one is needed: 1 with the
// text in *passphrase, else 0 with *error set. confirm asks twice (new keys).
typedef int (*publish_passphrase_function)(std::string *passphrase, int confirm, std::string *error);

class publish_secret_key {
 public:
  publish_secret_key();
  ~publish_secret_key();
  publish_secret_key(const publish_secret_key &) = delete;
  publish_secret_key &operator=(const publish_secret_key &) = delete;

  // A fresh key pair; its key id is the first 8 bytes of the SHA-256 of the
  // public key. 1 on success.
  int generate();
  // Reads a PEM key (asking passphrase() only when the file is encrypted) or
  // a minisign secret key file. 1 on success, 0 with a one-line *error.
  int load(const char *path, publish_passphrase_function passphrase, std::string *error);

  // Writes the secret key as PKCS#8 PEM, encrypted with the passphrase
  // (AES-256-CBC, PBKDF2) unless it is null, with mode 0600. Refuses to
  // replace an existing file, one another run writes at the same moment
  // included. 1 on success, 0 with *error.
  int save_secret(const char *path, const std::string *passphrase, std::string *error) const;
  // Writes the minisign public key file, never over an existing file. 1 on
  // success, 0 with *error.
  int save_public(const char *path, std::string *error) const;

  // The base64 public key line ("RW..."), as it is built into the launcher.
  std::string public_key_text() const;
  // The key id as minisign shows it (16 uppercase hex digits).
  std::string key_id_text() const;
  const unsigned char *key_id() const { return id; }

  // Ed25519 signature of the bytes into signature (64 bytes); 1 on success.
  int sign(const unsigned char *bytes, size_t length, unsigned char *signature) const;

 private:
  // Takes over the key and reads its public half; the id is set by the caller.
  int adopt(struct evp_pkey_st *key);
  int load_minisign(const std::string &text, std::string *error);

  struct evp_pkey_st *pkey;
  unsigned char id[minisign_format::key_id_size];
  unsigned char public_key[minisign_format::public_key_size];
};
