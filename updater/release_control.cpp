#include "updater/release_control.h"

#include <openssl/evp.h>

#include <cstring>

#include "updater/install_id.h"
#include "updater/list_signature.h"
#include "updater/manifest_names.h"
#include "util/text_codec.h"

namespace {

namespace rf = release_control_format;

int field_is(const char *name, size_t length, const char *field) {
  return length == strlen(field) && memcmp(name, field, length) == 0;
}

}  // namespace

int zarn_is_release_control_name(const char *name, size_t length) {
  if (!name || length == 0 || length > static_cast<size_t>(kvu_manifest_name_limit)) return 0;
  char copy[kvu_manifest_name_limit + 1];
  memcpy(copy, name, length);
  copy[length] = 0;
  // A NUL inside would make the copy shorter than what the comment said.
  if (strlen(copy) != length || strpbrk(copy, " \t,=")) return 0;
  return kvu_is_safe_manifest_name(copy);
}

int zarn_rollout_eligible(const char *install_id, const char *name, int percent) {
  if (percent >= 100) return 1;
  if (percent <= 0 || !name || !install_id || !zarn_is_install_id(install_id, strlen(install_id))) return 0;
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  int ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
           EVP_DigestUpdate(context, install_id, zarn_install_id_digits) == 1 &&
           EVP_DigestUpdate(context, ":", 1) == 1 && EVP_DigestUpdate(context, name, strlen(name)) == 1 &&
           EVP_DigestFinal_ex(context, digest, &digest_length) == 1 && digest_length >= 4;
  EVP_MD_CTX_free(context);
  if (!ok) return 0;
  unsigned long long draw = (static_cast<unsigned long long>(digest[0]) << 24) | (digest[1] << 16) |
                            (digest[2] << 8) | digest[3];
  unsigned long long threshold = static_cast<unsigned long long>(percent) * (1ULL << 32) / 100;
  return draw < threshold;
}

void zarn_release_controls::clear() {
  rollouts = 0;
  pulled = 0;
  have_pulled_field = 0;
  names_used = 0;
  names[0] = 0;
}

int zarn_release_controls::store(const char *name, size_t length) {
  if (names_used + length + 1 > sizeof names) return -1;
  int offset = static_cast<int>(names_used);
  memcpy(names + names_used, name, length);
  names[names_used + length] = 0;
  names_used += length + 1;
  return offset;
}

int zarn_release_controls::find(const unsigned short *offsets, int count, const char *name, size_t length) const {
  for (int i = 0; i < count; ++i) {
    const char *stored = names + offsets[i];
    if (strlen(stored) == length && memcmp(stored, name, length) == 0) return i;
  }
  return -1;
}

int zarn_release_controls::read_field(const char *name, size_t name_length, const char *value,
                                      size_t value_length) {
  if (field_is(name, name_length, rf::rollout_field)) {
    // Names hold no '=', so the first one ends the name.
    const void *mark = memchr(value, rf::percent_separator, value_length);
    if (!mark) return -1;
    size_t build_length = static_cast<size_t>(static_cast<const char *>(mark) - value);
    const char *digits = value + build_length + 1;
    long long percent = 0;
    if (!zarn_is_release_control_name(value, build_length) ||
        !zarn_parse_decimal(digits, value_length - build_length - 1, 100, &percent) ||
        find(rollout_names, rollouts, value, build_length) >= 0 || rollouts == rollout_capacity)
      return -1;
    int offset = store(value, build_length);
    if (offset < 0) return -1;
    rollout_names[rollouts] = static_cast<unsigned short>(offset);
    rollout_percents[rollouts++] = static_cast<unsigned char>(percent);
    return 1;
  }
  if (!field_is(name, name_length, rf::pulled_field)) return 0;
  // One field, so that no reader can take only the first of several.
  if (have_pulled_field) return -1;
  have_pulled_field = 1;
  size_t start = 0;
  for (;;) {
    const void *comma = memchr(value + start, rf::name_separator, value_length - start);
    size_t end = comma ? static_cast<size_t>(static_cast<const char *>(comma) - value) : value_length;
    if (!zarn_is_release_control_name(value + start, end - start) ||
        find(pulled_names, pulled, value + start, end - start) >= 0 || pulled == pulled_capacity)
      return -1;
    int offset = store(value + start, end - start);
    if (offset < 0) return -1;
    pulled_names[pulled++] = static_cast<unsigned short>(offset);
    if (!comma) return 1;
    start = end + 1;
  }
}

int zarn_release_controls::percent(const char *name) const {
  int index = name ? find(rollout_names, rollouts, name, strlen(name)) : -1;
  return index >= 0 ? rollout_percents[index] : 100;
}

int zarn_release_controls::is_pulled(const char *name) const {
  return name && find(pulled_names, pulled, name, strlen(name)) >= 0;
}

int zarn_release_controls::offers(const char *install_id, const char *name) const {
  return name && !is_pulled(name) && zarn_rollout_eligible(install_id, name, percent(name));
}

int zarn_check_release_controls_list(const zarn_release_controls &controls, const char *const *names, size_t count) {
  for (int i = 0; i < controls.rollout_count(); ++i) {
    size_t j = 0;
    while (j < count && strcmp(names[j], controls.rollout_name(i)) != 0) ++j;
    if (j == count) return zarn_list_signature_unlisted_rollout;
  }
  return zarn_list_signature_ok;
}
