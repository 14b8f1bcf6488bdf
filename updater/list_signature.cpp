/*
 * Decides whether an update list may be accepted, working only on bytes and keys handed in by the
 * caller. zarn_check_signed_list runs the whole chain: it splits the signature file into its
 * parts, finds the key by id, verifies the two Ed25519 signatures, reads the trusted comment, and
 * compares the list's SHA-256 and then its freshness. The order matters, because the comment's
 * serial, expiry and digest mean nothing until the global signature has covered them. The first
 * step that fails ends the chain with its code. Refusal codes can be negative, so a result must be
 * compared with zarn_list_signature_ok, not tested for truth.
 */
#include "updater/list_signature.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "updater/delta_index.h"
#include "updater/file_digest.h"
#include "updater/release_control.h"
#include "util/text_codec.h"

namespace {

namespace mf = minisign_format;
namespace tf = trusted_comment_format;


// Cuts the next line out of bytes[*position..length): its start and length
// without the LF and without one CR before it. A last line without LF counts.
// 0 when nothing is left.
int next_line(const unsigned char *bytes, size_t length, size_t *position, const char **line, size_t *line_length) {
  // A final LF moves the position to the length, so "a\n" gives one line and not an empty second
  // one.
  if (*position >= length) return 0;
  const unsigned char *start = bytes + *position;
  // The search is bounded by the bytes left, since the input carries no terminating NUL.
  const void *end = memchr(start, '\n', length - *position);
  size_t n = end ? static_cast<size_t>(static_cast<const unsigned char *>(end) - start) : length - *position;
  *position += end ? n + 1 : n;
  // The position has already moved past the LF, so shortening the line loses nothing: "abc\r\n"
  // advances by 5 and yields a length of 3.
  if (n > 0 && start[n - 1] == '\r') --n;
  *line = reinterpret_cast<const char *>(start);
  *line_length = n;
  return 1;
}

int has_prefix(const char *line, size_t length, const char *prefix) {
  size_t n = strlen(prefix);
  // The length is compared first, so memcmp stays inside a line shorter than the prefix.
  return length >= n && memcmp(line, prefix, n) == 0;
}

// The ';' separates keys in a list, while zarn_parse_public_key leaves it out when it trims around
// a single key.
int is_key_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';'; }


// Ed25519 check of `signature` over the message with the raw public key.
int ed25519_verifies(const unsigned char *public_key, const unsigned char *signature, const unsigned char *message,
                     size_t message_length) {
  EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, mf::public_key_size);
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  // The digest type is null because Ed25519 takes the whole message in one call. Results are
  // compared with 1, since OpenSSL may report an error as a negative number, which would count as
  // true.
  int ok = key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(context, signature, mf::signature_size, message, message_length) == 1;
  // Both free functions accept null, so these two lines serve every outcome, including a key or
  // context that could not be made.
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

// The comment's own fields, one reader each: 1 when the value is good.
int read_serial(const char *value, size_t length, zarn_trusted_comment_fields *fields) {
  // Serial 0 is refused because 0 stands for "none accepted yet" in the freshness check.
  return zarn_parse_decimal(value, length, LLONG_MAX, &fields->serial) && fields->serial >= 1;
}

// No lower limit is set here; a time in the past parses well and is refused later by
// zarn_check_list_freshness.
int read_expires(const char *value, size_t length, zarn_trusted_comment_fields *fields) {
  return zarn_parse_decimal(value, length, LLONG_MAX, &fields->expires);
}

int read_digest(const char *value, size_t length, zarn_trusted_comment_fields *fields) {
  // The exact length is required before the copy, which keeps the 64 digits and their NUL inside
  // the array.
  if (length != tf::digest_hex_size) return 0;
  memcpy(fields->digest, value, length);
  fields->digest[length] = 0;
  return zarn_is_sha256_text(fields->digest);
}

// Ties a field name to its reader. A reader gets a value that is not NUL-terminated, so it must go
// by the length.
struct comment_field {
  const char *name;
  int (*read)(const char *value, size_t length, zarn_trusted_comment_fields *fields);
  bool required;
};

