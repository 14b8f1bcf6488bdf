/*
 * Turns a reason number into the line the player reads. A reason indexes the English table, that
 * English text is the message id gettext looks up, and the append functions copy the result into
 * the caller's Buffer with its "%s" slots filled. The chosen locale object is the one piece of
 * state shared between threads; while it is null, each look-up returns the English text without
 * asking gettext.
 */
#include "launcher/player_messages.h"

#include <libintl.h>
#include <locale.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "util/buffer.h"

#ifndef OSTRAND_LOCALE_DIR
#define OSTRAND_LOCALE_DIR "/usr/share/locale"
#endif

namespace {

const char text_domain[] = "ostrand-launcher";

// "%s" marks where a detail goes. These are the catalogs' message ids
// (po/ostrand-launcher.pot is made from this table).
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
    "Starting the installed game.",
    "(press 'escape' for options)",
    "(beta test mode - press 'escape' for options)",
    "Launcher Version: %s",
    "Launcher Version: %s - beta test mode enabled",
    "Press 'escape' to continue, 'b' to enter BETA TEST mode.",
    "Press 'escape' to continue, 'b' to leave BETA TEST mode.",
    "Checking for updates...",
    "Checking installed files...",
    "Downloading - %s",
    ".",
    "Press Return to play the installed game now.",
};

// The messages locale of the chosen language, or null for English; the one
// in use is kept for the process.
std::atomic<locale_t> chosen_locale{static_cast<locale_t>(0)};
// Spent by whichever comes first, the default binding or launcher_use_catalog_folder, so the
// default folder is bound at most once.
std::once_flag domain_bound;

// The codeset is fixed because gettext would otherwise convert translations to the character set
// of the current locale, and in a "C" locale letters outside ASCII would be lost.
void bind_domain(const char *folder) {
  bindtextdomain(text_domain, folder);
  bind_textdomain_codeset(text_domain, "UTF-8");
}

}  // namespace

int launcher_use_language(const char *locale_name) {
  std::call_once(domain_bound, [] { bind_domain(OSTRAND_LOCALE_DIR); });
  // An empty name makes newlocale read the environment. With a null base, the categories outside
  // the mask are those of the "C" locale.
  locale_t made = newlocale(LC_MESSAGES_MASK, locale_name ? locale_name : "", static_cast<locale_t>(0));
  // No other thread looks texts up while the language changes (see the header).
  locale_t previous = chosen_locale.exchange(made);
  // The old object is freed only after the exchange, so chosen_locale does not name a freed
  // locale. When newlocale failed, the exchange stored null and the texts are English again.
  if (previous != static_cast<locale_t>(0)) freelocale(previous);
  return made != static_cast<locale_t>(0);
}

void launcher_use_catalog_folder(const char *folder) {
  // The empty call uses up the flag, so a later launcher_use_language does not bind the default
  // folder over this one.
  std::call_once(domain_bound, [] {});
  bind_domain(folder);
}

const char *launcher_player_text_english(int reason) {
  return reason >= 0 && reason < player_reason_count ? player_texts[reason] : "";
}

const char *launcher_player_text(int reason) {
  const char *english = launcher_player_text_english(reason);
  locale_t messages = chosen_locale;
  // The empty text must not reach gettext: the empty message id stands for the catalog's header,
  // which would come back as the text.
  if (!*english || messages == static_cast<locale_t>(0)) return english;
  // gettext reads the thread's locale: this thread's messages category
  // alone, for this one look-up.
  locale_t before = uselocale(messages);
  // Without a translation dgettext returns the pointer it was given, so the English text is the
  // fallback.
  const char *translated = dgettext(text_domain, english);
  uselocale(before);
  return translated;
}

// Fills the slots by hand, so the number of "%s" in a translation need not match count. With "%s
// of %s" and the details "3" and "12 MB" the result is "3 of 12 MB"; with count 1 it is "3 of ".
// Slots are filled strictly from left to right, so a translation must keep their order.
int launcher_append_player_text_with(Buffer *out, int reason, const char *const *details, int count) {
  if (reason < 0 || reason >= player_reason_count) return 0;
  const char *text = launcher_player_text(reason);
  for (int slot = 0;; slot++) {
    const char *mark = strstr(text, "%s");
    if (!mark) break;
    for (const char *c = text; c < mark; ++c) out->append_char(*c);
    const char *detail = slot < count ? details[slot] : nullptr;
    out->append(detail ? detail : "");
    // The search goes on in the template behind the mark, so a "%s" inside a detail is copied as
    // it stands.
    text = mark + 2;
  }
  out->append(text);
  return 1;
}

int launcher_append_player_text(Buffer *out, int reason, const char *detail) {
  return launcher_append_player_text_with(out, reason, &detail, 1);
}

// An unknown reason returns before anything is appended, so the second sentence does not appear
// alone. For player_disk_full the English line is "Update failed: the disk is full. Starting the
// installed game."
int launcher_append_update_failure_line(Buffer *out, int reason, const char *detail) {
  if (!launcher_append_player_text(out, reason, detail)) return 0;
  out->append(" ");
  out->append(launcher_player_text(player_starting_installed));
  return 1;
}
