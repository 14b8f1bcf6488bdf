// The lines the player reads in the window, in one table (reason -> text),
// translated through GNU gettext: what went wrong with an update or the
// boot, with one hint where the player can do something, the pieces of the
// download line, and the window's own lines. They come in addition to the
// status lines and log messages of the update and the boot, which stay in
// English as they are.
//
// Translations: the catalogs "ostrand-launcher.mo" (built from po/*.po) in
// <folder>/<language>/LC_MESSAGES, the folder /usr/share/locale once
// installed. The language is the desktop's (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG, as every gettext program reads them), chosen once at start-up; a
// language without a catalog reads English. Only the messages category of
// one locale object is used, on the calling thread alone (uselocale), so the
// process's own locale stays "C": numbers, libc's error texts and standard
// output do not change with the language.
//
// Threads: launcher_use_language and launcher_use_catalog_folder are called
// on the GUI thread before other threads start (tests call them between
// cases); the text functions may then be called on any thread. The caller
// owns the Buffer.
#pragma once

class Buffer;

// Why the player gets a line. The comment gives what fills the text's slots,
// in order.
enum launcher_player_reason {
  player_no_server = 0,           // no update server is set
  player_server_unreachable = 1,  // no server delivered the update list
  player_list_refused = 2,        // the list failed its checks: the reason ("unknown key")
  player_download_failed = 3,     // a build could not be fetched: the reason
  player_disk_full = 4,           // no room on the disk for the update
  player_cannot_update = 5,       // a setting or local file the update needs is unusable: which
  player_nothing_can_start = 6,   // no installed build can be started: where the log is
  player_close_hint = 7,          // how to close the window that stays (no slot)
  player_proxy_unreachable = 8,   // the proxy did not answer: its host
  player_proxy_refused = 9,       // the proxy refused the connection: its host
  player_proxy_password = 10,     // the proxy asks for credentials (407): its host
  player_certificate_refused = 11,  // the server's certificate was refused: why
  player_name_not_found = 12,     // the server's name has no address: the name
  player_request_refused = 13,    // a 4xx answer: status and phrase ("403 Forbidden")
  player_server_trouble = 14,     // a 5xx answer: status and phrase
  player_no_answer_in_time = 15,  // the server did not answer within the list's time
  player_all_withdrawn = 16,      // the publisher has pulled every build of the list
  player_another_launcher = 17,   // another launcher holds the updater lock
  player_downloading = 18,        // a build downloads: its name, the amounts
  player_downloading_delta = 19,  // a delta downloads: the build's name, the amounts
  player_amount_of = 20,          // bytes so far, of the size with its unit
  player_kilobytes = 21,          // a number of kB
  player_megabytes = 22,          // a number of MB
  player_gigabytes = 23,          // a number of GB
  player_per_second = 24,         // an amount with its unit, per second
  player_seconds_left = 25,       // a number of seconds
  player_minutes_left = 26,       // a number of minutes
  player_hours_left = 27,         // a number of hours
  player_options_keys = 28,       // the options view's own keys (no slot)
  player_log_place = 29,          // where the log is: its path
  player_retry_hint = 30,         // the window that stays retries on 'r' (no slot)
  player_starting_installed = 31, // said after a failure line when a game will start (no slot)
  player_options_hint = 32,       // the hint line (no slot)
  player_options_hint_beta = 33,  // the hint line in beta test mode (no slot)
  player_version = 34,            // the options view's hint: the launcher's version
  player_version_beta = 35,       // the same in beta test mode: the version
  player_enter_beta = 36,         // the options view's status line (no slot)
  player_leave_beta = 37,         // the same in beta test mode (no slot)
  player_checking_updates = 38,   // while the list is fetched (no slot)
  player_checking_files = 39,     // while the installed files are checked (no slot)
  player_downloading_percent = 40,  // a download without a name: the percentage ("42.5%")
  player_decimal_point = 41,      // the decimal separator of the numbers shown
  player_play_now = 42,           // the hint while a download outlasts the installed game's wait (no slot)
  player_reason_count = 43
};

// Appends the reason's text, its slot (if it has one) filled with detail (a
// null detail counts as empty). 1 when the reason is in the table, else 0
// with nothing appended.
int launcher_append_player_text(Buffer *out, int reason, const char *detail);

// The same for a text with several slots: the n-th "%s" takes details[n]
// (missing or null ones count as empty).
int launcher_append_player_text_with(Buffer *out, int reason, const char *const *details, int count);

// The status line for an update that ended without updating while an
// installed build will start: the reason's text, then " Starting the
// installed game.". 1 as above.
int launcher_append_update_failure_line(Buffer *out, int reason, const char *detail);

// The text of a reason in the chosen language (its English text when the
// language has none or the reason is outside the table: then "").
const char *launcher_player_text(int reason);
// The English text of a reason, its message id in the catalogs.
const char *launcher_player_text_english(int reason);

// Chooses the language of the texts: a locale name ("de_DE.UTF-8"), or null
// for the desktop's. 1 when the system knows that locale, else 0 (English).
int launcher_use_language(const char *locale_name);
// Where the catalogs are looked for (default: the installed locale folder).
void launcher_use_catalog_folder(const char *folder);