// zarn_parse_trusted_comment indexes its seen flags like this table, so a new row gets the check
// for repeats and, if marked required, the check for absence.
const comment_field comment_fields[] = {
    {tf::serial_field, read_serial, true},
    {tf::expires_field, read_expires, true},
    {tf::digest_field, read_digest, false},
};

// The index of the named field in comment_fields, or -1.
int find_comment_field(const char *name, size_t length) {
  // Lengths must match as well as bytes, so "ser" does not pass for "serial".
  for (size_t i = 0; i < sizeof comment_fields / sizeof comment_fields[0]; ++i)
    if (strlen(comment_fields[i].name) == length && memcmp(comment_fields[i].name, name, length) == 0)
      return static_cast<int>(i);
  return -1;
}

}  // namespace

const char *zarn_list_signature_reason(int code) {
  // A new code needs a case here, or people will read "unknown result" for it.
  switch (code) {
    case zarn_list_signature_ok: return "signature ok";
    case zarn_list_signature_missing: return "missing signature";
    case zarn_list_signature_too_large: return "signature file too large";
    case zarn_list_signature_malformed: return "malformed signature";
    case zarn_list_signature_unknown_key: return "unknown key";
    case zarn_list_signature_legacy_algorithm: return "legacy algorithm";
    case zarn_list_signature_bad: return "bad signature";
    case zarn_list_signature_expired: return "expired list";
    case zarn_list_signature_older_serial: return "older serial";
    case zarn_list_signature_unverifiable_record: return "unverifiable record";
    case zarn_list_signature_unlisted_rollout: return "rollout of a build not listed";
    default: return "unknown result";
  }
}

int zarn_parse_public_key(const char *text, size_t length, zarn_minisign_public_key *key) {
  if (!text || !key) return zarn_list_signature_malformed;
  const char *start = text;
  const char *end = text + length;
  if (has_prefix(start, length, mf::untrusted_comment_prefix)) {
    const void *line_end = memchr(start, '\n', length);
    // A comment line without a line end leaves no room for a key after it.
    if (!line_end) return zarn_list_signature_malformed;
    start = static_cast<const char *>(line_end) + 1;
  }
  while (start < end && is_key_separator(*start) && *start != ';') ++start;
  while (end > start && is_key_separator(end[-1]) && end[-1] != ';') --end;
  unsigned char blob[mf::public_key_blob_size];
  // The output is written only after the size and the algorithm bytes have passed, so a refused
  // text leaves *key unchanged.
  if (!zarn_base64_decode_exact(start, static_cast<size_t>(end - start), blob, sizeof blob) ||
      memcmp(blob, mf::public_key_algorithm, mf::algorithm_size) != 0)
    return zarn_list_signature_malformed;
  memcpy(key->key_id, blob + mf::algorithm_size, mf::key_id_size);
  memcpy(key->key, blob + mf::algorithm_size + mf::key_id_size, mf::public_key_size);
  return zarn_list_signature_ok;
}

// Walks the text token by token: skip separators, take everything up to the next one, parse it as
// one key.
int zarn_parse_public_key_list(const char *text, zarn_minisign_public_key *keys, int capacity) {
  if (!text) return 0;
  int count = 0;
  const char *p = text;
  while (*p) {
    while (*p && is_key_separator(*p)) ++p;
    const char *start = p;
    while (*p && !is_key_separator(*p)) ++p;
    // An empty token means that only separators were left, as after the last ';' in "A;B;", and is
    // not an error.
    if (p == start) break;
    // Capacity is tested before keys[count] is touched. On -1 the entries before the bad one are
    // already filled in, so the caller must not use the array.
    if (count >= capacity ||
        zarn_parse_public_key(start, static_cast<size_t>(p - start), &keys[count]) != zarn_list_signature_ok)
      return -1;
    ++count;
  }
  return count;
}

