#include "publish/publish_signer.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "updater/update_layout.h"
#include "util/text_codec.h"
#include "publish/publish_key.h"
#include "publish/publish_list.h"
#include "updater/list_signature.h"
#include "util/buffer.h"

namespace mf = minisign_format;

std::string publish_trusted_comment(long long serial, long long expires) {
  Buffer text;
  buffer_append_format(&text, "serial:%lld expires:%lld file:", serial, expires);
  text.append(update_layout::list_name);
  return text.text();
}

int publish_next_serial(const std::string &current_signature_file, long long *serial, std::string *error) {
  *serial = 1;
  if (current_signature_file.empty()) return 1;
  zarn_minisign_signature signature;
  zarn_trusted_comment_fields fields;
  if (zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(current_signature_file.data()),
                                current_signature_file.size(), &signature) != zarn_list_signature_ok ||
      zarn_parse_trusted_comment(signature.trusted_comment, &fields) != zarn_list_signature_ok) {
    *error = std::string("the signature in the area has no readable serial; remove ") + update_layout::signature_name +
             " to start again at serial 1";
    return 0;
  }
  if (fields.serial == LLONG_MAX) {
    *error = "the serial of the signature in the area cannot grow any more";
    return 0;
  }
  *serial = fields.serial + 1;
  return 1;
}

std::string publish_signature_key_id(const std::string &signature_file) {
  zarn_minisign_signature signature;
  if (zarn_parse_signature_file(reinterpret_cast<const unsigned char *>(signature_file.data()), signature_file.size(),
                                &signature) != zarn_list_signature_ok)
    return std::string();
  char text[2 * mf::key_id_size + 1];
  zarn_format_key_id(signature.key_id, text);
  return text;
}

int publish_sign_list(const publish_secret_key &key, const std::string &list, const std::string &trusted_comment,
                      std::string *signature_file, std::string *error) {
  unsigned char prehash[mf::prehash_size];
  unsigned int prehash_length = 0;
  unsigned char blob[mf::signature_blob_size];
  unsigned char *signature = blob + mf::algorithm_size + mf::key_id_size;
  memcpy(blob, mf::prehashed_algorithm, mf::algorithm_size);
  memcpy(blob + mf::algorithm_size, key.key_id(), mf::key_id_size);

  // The global signature binds the trusted comment to the file signature.
  std::string global_message;
  unsigned char global_signature[mf::signature_size];
  int ok = EVP_Digest(list.data(), list.size(), prehash, &prehash_length, EVP_blake2b512(), nullptr) == 1 &&
           prehash_length == sizeof prehash && key.sign(prehash, sizeof prehash, signature);
  if (ok) {
    global_message.assign(reinterpret_cast<const char *>(signature), mf::signature_size);
    global_message += trusted_comment;
    ok = key.sign(reinterpret_cast<const unsigned char *>(global_message.data()), global_message.size(),
                  global_signature);
  }
  if (!ok) {
    *error = "signing the list failed";
    return 0;
  }
  Buffer text;
  text.append(mf::untrusted_comment_prefix);
  text.append("signature from ostrand-publish secret key\n");
  zarn_base64_append(&text, blob, sizeof blob);
  text.append("\n");
  text.append(mf::trusted_comment_prefix);
  text.append(trusted_comment.c_str());
  text.append("\n");
  zarn_base64_append(&text, global_signature, sizeof global_signature);
  text.append("\n");
  *signature_file = text.text();
  return 1;
}
