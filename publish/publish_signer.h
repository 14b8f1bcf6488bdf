// Signing of an update list as the launcher checks it: a minisign signature
// file with the prehashed algorithm "ED" (Ed25519 over the BLAKE2b-512 digest
// of the list's bytes) and a trusted comment holding the serial, the expiry,
// the list's name and the area's release controls (rollouts and pulled
// builds, updater/release_control.h). The signature already in an area is
// where the publisher finds its serial and controls again: nothing else
// keeps them. Works on the caller's memory; stateless, any thread (one
// thread per key object).
#pragma once

#include <string>
#include <vector>

class publish_secret_key;

// One build in a staged rollout.
struct publish_rollout {
  std::string name;
  int percent = 100;
};

// An area's release controls as the publisher edits them.
struct publish_controls {
  std::vector<publish_rollout> rollouts;  // builds below 100 %, in the order their rollouts began
  std::vector<std::string> pulled;        // in the order they were pulled

  // The build's share of the installations: its rollout's percent, or 100.
  int percent(const std::string &name) const;
  bool is_pulled(const std::string &name) const;
  // Sets the build's percent; 100 ends its rollout (the field goes).
  void set_percent(const std::string &name, int percent);
};

// The trusted comment: "serial:N expires:T file:<list name>", then
// " digest:<SHA-256 of the list>" when a digest is given, the delta_fields
// as given (" deltas:...", updater/delta_index.h), " rollout:NAME=P" for
// each rollout and " pulled:A,B,..." when builds are pulled.
std::string publish_trusted_comment(long long serial, long long expires, const publish_controls &controls,
                                    const std::string &digest = std::string(),
                                    const std::string &delta_fields = std::string());

// 1 when a signature file with this trusted comment stays within the
// minisign_format::signature_file_limit bytes launchers read, else 0 with
// *error saying by how much it is over and what makes it shorter.
int publish_comment_fits(const std::string &trusted_comment, std::string *error);

// What the signature file already published says, for the next signature.
struct publish_signature_state {
  long long next_serial = 1;  // one more than its serial (1 when there is none)
  std::string key_id;         // the key that made it (zarn_format_key_id), "" when none
  long long expires = 0;      // its expiry (Unix seconds), 0 when none
  publish_controls controls;  // to carry on into the next signature
};

// Reads the signature file's text (empty: none). 1 on success; 0 with
// *error when the text is not a signature file with a readable trusted
// comment: a guessed serial could go below what launchers have already
// accepted, and lost controls would hand a pulled build back.
int publish_read_signature_state(const std::string &current_signature_file, publish_signature_state *state,
                                 std::string *error);

// The text of the signature file for the list's bytes. 1 on success, 0 with
// *error (a comment that does not fit among them).
int publish_sign_list(const publish_secret_key &key, const std::string &list, const std::string &trusted_comment,
                      std::string *signature_file, std::string *error);
