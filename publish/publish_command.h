// The command line of ostrand-publish: which command, its arguments and
// options, checked before anything runs, and the help texts. Pure: nothing
// here reads files or the environment.
#pragma once

#include <string>
#include <vector>

enum publish_command_kind {
  publish_command_none,  // only --help for the whole tool
  publish_command_keygen,
  publish_command_add,
  publish_command_sign,
  publish_command_verify,
  publish_command_prune,
  publish_command_rollout,
  publish_command_pull,
  publish_command_unpull,
  publish_command_status
};

struct publish_command {
  publish_command_kind kind = publish_command_none;
  bool help = false;
  bool version = false;  // --version of the whole tool
  // The area (or server, for verify) first, then add's files, or the build
  // name of rollout, pull and unpull (rollout's percent is in `rollout`).
  std::vector<std::string> arguments;
  std::string key;       // --key: secret key file
  std::string pub;       // --pub: public key file (keygen writes it, verify reads it)
  std::string key_text;  // --key-text: base64 public key(s) for verify
  bool beta = false;
  bool no_passphrase = false;
  int expires_in_days = 30;
  int keep = 0;
  int deltas = 3;  // --deltas: add makes deltas from this many previous builds of the kind
  int rollout = 100;  // add --rollout, or rollout's percent: 0..100
  bool force = false;         // --force: rollout may lower the percent
  bool rotate = false;        // --rotate: the key may differ from the area's
  bool unsigned_ok = false;   // --unsigned: the launchers have no keys (add, verify)
  bool dry_run = false;       // --dry-run: say what would change, write nothing
  bool new_area = false;      // add --new: the folder may become an area though it holds other files
  bool refresh = false;       // sign --refresh: sign again only the list the area's signature vouches for
  int wait_seconds = 120;     // --wait: how long to wait for the area's lock
  std::string passphrase_file;  // --passphrase-file
  int passphrase_fd = -1;       // --passphrase-fd
};

// 1 for the commands that change an area (and so take its lock and --dry-run).
int publish_command_changes_area(publish_command_kind kind);

// Parses the arguments after the program name. 1 on success; 0 with a
// one-line *error for an unknown command or option, a missing or extra
// argument, or a number out of range.
int publish_parse_command(const std::vector<std::string> &arguments, publish_command *command, std::string *error);

// The help text of a command (of the whole tool for publish_command_none).
const char *publish_help_text(publish_command_kind kind);