int zarn_parse_signature_file(const unsigned char *bytes, size_t length, zarn_minisign_signature *signature) {
  if (!bytes || length == 0) return zarn_list_signature_missing;
  // This limit also bounds the copy of the trusted comment below: it cannot be longer than the
  // file, and its array has one byte more than the limit.
  if (length > mf::signature_file_limit) return zarn_list_signature_too_large;
  // A NUL byte must be refused here, because later steps measure the trusted comment with strlen
  // and would otherwise stop short of its end.
  if (!signature || memchr(bytes, 0, length)) return zarn_list_signature_malformed;

  // The four lines are the untrusted comment, the signature blob, the trusted comment and the
  // global signature. The pointers lead into the caller's bytes and are not NUL-terminated.
  const char *lines[4];
  size_t lengths[4];
  size_t position = 0;
  for (int i = 0; i < 4; ++i)
    if (!next_line(bytes, length, &position, &lines[i], &lengths[i])) return zarn_list_signature_malformed;
  // Anything after the global signature line is not part of the format.
  if (position != length) return zarn_list_signature_malformed;

  unsigned char blob[mf::signature_blob_size];
  size_t trusted_prefix = strlen(mf::trusted_comment_prefix);
  // The global signature is decoded straight into the output, so *signature is meaningful only
  // when this function returns ok.
  if (!has_prefix(lines[0], lengths[0], mf::untrusted_comment_prefix) ||
      !zarn_base64_decode_exact(lines[1], lengths[1], blob, sizeof blob) ||
      !has_prefix(lines[2], lengths[2], mf::trusted_comment_prefix) ||
      !zarn_base64_decode_exact(lines[3], lengths[3], signature->global_signature, mf::signature_size))
    return zarn_list_signature_malformed;
  // Both algorithms pass here so that zarn_verify_list_signature can name the legacy one as its
  // own reason.
  if (memcmp(blob, mf::prehashed_algorithm, mf::algorithm_size) != 0 &&
      memcmp(blob, mf::legacy_algorithm, mf::algorithm_size) != 0)
    return zarn_list_signature_malformed;

  memcpy(signature->algorithm, blob, mf::algorithm_size);
  memcpy(signature->key_id, blob + mf::algorithm_size, mf::key_id_size);
  memcpy(signature->signature, blob + mf::algorithm_size + mf::key_id_size, mf::signature_size);
  // This cannot wrap below zero, since the line was found to start with the prefix.
  size_t comment_length = lengths[2] - trusted_prefix;
  memcpy(signature->trusted_comment, lines[2] + trusted_prefix, comment_length);
  signature->trusted_comment[comment_length] = 0;
  return zarn_list_signature_ok;
}

int zarn_parse_trusted_comment(const char *text, zarn_trusted_comment_fields *fields,
                               zarn_release_controls *controls, zarn_delta_index *deltas) {
  if (!text || !fields) return zarn_list_signature_malformed;
  // Controls and deltas are checked even when nobody asked for them: a list
  // is refused for a bad one whatever the caller does with it.
  zarn_release_controls scratch;
  zarn_delta_index scratch_deltas;
  if (!controls) controls = &scratch;
  if (!deltas) deltas = &scratch_deltas;
  controls->clear();
  deltas->clear();
  // Values are collected here and copied out at the end, so a refused comment leaves *fields
  // unchanged. The zeroed digest is the empty text that means "none named".
  zarn_trusted_comment_fields parsed = {};
  bool seen[sizeof comment_fields / sizeof comment_fields[0]] = {};
  int ok = 1;
  const char *p = text;
  while (*p && ok) {
    while (*p == ' ' || *p == '\t') ++p;
    const char *start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    size_t length = static_cast<size_t>(p - start);
    const char *colon = static_cast<const char *>(memchr(start, ':', length));
    // This also passes over the empty word that blanks at the end of the text produce.
    if (!colon) continue;
    // The first colon splits the word: "serial:42" has length 9, name length 6 and value length 2.
    // Further colons belong to the value.
    size_t name_length = static_cast<size_t>(colon - start);
    size_t value_length = length - name_length - 1;
    int field = find_comment_field(start, name_length);
    if (field < 0) {
      // The optional fields' readers in turn: each takes its own names.
      int taken = controls->read_field(start, name_length, colon + 1, value_length);
      // Zero means the name is not one of that reader's and a negative result means a malformed
      // value. A name neither reader takes leaves 0, which is accepted.
      if (taken == 0) taken = deltas->read_field(start, name_length, colon + 1, value_length);
      ok = taken >= 0;
    } else {
      // A repeated field would leave the signer's meaning open; refuse it.
      ok = !seen[field] && comment_fields[field].read(colon + 1, value_length, &parsed);
      seen[field] = true;
    }
  }
  for (size_t i = 0; i < sizeof comment_fields / sizeof comment_fields[0]; ++i)
    if (comment_fields[i].required && !seen[i]) ok = 0;
  // Fields read before the fault may already be in the caller's objects, so both are emptied.
  if (!ok) {
    controls->clear();
    deltas->clear();
    return zarn_list_signature_malformed;
  }
  *fields = parsed;
  return zarn_list_signature_ok;
}

