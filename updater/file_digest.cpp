#include "updater/file_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

const char *zarn_digest_name_for_hash_text(const char *hash_text) {
  if (!hash_text) return nullptr;
  size_t length = strlen(hash_text);
  for (size_t i = 0; i < length; ++i) {
    char c = hash_text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return nullptr;
  }
  switch (length) {
    case 32: return "MD5";
    case 40: return "SHA1";
    case 64: return "SHA256";
    case 128: return "SHA512";
    default: return nullptr;
  }
}

int zarn_file_digest_text(const char *path, const char *digest_name, char *hex, long long *size) {
  *size = 0;
  if (hex) hex[0] = 0;
  if (!path) return zarn_digest_unreadable;
  FILE *file = fopen(path, "rb");
  if (!file) return zarn_digest_unreadable;

  EVP_MD_CTX *context = nullptr;
  bool digest_ok = true;
  if (digest_name) {
    const EVP_MD *method = EVP_get_digestbyname(digest_name);
    context = EVP_MD_CTX_new();
    digest_ok = method && context && EVP_DigestInit_ex(context, method, nullptr) == 1;
  }

  static const size_t block_size = 65536;
  unsigned char block[block_size];
  size_t n;
  while ((n = fread(block, 1, block_size, file)) > 0) {
    *size += static_cast<long long>(n);
    if (context && digest_ok) digest_ok = EVP_DigestUpdate(context, block, n) == 1;
  }
  bool read_ok = !ferror(file);
  fclose(file);

  if (read_ok && digest_ok && context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    digest_ok = EVP_DigestFinal_ex(context, digest, &digest_length) == 1;
    for (unsigned int i = 0; digest_ok && i < digest_length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  }
  EVP_MD_CTX_free(context);
  return read_ok && digest_ok ? zarn_digest_ok : zarn_digest_unreadable;
}

int zarn_verify_file_digest(const char *path, long long expected_size, const char *hash_text) {
  const char *digest_name = zarn_digest_name_for_hash_text(hash_text);
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  long long size = 0;
  if (zarn_file_digest_text(path, digest_name, hex, &size) != zarn_digest_ok) return zarn_digest_unreadable;
  if (size != expected_size) return zarn_digest_size_mismatch;
  if (digest_name && strcmp(hex, hash_text) != 0) return zarn_digest_hash_mismatch;
  return zarn_digest_ok;
}
