// `verify`: what a launcher would check before it installs from an update
// area, done on a local area folder or on an update server through the
// project's own HTTP client, with a short report for the admin (and for a
// cron job: an expiring signature freezes every player). The checks: the
// list parses; with keys given, its signature verifies, names the list's
// serial and is not expired; every listed file is there with the listed size
// and hash; names are safe; each kind's builds are listed newest first; and
// which ordinary and beta build a launcher would install, with the rollouts
// and pulled builds the signature carries. Single-threaded;
// the caller owns the report stream.
#pragma once

#include <cstdio>
#include <string>

struct publish_verify_settings {
  // An existing directory is an area; anything else is an update server
  // setting as the launcher takes it ("host[:port]", "http://...",
  // "https://...", several separated by commas: each is checked). HTTPS
  // needs TLS started first (zarn_ssl_startup).
  std::string target;
  // Public keys as a .pub file's text or base64 lines ("RW..."); empty: the
  // signature is not checked, which is a problem unless keyless_launchers
  // says the launchers are built without keys (and so check nothing either).
  std::string public_keys;
  bool keyless_launchers = false;
  long long now = 0;
  // Fewer days than this before the expiry give a warning.
  int warn_days = 7;
};

// Writes the report; 1 when a launcher would install from the list without
// a refusal, else 0 (the report's last line says why).
int publish_verify(const publish_verify_settings &settings, FILE *report);

// Whole days from now until expires, rounded down (negative once expired).
long long publish_days_left(long long expires, long long now);

// The time as "2027-01-14 10:42 UTC".
std::string publish_utc_time(long long seconds);
// The expiry as people read it: "29 days left", or "expired 3 days ago".
std::string publish_expiry_text(long long expires, long long now);
