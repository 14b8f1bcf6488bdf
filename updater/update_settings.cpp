#include "updater/update_settings.h"

namespace {

// 1 when the text holds something other than blanks, line ends and ';'.
int has_content(const char *text) {
  for (; text && *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n' && *text != ';') return 1;
  return 0;
}

}  // namespace

int zarn_update_signed_mode(const zarn_update_settings &settings) { return has_content(settings.public_keys); }

const char *zarn_update_setting_choice(const char *build_value, const char *environment_value) {
  if (has_content(environment_value)) return environment_value;
  return build_value ? build_value : "";
}
