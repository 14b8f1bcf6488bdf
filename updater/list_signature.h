// Checks the minisign signature published beside an update list, over the
// list's bytes exactly as served. Every function is stateless and works on the
// caller's memory: parsed keys and signatures are plain values the caller
// owns, nothing is kept between calls, and any thread may call anything.
//
// What is refused and why has one list of named codes and one text function,
// so that the launcher's status line and the publisher's `verify` command give
// the same reasons. The policy around these checks (where the bytes come from,
// which serial was accepted before, what is written afterwards) belongs to the
// caller; the formats themselves are described in updater/minisign_format.h.
#pragma once

#include <cstddef>

#include "updater/minisign_format.h"

class zarn_release_controls;
class zarn_delta_index;

enum {
  zarn_list_signature_ok = 1,
  zarn_list_signature_missing = 0,
  zarn_list_signature_too_large = -1,
  zarn_list_signature_malformed = -2,
  zarn_list_signature_unknown_key = -3,
  zarn_list_signature_legacy_algorithm = -4,
  zarn_list_signature_bad = -5,
  zarn_list_signature_expired = -6,
  zarn_list_signature_older_serial = -7,
  zarn_list_signature_unverifiable_record = -8,
  zarn_list_signature_unlisted_rollout = -9
};

// The reason for a code as people read it ("bad signature", "expired list",
// ...); "signature ok" for zarn_list_signature_ok, "unknown result" for any
// value not listed above.
const char *zarn_list_signature_reason(int code);

struct zarn_minisign_public_key {
  unsigned char key_id[minisign_format::key_id_size];
  unsigned char key[minisign_format::public_key_size];
};

struct zarn_minisign_signature {
  unsigned char algorithm[minisign_format::algorithm_size];
  unsigned char key_id[minisign_format::key_id_size];
  unsigned char signature[minisign_format::signature_size];
  unsigned char global_signature[minisign_format::signature_size];
  // The text after "trusted comment: " without the line end; NUL-terminated
  // and never longer than the file that held it.
  char trusted_comment[minisign_format::signature_file_limit + 1];
};

// The names of the trusted comment's own fields (the release controls name
// theirs in updater/release_control.h).
namespace trusted_comment_format {
constexpr char serial_field[] = "serial";
constexpr char expires_field[] = "expires";
// The SHA-256 of the signed list, as 64 lower-case hex digits. The publisher
// also writes the list under a name made from it (update_layout.h), so that
// a launcher holding a signature fetches the very list it signs, whatever a
// cache pairs with it under the plain name.
constexpr char digest_field[] = "digest";
constexpr size_t digest_hex_size = 64;
}  // namespace trusted_comment_format

// The fields of a trusted comment the launcher relies on. serial and expires
// are required; digest is optional (signatures made before it, or by hand).
struct zarn_trusted_comment_fields {
  long long serial;   // 1 .. 2^63-1, grows with every publication
  long long expires;  // Unix time in seconds
  char digest[trusted_comment_format::digest_hex_size + 1];  // "" when the comment names none
};

// Parses a public key: either the base64 line alone ("RW...", as minisign -G
// prints it; blanks and line ends around it are ignored) or the text of a .pub
// file (an untrusted comment line, then the base64 line). 1 on success, else
// zarn_list_signature_malformed.
int zarn_parse_public_key(const char *text, size_t length, zarn_minisign_public_key *key);

// Parses one or more base64 keys separated by blanks, tabs, line ends or ';'
// into keys[0..capacity-1]. Returns how many were found (0 for an empty text),
// or -1 when one of them is malformed or there are more than capacity.
int zarn_parse_public_key_list(const char *text, zarn_minisign_public_key *keys, int capacity);

// Parses the bytes of a signature file. 1 on success, else
// zarn_list_signature_missing (no bytes), _too_large (more than
// minisign_format::signature_file_limit bytes) or _malformed (wrong lines,
// base64 or sizes, a NUL byte, an algorithm that is neither "ED" nor "Ed").
// Legacy "Ed" parses; zarn_verify_list_signature refuses it.
int zarn_parse_signature_file(const unsigned char *bytes, size_t length, zarn_minisign_signature *signature);

// Reads a trusted comment: fields are `name:value` separated by blanks or
// tabs; `serial:`, `expires:` and `digest:` go to *fields, the release
// controls (`rollout:`, `pulled:`, updater/release_control.h) to *controls
// and the deltas the area holds (`deltas:`, updater/delta_index.h) to
// *deltas, each when not null, and other fields (and words without a colon,
// like minisign's own "hashed") are ignored, which is how launchers older
// than a field keep working. 1 on success, else
// zarn_list_signature_malformed when a required field is missing, a field is
// repeated, a number is not decimal or out of range, a digest is not 64
// lower-case hex digits, or a release control or deltas field is malformed
// (checked whether or not controls and deltas are null).
int zarn_parse_trusted_comment(const char *text, zarn_trusted_comment_fields *fields,
                               zarn_release_controls *controls = nullptr, zarn_delta_index *deltas = nullptr);

// Checks a parsed signature against the list's bytes: the algorithm must be
// "ED" (legacy_algorithm otherwise), the key id one of keys[0..key_count-1]
// (unknown_key), and both the file signature and the global signature over the
// trusted comment must verify with that key (bad_signature). On success
// *key_index (when not null) is the index of the key that matched.
int zarn_verify_list_signature(const zarn_minisign_signature *signature, const zarn_minisign_public_key *keys,
                               int key_count, const unsigned char *list, size_t list_length, int *key_index);

// The freshness rule for a verified list: its `expires` must be later than
// `now` (expired_list otherwise) and its serial at least `highest_accepted`,
// the highest serial accepted from the same key before (0 when none; equal is
// fine). 1 when both hold.
int zarn_check_list_freshness(const zarn_trusted_comment_fields *fields, long long now, long long highest_accepted);

// The list's SHA-256 as the `digest:` field writes it: 64 lower-case hex
// digits and a NUL. 1, or 0 (digest empty) when OpenSSL fails.
int zarn_list_digest_text(const unsigned char *list, size_t length,
                          char digest[trusted_comment_format::digest_hex_size + 1]);

// The `digest:` a signature file's trusted comment names, before anything is
// verified: only to choose which file to fetch, which the check below then
// vouches for. 1 with the 64 hex digits and a NUL in digest, 0 when the
// file does not parse or names no (well-formed) digest.
int zarn_signature_names_digest(const unsigned char *bytes, size_t length,
                                char digest[trusted_comment_format::digest_hex_size + 1]);

// Everything above in order over the exact bytes: parse the signature file,
// verify it, read the trusted comment (a `digest:` must be the list's
// SHA-256, bad_signature otherwise), check freshness against the serial
// that highest_accepted(key_id_text, context) returns for the matching key
// (null callback: no serial accepted yet). On success *fields, *key_index,
// *controls and *deltas (each when not null) describe the accepted list. The
// controls still need zarn_check_release_controls_list once the list is
// parsed.
int zarn_check_signed_list(const unsigned char *signature_bytes, size_t signature_length, const unsigned char *list,
                           size_t list_length, const zarn_minisign_public_key *keys, int key_count, long long now,
                           long long (*highest_accepted)(const char *key_id_text, void *context), void *context,
                           zarn_trusted_comment_fields *fields, int *key_index,
                           zarn_release_controls *controls = nullptr, zarn_delta_index *deltas = nullptr);

// Writes the key id as people see it: the 8 bytes read as a little-endian
// number, printed as 16 uppercase hex digits and a NUL (17 bytes).
void zarn_format_key_id(const unsigned char *key_id, char *text);
