// The installation's id: a random 128-bit number drawn once per
// installation and kept in "install_id" in the configuration directory as 32
// lowercase hex digits and a line feed. It decides which staged rollouts the
// installation is in (zarn_rollout_eligible, updater/release_control.h); it
// is never sent anywhere.
//
// The file is read without following a symbolic link. Anything but a regular
// file owned by this user holding exactly one id line (missing, a link, a
// folder, a FIFO, another user's file, wrong length, upper case, extra bytes)
// is replaced by a new id, written through zarn_atomic_file, so a link is
// replaced by a file and its target is never touched.
//
// The caller owns the text it passes in. Call it from one thread at a time
// per directory; the update lock that launchers hold makes that so.
#pragma once

#include <cstddef>

// The file's name in the configuration directory.
constexpr char zarn_install_id_file_name[] = "install_id";
// Hex digits of an id (the text needs one byte more for its NUL).
constexpr int zarn_install_id_digits = 32;

// 1 when text[0..length) is an id as the file holds it: exactly 32
// lowercase hex digits.
int zarn_is_install_id(const char *text, size_t length);

enum zarn_install_id_result {
  zarn_install_id_none = 0,     // no random bytes to be had: id is "" (in no rollout below 100 %)
  zarn_install_id_loaded = 1,   // the file held a good id
  zarn_install_id_created = 2,  // there was none, or a damaged one: a new id is saved
  zarn_install_id_unsaved = 3   // a new id that could not be saved: it holds for this run only
};

// Loads the id of the installation whose configuration directory this is,
// or draws and saves a new one (see above), into id (33 bytes: the digits
// and a NUL). Every result but zarn_install_id_none leaves a usable id; an
// unsaved one is drawn anew at the next run, so that installation may change
// sides in a rollout from run to run. Damage and failures are reported
// through library_code_notify.
int zarn_load_install_id(const char *configuration_directory, char *id);
