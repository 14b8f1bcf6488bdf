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

int zarn_verify_file_digest(const char *path, long long expected_size, const char *hash_text) {
  if (!path) return zarn_digest_unreadable;
  FILE *file = fopen(path, "rb");
  if (!file) return zarn_digest_unreadable;

  const char *digest_name = zarn_digest_name_for_hash_text(hash_text);
  EVP_MD_CTX *context = nullptr;
  bool digest_ok = true;
  if (digest_name) {
    const EVP_MD *method = EVP_get_digestbyname(digest_name);
    context = EVP_MD_CTX_new();
    digest_ok = method && context && EVP_DigestInit_ex(context, method, nullptr) == 1;
  }

  static const size_t block_size = 65536;
  unsigned char block[block_size];
  long long size = 0;
  size_t n;
  while ((n = fread(block, 1, block_size, file)) > 0) {
    size += static_cast<long long>(n);
    if (context && digest_ok) digest_ok = EVP_DigestUpdate(context, block, n) == 1;
  }
  bool read_ok = !ferror(file);
  fclose(file);

  int result = zarn_digest_ok;
  if (!read_ok || !digest_ok) {
    result = zarn_digest_unreadable;
  } else if (size != expected_size) {
    result = zarn_digest_size_mismatch;
  } else if (context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(context, digest, &digest_length) != 1) {
      result = zarn_digest_unreadable;
    } else {
      char hex[2 * EVP_MAX_MD_SIZE + 1];
      for (unsigned int i = 0; i < digest_length; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      hex[2 * digest_length] = 0;
      if (strcmp(hex, hash_text) != 0) result = zarn_digest_hash_mismatch;
    }
  }
  EVP_MD_CTX_free(context);
  return result;
}