int zarn_list_digest_text(const unsigned char *list, size_t length, char digest[tf::digest_hex_size + 1]) {
  static const unsigned char empty = 0;
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_length = 0;
  digest[0] = 0;
  // A null list is hashed as an empty one, through a valid pointer to zero bytes. The digest was
  // emptied first, so a failure leaves "".
  if (EVP_Digest(list ? list : &empty, list ? length : 0, hash, &hash_length, EVP_sha256(), nullptr) != 1 ||
      2 * hash_length != tf::digest_hex_size)
    return 0;
  zarn_hex_text(hash, hash_length, digest);
  return 1;
}

int zarn_signature_names_digest(const unsigned char *bytes, size_t length,
                                char digest[trusted_comment_format::digest_hex_size + 1]) {
  digest[0] = 0;
  zarn_minisign_signature signature;
  zarn_trusted_comment_fields fields;
  // The whole file and comment must parse, not just the digest field, so a missing serial also
  // gives 0.
  if (zarn_parse_signature_file(bytes, length, &signature) != zarn_list_signature_ok ||
      zarn_parse_trusted_comment(signature.trusted_comment, &fields) != zarn_list_signature_ok || !fields.digest[0])
    return 0;
  memcpy(digest, fields.digest, sizeof fields.digest);
  return 1;
}

int zarn_verify_list_signature(const zarn_minisign_signature *signature, const zarn_minisign_public_key *keys,
                               int key_count, const unsigned char *list, size_t list_length, int *key_index) {
  if (!signature) return zarn_list_signature_malformed;
  // The algorithm is judged before the key, so a legacy signature is reported as such even when
  // its key is unknown.
  if (memcmp(signature->algorithm, mf::legacy_algorithm, mf::algorithm_size) == 0)
    return zarn_list_signature_legacy_algorithm;
  if (memcmp(signature->algorithm, mf::prehashed_algorithm, mf::algorithm_size) != 0)
    return zarn_list_signature_malformed;
  int index = -1;
  // The first key with the id is taken and the search stops; a later key with the same id is not
  // tried.
  for (int i = 0; i < key_count && index < 0; ++i)
    if (memcmp(keys[i].key_id, signature->key_id, mf::key_id_size) == 0) index = i;
  if (index < 0) return zarn_list_signature_unknown_key;

  unsigned char digest[mf::prehash_size];
  unsigned int digest_length = 0;
  static const unsigned char empty = 0;
  // The file signature covers the BLAKE2b-512 hash of the list and not the list itself, so this
  // hash is the message to verify.
  if (EVP_Digest(list ? list : &empty, list ? list_length : 0, digest, &digest_length, EVP_blake2b512(), nullptr) != 1 ||
      digest_length != sizeof digest)
    return zarn_list_signature_bad;
  if (!ed25519_verifies(keys[index].key, signature->signature, digest, sizeof digest))
    return zarn_list_signature_bad;

  size_t comment_length = strlen(signature->trusted_comment);
  // The global signature covers the raw signature bytes followed directly by the comment text,
  // without its prefix or line end. This ties the serial and expiry to this very signature.
  unsigned char global_message[mf::signature_size + sizeof signature->trusted_comment];
  memcpy(global_message, signature->signature, mf::signature_size);
  memcpy(global_message + mf::signature_size, signature->trusted_comment, comment_length);
  if (!ed25519_verifies(keys[index].key, signature->global_signature, global_message,
                        mf::signature_size + comment_length))
    return zarn_list_signature_bad;
  if (key_index) *key_index = index;
  return zarn_list_signature_ok;
}

