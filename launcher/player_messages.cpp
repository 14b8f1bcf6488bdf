#include "launcher/player_messages.h"

#include <cstring>

#include "util/buffer.h"

namespace {

// "%s" marks where the detail goes; a text has at most one.
const char *const player_texts[player_reason_count] = {
    "Update skipped: no update server is set.",
    "Update failed: the update server could not be reached.",
    "Update failed: the update list was refused (%s).",
    "Update failed: a download failed (%s).",
    "Update failed: the disk is full.",
    "Update failed: %s.",
    "The game cannot be started. The launcher's log is at '%s'.",
    "Press any key to close this window.",
};

const char starting_installed_text[] = "Starting the installed game.";

}  // namespace

int launcher_append_player_text(Buffer *out, int reason, const char *detail) {
  if (reason < 0 || reason >= player_reason_count) return 0;
  const char *text = player_texts[reason];
  const char *slot = strstr(text, "%s");
  if (!slot) {
    out->append(text);
    return 1;
  }
  for (const char *c = text; c < slot; ++c) out->append_char(*c);
  out->append(detail ? detail : "");
  out->append(slot + 2);
  return 1;
}

int launcher_append_update_failure_line(Buffer *out, int reason, const char *detail) {
  if (!launcher_append_player_text(out, reason, detail)) return 0;
  out->append(" ");
  out->append(starting_installed_text);
  return 1;
}
