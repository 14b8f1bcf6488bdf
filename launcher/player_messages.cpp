#include "launcher/player_messages.h"

#include <cstring>

#include "util/buffer.h"

namespace {

// "%s" marks where a detail goes.
const char *const player_texts[player_reason_count] = {
    "Update skipped: no update server is set.",
    "Update failed: the update server could not be reached.",
    "Update failed: the update list was refused (%s).",
    "Update failed: a download failed (%s).",
    "Update failed: the disk is full.",
    "Update failed: %s.",
    "The game cannot be started. The launcher's log is at '%s'.",
    "Press any key to close this window.",
    "Update failed: the proxy %s could not be reached. Check the proxy setting.",
    "Update failed: the proxy %s refused the connection. Check the proxy setting.",
    "Update failed: the proxy %s asks for a user name and password. Check the proxy setting.",
    "Update failed: the server's certificate was refused (%s).",
    "Update failed: the server name %s could not be found. Check the network connection.",
    "Update failed: the server refused the request (%s).",
    "Update failed: the server has a problem (%s). Try again later.",
    "Update failed: the update server did not answer in time.",
    "Update skipped: the publisher has withdrawn every build.",
    "Another launcher is updating the game.",
    "Downloading %s: %s",
    "Downloading %s as a delta: %s",
    "%s of %s",
    "%s kB",
    "%s MB",
    "%s GB",
    "%s/s",
    "%s s left",
    "%s min left",
    "%s h left",
    "Press 'r' to retry the update, 'l' to open the log's folder.",
    "The launcher's log is at '%s'.",
    "Press 'r' to try the update again.",
};

const char starting_installed_text[] = "Starting the installed game.";

}  // namespace

int launcher_append_player_text_with(Buffer *out, int reason, const char *const *details, int count) {
  if (reason < 0 || reason >= player_reason_count) return 0;
  const char *text = player_texts[reason];
  for (int slot = 0;; slot++) {
    const char *mark = strstr(text, "%s");
    if (!mark) break;
    for (const char *c = text; c < mark; ++c) out->append_char(*c);
    const char *detail = slot < count ? details[slot] : nullptr;
    out->append(detail ? detail : "");
    text = mark + 2;
  }
  out->append(text);
  return 1;
}

int launcher_append_player_text(Buffer *out, int reason, const char *detail) {
  return launcher_append_player_text_with(out, reason, &detail, 1);
}

int launcher_append_update_failure_line(Buffer *out, int reason, const char *detail) {
  if (!launcher_append_player_text(out, reason, detail)) return 0;
  out->append(" ");
  out->append(starting_installed_text);
  return 1;
}
