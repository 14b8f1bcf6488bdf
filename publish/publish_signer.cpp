/*
 * Writes the minisign signature file of an update list and reads the publisher's state back out of
 * the previous one. A new signature starts with publish_read_signature_state, which yields the
 * next serial and the controls to carry on. The caller may edit those controls, has
 * publish_trusted_comment turn them into text, and passes that text to publish_sign_list together
 * with the list's bytes. The comment is therefore both signed data and the storage for the next
 * run, so what it leaves out is lost. The size estimate and the final assembly must describe the
 * same layout.
 */
#include "publish/publish_signer.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "publish/publish_key.h"
#include "updater/list_signature.h"
#include "updater/release_control.h"
#include "updater/update_layout.h"
#include "util/buffer.h"
#include "util/text_codec.h"

namespace {

namespace mf = minisign_format;
namespace rf = release_control_format;

const char untrusted_comment[] = "signature from ostrand-publish secret key";

// Each started group of 3 bytes becomes 4 characters, padding included: 64 bytes make 22 groups
// and 88 characters.
size_t base64_length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// The size of the signature file publish_sign_list writes for a comment.
size_t signature_file_size(size_t comment_length) {
  // Mirrors, term by term, the text put together at the end of publish_sign_list; each + 1 is a
  // line end. A change to one must be made in the other, or the limit is checked against a wrong
  // size.
  return strlen(mf::untrusted_comment_prefix) + strlen(untrusted_comment) + 1 +
         base64_length(mf::signature_blob_size) + 1 + strlen(mf::trusted_comment_prefix) + comment_length + 1 +
         base64_length(mf::signature_size) + 1;
}

std::string base64(const unsigned char *bytes, size_t count) {
  Buffer text;
  zarn_base64_append(&text, bytes, count);
  return text.text();
}

std::string number(long long value) {
  Buffer text;
  buffer_append_format(&text, "%lld", value);
  return text.text();
}

}  // namespace

int publish_controls::percent(const std::string &name) const {
  for (const publish_rollout &rollout : rollouts)
    if (rollout.name == name) return rollout.percent;
  return 100;
}

bool publish_controls::is_pulled(const std::string &name) const {
  for (const std::string &pulled_name : pulled)
    if (pulled_name == name) return true;
  return false;
}

void publish_controls::set_percent(const std::string &name, int percent) {
  for (size_t i = 0; i < rollouts.size(); ++i) {
    if (rollouts[i].name != name) continue;
    if (percent >= 100)
      rollouts.erase(rollouts.begin() + static_cast<long>(i));
    else
      rollouts[i].percent = percent;
    // Leaving right after the erase means the shifted index is not used again. A changed percent
    // stays in its place, which keeps the order in which rollouts began.
    return;
  }
  // A build without a rollout already counts as 100, so setting 100 adds nothing.
  if (percent < 100) rollouts.push_back({name, percent});
}

std::string publish_trusted_comment(long long serial, long long expires, const publish_controls &controls,
                                    const std::string &digest, const std::string &delta_fields) {
  std::string text = "serial:" + number(serial) + " expires:" + number(expires) + " file:" + update_layout::list_name;
  if (!digest.empty()) text += std::string(" ") + trusted_comment_format::digest_field + ":" + digest;
  // Appended without a separator, so the text must bring its own leading space.
  text += delta_fields;
  for (const publish_rollout &rollout : controls.rollouts)
    text += std::string(" ") + rf::rollout_field + ":" + rollout.name + rf::percent_separator + number(rollout.percent);
  // All pulled builds share one field: the first brings the field name, the later ones only a
  // separator, as in " pulled:A,B".
  for (size_t i = 0; i < controls.pulled.size(); ++i)
    text += (i == 0 ? std::string(" ") + rf::pulled_field + ":" : std::string(1, rf::name_separator)) +
            controls.pulled[i];
  return text;
}

