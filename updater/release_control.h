// Release control: the rollouts and pulled builds that an update list's
// signed trusted comment carries, and who is in a rollout. A publisher rolls
// a build out to a share of the installations and pulls a bad build back
// from everyone; because both ride in the signed comment, only launchers
// that check signatures apply them (a launcher built without keys has no
// trusted comment and takes every listed build).
//
// The fields, beside `serial:`, `expires:` and `file:` (fields are separated
// by blanks or tabs):
//   rollout:NAME=P         build NAME goes to P % of the installations (P a
//                          whole number 0..100); one field per build; a
//                          listed build without one is at 100 %
//   pulled:NAME[,NAME...]  builds that are never downloaded nor booted, and
//                          removed where installed; one field at most
// zarn_parse_trusted_comment (updater/list_signature.h) reads the comment and
// hands each field to zarn_release_controls::read_field, so a comment with a
// bad control is refused whole, as "malformed signature".
//
// A rollout naming a build the list does not hold contradicts the list it is
// signed with (most likely a typing slip that would leave the real build at
// 100 %), so the launcher refuses such a list as a whole
// (zarn_check_release_controls_list). A pulled name need not be listed: pull
// takes the build out of the list, and the mark is what reaches the
// launchers that already hold it. A pulled name that is still listed stays
// pulled.
//
// zarn_release_controls is plain fixed-size data without pointers: copy it
// freely. Everything here is stateless; any thread may call anything.
#pragma once

#include <cstddef>

#include "updater/minisign_format.h"

namespace release_control_format {
constexpr char rollout_field[] = "rollout";
constexpr char pulled_field[] = "pulled";
constexpr char percent_separator = '=';
constexpr char name_separator = ',';
}  // namespace release_control_format

// 1 when a build name can be carried in a rollout or pulled field: one the
// launcher installs (kvu_is_safe_manifest_name) with no blank, tab, ',' or
// '=' in it, since those end the name in the comment.
int zarn_is_release_control_name(const char *name, size_t length);

// Whether the installation with this id takes a build at this percent: the
// first 4 bytes of SHA-256 over "<id>:<name>", read as a big-endian number,
// lie below floor(percent * 2^32 / 100). Percent 100 (or more) is everyone
// and 0 (or less) no one; in between, an id that is not 32 lowercase hex
// digits is in no rollout. Raising the percent keeps everyone who was in,
// and each build draws its own share of the installations.
int zarn_rollout_eligible(const char *install_id, const char *name, int percent);

class zarn_release_controls {
 public:
  // A comment holds at most signature_file_limit bytes, and every name
  // costs at least one byte plus its separator, so these bounds are never
  // what refuses a comment.
  enum {
    rollout_capacity = minisign_format::signature_file_limit / 11,  // "rollout:a=1"
    pulled_capacity = minisign_format::signature_file_limit / 2     // "a,"
  };

  zarn_release_controls() { clear(); }
  void clear();

  // One field of a trusted comment: name[0..name_length) before the colon,
  // value[0..value_length) after it. 1 when it was a rollout or pulled field
  // and is good; 0 when it is another field (left to the caller); -1 when it
  // is a rollout or pulled field that is malformed: a percent that is not a
  // whole number 0..100, a name that zarn_is_release_control_name refuses or
  // that is empty, a second rollout for a name, a second pulled field, or a
  // name named twice in it.
  int read_field(const char *name, size_t name_length, const char *value, size_t value_length);

  int rollout_count() const { return rollouts; }
  const char *rollout_name(int index) const { return names + rollout_names[index]; }
  int rollout_percent(int index) const { return rollout_percents[index]; }
  int pulled_count() const { return pulled; }
  const char *pulled_name(int index) const { return names + pulled_names[index]; }

  // The share of the installations build `name` goes to: its rollout's
  // percent, 100 without one.
  int percent(const char *name) const;
  // 1 when the build is pulled.
  int is_pulled(const char *name) const;
  // 1 when the installation may install the build: not pulled and in its
  // rollout (zarn_rollout_eligible). The one question the selection asks.
  int offers(const char *install_id, const char *name) const;

 private:
  // Copies a name into the pool: its offset, or -1 when it does not fit.
  int store(const char *name, size_t length);
  int find(const unsigned short *offsets, int count, const char *name, size_t length) const;

  int rollouts;
  int pulled;
  int have_pulled_field;
  size_t names_used;
  unsigned short rollout_names[rollout_capacity];
  unsigned char rollout_percents[rollout_capacity];
  unsigned short pulled_names[pulled_capacity];
  // Every name, each followed by a NUL; never more than the comment held.
  char names[minisign_format::signature_file_limit + 1];
};

// Checks the controls against the names of the list they were signed with:
// zarn_list_signature_ok, or zarn_list_signature_unlisted_rollout
// (updater/list_signature.h) when a rollout names a build that is not one of
// names[0..count). The launcher calls it once the verified list is parsed,
// and refuses the list on anything but ok.
int zarn_check_release_controls_list(const zarn_release_controls &controls, const char *const *names, size_t count);
