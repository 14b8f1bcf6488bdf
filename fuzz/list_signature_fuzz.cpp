// libFuzzer target for the parsers that read signature material from the
// network or the build: built twice. LIST_SIGNATURE_FUZZ_COMMENT 0 takes the
// input as a signature file (and as public key text), parses it and runs the
// whole check against a fixed key and list; 1 takes it as a trusted comment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/file_digest.h"
#include "updater/list_signature.h"
#include "updater/release_control.h"

#ifndef LIST_SIGNATURE_FUZZ_COMMENT
#define LIST_SIGNATURE_FUZZ_COMMENT 0
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
#if LIST_SIGNATURE_FUZZ_COMMENT
  std::string text(reinterpret_cast<const char *>(data), size);
  zarn_trusted_comment_fields fields = {-1, -1, ""};
  zarn_release_controls controls;
  if (zarn_parse_trusted_comment(text.c_str(), &fields, &controls) == zarn_list_signature_ok) {
    if (fields.serial < 1 || fields.expires < 0) abort();
    // A digest taken is one that names a file: 64 lower-case hex digits.
    if (fields.digest[0] && !zarn_is_sha256_text(fields.digest)) abort();
    // Every control taken is one a launcher can act on.
    for (int i = 0; i < controls.rollout_count(); ++i) {
      const char *name = controls.rollout_name(i);
      if (!zarn_is_release_control_name(name, strlen(name)) || controls.rollout_percent(i) < 0 ||
          controls.rollout_percent(i) > 100 || controls.percent(name) != controls.rollout_percent(i))
        abort();
    }
    for (int i = 0; i < controls.pulled_count(); ++i) {
      const char *name = controls.pulled_name(i);
      if (!zarn_is_release_control_name(name, strlen(name)) || !controls.is_pulled(name)) abort();
    }
  }
#else
  zarn_minisign_signature signature;
  int parsed = zarn_parse_signature_file(data, size, &signature);
  if (parsed == zarn_list_signature_ok) {
    // The comment is terminated inside its array and came from the input.
    if (!memchr(signature.trusted_comment, 0, sizeof signature.trusted_comment)) abort();
    if (strlen(signature.trusted_comment) >= size) abort();
  } else if (parsed == zarn_list_signature_too_large && size <= minisign_format::signature_file_limit) {
    abort();
  }
  // A key that no input can have signed for: the check must never pass.
  zarn_minisign_public_key key;
  memset(&key, 0x5a, sizeof key);
  if (parsed == zarn_list_signature_ok) memcpy(key.key_id, signature.key_id, sizeof key.key_id);
  static const unsigned char list[] = "list bytes";
  zarn_trusted_comment_fields fields;
  if (zarn_check_signed_list(data, size, list, sizeof list, &key, 1, 0, nullptr, nullptr, &fields, nullptr) ==
      zarn_list_signature_ok)
    abort();
  zarn_minisign_public_key keys[4];
  zarn_parse_public_key(reinterpret_cast<const char *>(data), size, &key);
  std::string text(reinterpret_cast<const char *>(data), size);
  if (zarn_parse_public_key_list(text.c_str(), keys, 4) > 4) abort();
#endif
  return 0;
}
