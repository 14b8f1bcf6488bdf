/*
 * Keeps key ids and serials in two parallel arrays, filled from a text file by load and written
 * back by save. highest_serial answers from these arrays; accept raises or adds an entry in memory
 * alone, so the change outlives the object only once save has committed it. Ids are matched as
 * exact text, so load and accept both insist on the same uppercase form.
 */
#include "updater/update_trust.h"

#include <errno.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "util/text_codec.h"

namespace {

// 1 for exactly 16 uppercase hex digits.
int is_key_id_text(const char *text, size_t length) {
  if (length != 16) return 0;
  for (size_t i = 0; i < length; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return 0;
  return 1;
}

// Longest line the format allows: 16 digits, a blank, 19 digits and the LF.
const int line_limit = 16 + 1 + 19 + 1;

}  // namespace

int zarn_update_trust::find(const char *key_id_text) const {
  for (int i = 0; i < count; ++i)
    if (strcmp(key_ids[i], key_id_text) == 0) return i;
  return -1;
}

int zarn_update_trust::load(const char *path) {
  count = 0;
  FILE *file = fopen(path, "rb");
  // A missing file gives 1 with no entries; another open error gives 0, so an unreadable history
  // does not pass for a first run.
  if (!file) return errno == ENOENT;
  char line[line_limit + 2];
  int ok = 1;
  while (ok && fgets(line, sizeof line, file)) {
    size_t length = strlen(line);
    // Without its LF the line was cut, by the end of the file or by the 39-byte array, and a
    // shortened serial could pass for a lower one.
    if (length == 0 || line[length - 1] != '\n') {
      ok = 0;
      break;
    }
    line[--length] = 0;
    const char *blank = strchr(line, ' ');
    long long serial = 0;
    const char *digits = blank ? blank + 1 : "";
    if (!zarn_parse_decimal(digits, strlen(digits), LLONG_MAX, &serial)) ok = 0;
    if (!ok || !blank || serial < 1 ||
        !is_key_id_text(line, static_cast<size_t>(blank - line)))
      ok = 0;
    else {
      line[16] = 0;
      if (find(line) >= 0 || count == capacity) ok = 0;
      else {
        memcpy(key_ids[count], line, 17);
        serials[count++] = serial;
      }
    }
  }
  if (ferror(file)) ok = 0;
  fclose(file);
  if (!ok) count = 0;
  return ok;
}

int zarn_update_trust::save(const char *path) const {
  zarn_atomic_file out;
  FILE *file = out.open(path);
  if (!file) return 0;
  for (int i = 0; i < count; ++i) fprintf(file, "%s %lld\n", key_ids[i], serials[i]);
  return out.commit();
}

long long zarn_update_trust::highest_serial(const char *key_id_text) const {
  int index = key_id_text ? find(key_id_text) : -1;
  return index >= 0 ? serials[index] : 0;
}

int zarn_update_trust::accept(const char *key_id_text, long long serial) {
  if (!key_id_text || !is_key_id_text(key_id_text, strlen(key_id_text)) || serial < 1) return -1;
  int index = find(key_id_text);
  if (index >= 0) {
    // With 7 stored, 5 and 7 return 0 and change nothing, while 9 replaces it and returns 1.
    if (serials[index] >= serial) return 0;
    serials[index] = serial;
    return 1;
  }
  if (count == capacity) return -1;
  memcpy(key_ids[count], key_id_text, 17);
  serials[count++] = serial;
  return 1;
}

long long zarn_update_trust::lookup(const char *key_id_text, void *context) {
  return static_cast<const zarn_update_trust *>(context)->highest_serial(key_id_text);
}
