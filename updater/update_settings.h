// The settings of one update run that decide where updates come from and
// what makes them trustworthy: the update servers, the public keys that must
// have signed the list, the extra certificate authorities for HTTPS and the
// trust history file. The launcher fills the struct from its build-time
// values and the environment and hands it to the run; nothing here is kept
// in a global. The texts are not owned. Any thread may call these functions.
#pragma once

struct zarn_update_settings {
  // "server[,server...]", each "https://host[:port]", "http://host[:port]"
  // or "host[:port]" (updater/update_mirrors.h). Empty or null: no update
  // server is set and the run skips the update.
  const char *servers;
  // Base64 minisign public keys ("RW..."), separated by blanks or ';'.
  const char *public_keys;
  // PEM file of certificate authorities trusted for HTTPS besides the system
  // store, or empty. Process-wide: the launcher applies it at TLS start-up.
  const char *ca_file;
  // "update_trust.lst" in the configuration directory: the highest serial
  // accepted per key.
  const char *trust_file_path;
};

// Signed mode: at least one public key is set (a key text that does not
// parse still counts, so that a broken setting stops the update rather than
// turning checking off). The verified boot asks the same question here.
int zarn_update_signed_mode(const zarn_update_settings &settings);

// The value in force for a setting that the build sets and the environment
// may replace: the environment's when it holds anything but blanks, else
// the build's. An empty or unset variable therefore never clears a value
// the build has (in particular never turns signature checking off).
const char *zarn_update_setting_choice(const char *build_value, const char *environment_value);
