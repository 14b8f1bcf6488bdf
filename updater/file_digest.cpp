#include "updater/file_digest.h"
#include "util/text_codec.h"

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

// Opens a regular file for reading. O_NONBLOCK: a FIFO or device in the
// file's place must not hang the open; it is refused after fstat, and for a
// regular file the flag changes nothing. -1 when unusable; size receives the
// file's size.
int open_regular_file(const char *path, long long *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  *size = static_cast<long long>(info.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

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

// Reads the open file to its end into a digest of the named kind (or none)
// and writes the lowercase hex text. The bytes read, or -1 on failure.
long long digest_to_hex(int fd, const char *digest_name, char *hex) {
  EVP_MD_CTX *context = nullptr;
  if (digest_name) {
    const EVP_MD *method = EVP_get_digestbyname(digest_name);
    context = EVP_MD_CTX_new();
    if (!method || !context || EVP_DigestInit_ex(context, method, nullptr) != 1) {
      EVP_MD_CTX_free(context);
      return -1;
    }
  }
  long long size = digest_descriptor(fd, context);
  if (context && size >= 0) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_DigestFinal_ex(context, digest, &digest_length) != 1) {
      size = -1;
    } else {
      zarn_hex_text(digest, digest_length, hex);
    }
  }
  EVP_MD_CTX_free(context);
  return size;
}

}  // namespace

const char *zarn_digest_result_text(int result) {
  switch (result) {
    case zarn_digest_ok: return "ok";
    case zarn_digest_size_mismatch: return "wrong size";
    case zarn_digest_hash_mismatch: return "wrong hash";
    default: return "unreadable";
  }
}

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

int zarn_is_sha256_text(const char *hash_text) {
  const char *name = zarn_digest_name_for_hash_text(hash_text);
  return name && strcmp(name, "SHA256") == 0;
}

int zarn_file_digest_text(const char *path, const char *digest_name, char *hex, long long *size) {
  *size = 0;
  if (hex) hex[0] = 0;
  if (!path || (digest_name && !hex)) return zarn_digest_unreadable;
  long long stat_size = 0;
  int fd = open_regular_file(path, &stat_size);
  if (fd < 0) return zarn_digest_unreadable;
  long long read_size = digest_to_hex(fd, digest_name, hex);
  close(fd);
  if (read_size < 0) return zarn_digest_unreadable;
  *size = read_size;
  return zarn_digest_ok;
}

int zarn_verify_file_digest(const char *path, long long expected_size, const char *hash_text) {
  if (!path) return zarn_digest_unreadable;
  long long size = 0;
  int fd = open_regular_file(path, &size);
  if (fd < 0) return zarn_digest_unreadable;
  int result = zarn_verify_descriptor_digest(fd, expected_size, hash_text);
  close(fd);
  return result;
}

int zarn_verify_descriptor_digest(int fd, long long expected_size, const char *hash_text) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return zarn_digest_unreadable;
  long long size = static_cast<long long>(info.st_size);
  // A file of the wrong size is settled without reading it.
  const char *digest_name = zarn_digest_name_for_hash_text(hash_text);
  if (size != expected_size || !digest_name) return size != expected_size ? zarn_digest_size_mismatch : zarn_digest_ok;
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  size = digest_to_hex(fd, digest_name, hex);
  if (size < 0) return zarn_digest_unreadable;
  // A size that differs now means the file changed while it was read.
  if (size != expected_size) return zarn_digest_size_mismatch;
  return strcmp(hex, hash_text) == 0 ? zarn_digest_ok : zarn_digest_hash_mismatch;
}
