#include "updater/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Large reads keep the digest, not the system calls, the bottleneck; 256 KiB
// is where larger blocks stopped helping on the installed client's size.
const size_t read_block_size = 256 * 1024;

// Feeds the whole open file to the context (which may be null: size only).
// The number of bytes read, or -1 on a read or digest failure.
long long digest_descriptor(int fd, EVP_MD_CTX *context) {
  unsigned char *block = static_cast<unsigned char *>(malloc(read_block_size));
  if (!block) return -1;
  long long size = 0;
  for (;;) {
    ssize_t n = read(fd, block, read_block_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      size = -1;
      break;
    }
    if (n == 0) break;
    size += n;
    if (context && EVP_DigestUpdate(context, block, static_cast<size_t>(n)) != 1) {
      size = -1;
      break;
    }
  }
  free(block);
  return size;
}

// 1 when the finished digest, as lowercase hex, equals the text.
int digest_matches(EVP_MD_CTX *context, const char *hash_text, int *failed) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(context, digest, &digest_length) != 1) {
    *failed = 1;
    return 0;
  }
  static const char hex_digits[] = "0123456789abcdef";
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  for (unsigned int i = 0; i < digest_length; ++i) {
    hex[2 * i] = hex_digits[digest[i] >> 4];
    hex[2 * i + 1] = hex_digits[digest[i] & 15];
  }
  hex[2 * digest_length] = 0;
  return strcmp(hex, hash_text) == 0;
}

}  // namespace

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
  // O_NONBLOCK: a FIFO or device in the file's place must not hang the
  // open; only a regular file is read (where the flag changes nothing).
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return zarn_digest_unreadable;
  // A file of the wrong size is settled without reading it.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return zarn_digest_unreadable;
  }
  if (static_cast<long long>(info.st_size) != expected_size) {
    close(fd);
    return zarn_digest_size_mismatch;
  }
  const char *digest_name = zarn_digest_name_for_hash_text(hash_text);
  if (!digest_name) {
    close(fd);
    return zarn_digest_ok;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  const EVP_MD *method = EVP_get_digestbyname(digest_name);
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  int failed = !method || !context || EVP_DigestInit_ex(context, method, nullptr) != 1;
  long long size = failed ? -1 : digest_descriptor(fd, context);
  close(fd);
  int result = zarn_digest_ok;
  if (failed || size < 0) {
    result = zarn_digest_unreadable;
  } else if (size != expected_size) {
    // Changed while it was read.
    result = zarn_digest_size_mismatch;
  } else if (!digest_matches(context, hash_text, &failed)) {
    result = failed ? zarn_digest_unreadable : zarn_digest_hash_mismatch;
  }
  EVP_MD_CTX_free(context);
  return result;
}