int zarn_check_list_freshness(const zarn_trusted_comment_fields *fields, long long now, long long highest_accepted) {
  if (!fields) return zarn_list_signature_malformed;
  // The expiry second itself is too late: with expires 1000, a now of 999 passes and 1000 is
  // refused. A list both expired and older is reported as expired.
  if (fields->expires <= now) return zarn_list_signature_expired;
  // With 7 accepted before, 7 passes again and 6 is refused.
  if (fields->serial < highest_accepted) return zarn_list_signature_older_serial;
  return zarn_list_signature_ok;
}

int zarn_check_signed_list(const unsigned char *signature_bytes, size_t signature_length, const unsigned char *list,
                           size_t list_length, const zarn_minisign_public_key *keys, int key_count, long long now,
                           long long (*highest_accepted)(const char *key_id_text, void *context), void *context,
                           zarn_trusted_comment_fields *fields, int *key_index,
                           zarn_release_controls *controls, zarn_delta_index *deltas) {
  zarn_minisign_signature signature;
  int result = zarn_parse_signature_file(signature_bytes, signature_length, &signature);
  if (result != zarn_list_signature_ok) return result;
  int index = -1;
  result = zarn_verify_list_signature(&signature, keys, key_count, list, list_length, &index);
  if (result != zarn_list_signature_ok) return result;
  // The comment is read only once the global signature has vouched for it.
  zarn_trusted_comment_fields parsed;
  // This fills the caller's controls and deltas before the last two checks have run, so each
  // refusal below has to empty them again.
  result = zarn_parse_trusted_comment(signature.trusted_comment, &parsed, controls, deltas);
  if (result != zarn_list_signature_ok) return result;
  char digest[tf::digest_hex_size + 1];
  // A comment without a digest skips this comparison; the file signature has already covered the
  // list.
  if (parsed.digest[0] &&
      (!zarn_list_digest_text(list, list_length, digest) || strcmp(digest, parsed.digest) != 0)) {
    if (controls) controls->clear();
    if (deltas) deltas->clear();
    return zarn_list_signature_bad;
  }
  char key_id_text[2 * mf::key_id_size + 1];
  zarn_format_key_id(signature.key_id, key_id_text);
  // The serial is looked up per key, and only after the signatures have verified. Without a
  // callback the limit is 0, which any parsed serial meets.
  long long highest = highest_accepted ? highest_accepted(key_id_text, context) : 0;
  result = zarn_check_list_freshness(&parsed, now, highest);
  if (result != zarn_list_signature_ok) {
    if (controls) controls->clear();
    if (deltas) deltas->clear();
    return result;
  }
  // These outputs are set only when every check has passed.
  if (fields) *fields = parsed;
  if (key_index) *key_index = index;
  return zarn_list_signature_ok;
}

void zarn_format_key_id(const unsigned char *key_id, char *text) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < mf::key_id_size; ++i) {
    // Bytes are taken from the last to the first: an id stored as 01 02 03 04 05 06 07 08 is
    // printed as 0807060504030201.
    unsigned char byte = key_id[mf::key_id_size - 1 - i];
    text[2 * i] = digits[byte >> 4];
    text[2 * i + 1] = digits[byte & 15];
  }
  text[2 * mf::key_id_size] = 0;
}
