// The minisign file formats used to sign the update list: the sizes, ids and
// line prefixes that the launcher's verifier and the publisher's signer both
// rely on. Constants only; nothing here owns or allocates anything.
//
// Every file is text: lines end with LF (a CR before it is tolerated when
// reading), base64 is the standard alphabet with '=' padding.
//
// Public key file:
//   untrusted comment: <text>
//   base64( "Ed" | key id (8) | Ed25519 public key (32) )            42 bytes
// The launcher is built with the base64 line alone ("RW...").
//
// Signature file (published as "<list name>.minisig"):
//   untrusted comment: <text>
//   base64( algorithm (2) | key id (8) | signature (64) )            74 bytes
//   trusted comment: <text>
//   base64( global signature (64) )
// Algorithm "ED": Ed25519 over the BLAKE2b-512 digest of the signed file's
// bytes. Legacy "Ed" signs the bytes themselves; we refuse it. The global
// signature is Ed25519 over signature (64) | the trusted comment text (after
// the prefix, without the line end), which binds the comment to the file.
//
// Secret key file as `minisign -G -W` writes it (no passphrase):
//   untrusted comment: <text>
//   base64( "Ed" | kdf "\0\0" | checksum algorithm "B2" | kdf salt (32) |
//           kdf ops limit (8) | kdf memory limit (8) | key id (8) |
//           Ed25519 seed (32) | public key (32) |
//           checksum (32) )                                         158 bytes
// The checksum is BLAKE2b-256 over "Ed" | key id | seed | public key.
//
// A key id is 8 bytes. Where one is shown to people or written to a state
// file it is the 8 bytes read as a little-endian number, printed as 16
// uppercase hex digits: the number minisign itself prints, which minisign
// writes without leading zeros.
#pragma once

#include <cstddef>

namespace minisign_format {

constexpr char untrusted_comment_prefix[] = "untrusted comment: ";
constexpr char trusted_comment_prefix[] = "trusted comment: ";
constexpr char signature_file_suffix[] = ".minisig";

constexpr char public_key_algorithm[] = "Ed";     // the 2 bytes opening a key
constexpr char prehashed_algorithm[] = "ED";      // the only signature we accept
constexpr char legacy_algorithm[] = "Ed";         // refused with its own reason
constexpr char checksum_algorithm[] = "B2";       // secret key checksum (BLAKE2b-256)

constexpr size_t algorithm_size = 2;
constexpr size_t key_id_size = 8;
constexpr size_t public_key_size = 32;
constexpr size_t seed_size = 32;
constexpr size_t signature_size = 64;
constexpr size_t prehash_size = 64;    // BLAKE2b-512
constexpr size_t checksum_size = 32;   // BLAKE2b-256
constexpr size_t kdf_salt_size = 32;

constexpr size_t public_key_blob_size = algorithm_size + key_id_size + public_key_size;      // 42
constexpr size_t signature_blob_size = algorithm_size + key_id_size + signature_size;        // 74
constexpr size_t secret_key_blob_size = algorithm_size + 2 + 2 + kdf_salt_size + 8 + 8 +
                                        key_id_size + seed_size + public_key_size +
                                        checksum_size;                                       // 158

// The launcher reads at most this many bytes of a signature file.
constexpr size_t signature_file_limit = 4096;

}  // namespace minisign_format
