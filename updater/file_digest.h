// Checks a downloaded file against what the update server published for it:
// its size, and its content digest when the published hash text is a lowercase
// hexadecimal MD5, SHA-1, SHA-256 or SHA-512 digest (recognised by length 32,
// 40, 64 or 128). Other hash texts are only ever compared as text. Stateless.
#pragma once

enum {
  zarn_digest_ok = 1,
  zarn_digest_unreadable = 0,
  zarn_digest_size_mismatch = -1,
  zarn_digest_hash_mismatch = -2
};

// What a check result says of the file, as reports and status lines name it:
// "ok", "wrong size", "wrong hash" or "unreadable".
const char *zarn_digest_result_text(int result);

// The EVP digest name for a recognised hash text ("MD5", "SHA1", "SHA256",
// "SHA512"), or null when the text is not one (it is then not verified).
const char *zarn_digest_name_for_hash_text(const char *hash_text);

// 1 for a 64-character lowercase hexadecimal SHA-256 text: the only hash a
// signed list vouches for bytes with.
int zarn_is_sha256_text(const char *hash_text);

// Reads the file once and writes its size and, for a digest name ("SHA256",
// ...), its lowercase hexadecimal digest into hex (NUL-terminated, at least
// 129 bytes); a null digest name only measures the size. zarn_digest_ok or
// zarn_digest_unreadable.
int zarn_file_digest_text(const char *path, const char *digest_name, char *hex, long long *size);

// Reads the file once: zarn_digest_ok when its size equals expected_size and,
// for a recognised hash text, its digest equals the text; otherwise one of
// the codes above (unreadable also covers a failed digest computation).
int zarn_verify_file_digest(const char *path, long long expected_size, const char *hash_text);
// The same for a file the caller has opened for reading (from its start),
// for a file reached without following links; unreadable when it is not a
// regular file. The descriptor stays open.
int zarn_verify_descriptor_digest(int fd, long long expected_size, const char *hash_text);