int publish_comment_fits(const std::string &trusted_comment, std::string *error) {
  size_t size = signature_file_size(trusted_comment.size());
  if (size <= mf::signature_file_limit) return 1;
  *error = "the trusted comment would make the signature file " + number(static_cast<long long>(size)) +
           " bytes, over the " + number(static_cast<long long>(mf::signature_file_limit)) +
           " launchers read: end rollouts (rollout AREA NAME 100) or unpull builds no launcher holds any more";
  return 0;
}

int publish_read_signature_state(const std::string &current_signature_file, publish_signature_state *state,
                                 std::string *error) {
  *state = publish_signature_state();
  if (current_signature_file.empty()) return 1;
  zarn_minisign_signature signature;
  zarn_trusted_comment_fields fields;
  zarn_release_controls controls;
  if (zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(current_signature_file.data()),
                                current_signature_file.size(), &signature) != zarn_list_signature_ok ||
      zarn_parse_trusted_comment(signature.trusted_comment, &fields, &controls) != zarn_list_signature_ok) {
    *error = std::string("the signature in the area has no readable serial, rollouts or pulled builds; restore ") +
             update_layout::signature_name +
             " from a backup of the area or from a server that still serves it (launchers refuse a lower serial "
             "than one they took, and would keep builds it pulled)";
    return 0;
  }
  // Checked before the + 1 below, which would overflow. As nothing has been stored yet, a failure
  // leaves the caller with the default state.
  if (fields.serial == LLONG_MAX) {
    *error = "the serial of the signature in the area cannot grow any more";
    return 0;
  }
  state->next_serial = fields.serial + 1;
  state->expires = fields.expires;
  // Two hex digits for each byte and a terminating null.
  char key_id[2 * mf::key_id_size + 1];
  zarn_format_key_id(signature.key_id, key_id);
  state->key_id = key_id;
  for (int i = 0; i < controls.rollout_count(); ++i)
    state->controls.rollouts.push_back({controls.rollout_name(i), controls.rollout_percent(i)});
  for (int i = 0; i < controls.pulled_count(); ++i) state->controls.pulled.push_back(controls.pulled_name(i));
  return 1;
}

int publish_sign_list(const publish_secret_key &key, const std::string &list, const std::string &trusted_comment,
                      std::string *signature_file, std::string *error) {
  // Comes before any use of the key, so a comment that is too long costs no signature.
  if (!publish_comment_fits(trusted_comment, error)) return 0;
  unsigned char prehash[mf::prehash_size];
  unsigned int prehash_length = 0;
  unsigned char blob[mf::signature_blob_size];
  // The blob is algorithm, key id, signature in that order. This pointer aims at the last part, so
  // the first key.sign call writes straight into place.
  unsigned char *signature = blob + mf::algorithm_size + mf::key_id_size;
  memcpy(blob, mf::prehashed_algorithm, mf::algorithm_size);
  memcpy(blob + mf::algorithm_size, key.key_id(), mf::key_id_size);

  // The global signature binds the trusted comment to the file signature.
  std::string global_message;
  unsigned char global_signature[mf::signature_size];
  // The list itself is not signed, only its BLAKE2b-512 digest; the && chain stops at the first
  // step that fails.
  int ok = EVP_Digest(list.data(), list.size(), prehash, &prehash_length, EVP_blake2b512(), nullptr) == 1 &&
           prehash_length == sizeof prehash && key.sign(prehash, sizeof prehash, signature);
  if (ok) {
    // The message is the raw signature bytes followed by the comment text, without its prefix or
    // line end. It can only be built once the first signature exists.
    global_message.assign(reinterpret_cast<const char *>(signature), mf::signature_size);
    global_message += trusted_comment;
    ok = key.sign(reinterpret_cast<const unsigned char *>(global_message.data()), global_message.size(),
                  global_signature);
  }
  if (!ok) {
    *error = "signing the list failed";
    return 0;
  }
  *signature_file = std::string(mf::untrusted_comment_prefix) + untrusted_comment + "\n" +
                    base64(blob, sizeof blob) + "\n" + mf::trusted_comment_prefix + trusted_comment + "\n" +
                    base64(global_signature, sizeof global_signature) + "\n";
  return 1;
}
