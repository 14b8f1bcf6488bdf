#include "publish/publish_command.h"
#include "util/text_codec.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct command_name {
  const char *name;
  publish_command_kind kind;
  // Allowed options, each followed by a blank; positional argument counts.
  const char *options;
  size_t minimum_arguments;
  size_t maximum_arguments;
};

const command_name commands[] = {
    {"keygen", publish_command_keygen, "--key --pub --no-passphrase ", 0, 0},
    {"add", publish_command_add, "--beta --key --expires-in --deltas ", 2, SIZE_MAX},
    {"sign", publish_command_sign, "--key --expires-in ", 1, 1},
    {"verify", publish_command_verify, "--pub --key-text ", 1, 1},
    {"prune", publish_command_prune, "--keep --key --expires-in ", 1, 1},
};

// Signature validity is bounded so that a typing slip cannot publish a
// signature that never runs out.
const int max_expiry_days = 3650;
// Each delta costs a compression at level 19; beyond a few the older builds'
// players are rare enough to download whole.
const int max_deltas = 100;

int parse_count(const std::string &text, int minimum, int maximum, int *value) {
  long long parsed = 0;
  if (text.size() > 9 || !zarn_parse_decimal(text.data(), text.size(), maximum, &parsed) || parsed < minimum)
    return 0;
  *value = static_cast<int>(parsed);
  return 1;
}

bool allowed(const command_name &command, const std::string &option) {
  return strstr(command.options, (option + " ").c_str()) != nullptr;
}

}  // namespace

int publish_parse_command(const std::vector<std::string> &arguments, publish_command *command, std::string *error) {
  *command = publish_command();
  if (arguments.empty()) {
    *error = "no command given (try --help)";
    return 0;
  }
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    command->help = true;
    return 1;
  }
  const command_name *found = nullptr;
  for (const command_name &c : commands)
    if (arguments[0] == c.name) found = &c;
  if (!found) {
    *error = "unknown command '" + arguments[0] + "' (try --help)";
    return 0;
  }
  command->kind = found->kind;

  bool options_ended = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (options_ended || argument.empty() || argument[0] != '-') {
      command->arguments.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      command->help = true;
      return 1;
    }
    if (!allowed(*found, argument)) {
      *error = "'" + argument + "' is not an option of " + found->name + " (try " + found->name + " --help)";
      return 0;
    }
    if (argument == "--beta") {
      command->beta = true;
      continue;
    }
    if (argument == "--no-passphrase") {
      command->no_passphrase = true;
      continue;
    }
    if (i + 1 >= arguments.size()) {
      *error = argument + " needs a value";
      return 0;
    }
    const std::string &value = arguments[++i];
    if (argument == "--key") {
      command->key = value;
    } else if (argument == "--pub") {
      command->pub = value;
    } else if (argument == "--key-text") {
      command->key_text = value;
    } else if (argument == "--expires-in") {
      if (!parse_count(value, 1, max_expiry_days, &command->expires_in_days)) {
        *error = "--expires-in takes a number of days from 1 to 3650";
        return 0;
      }
    } else if (argument == "--deltas") {
      if (!parse_count(value, 0, max_deltas, &command->deltas)) {
        *error = "--deltas takes a number of previous builds from 0 (none) to 100";
        return 0;
      }
    } else if (!parse_count(value, 1, INT_MAX, &command->keep)) {
      *error = "--keep takes a number of builds, at least 1";
      return 0;
    }
  }

  if (command->arguments.size() < found->minimum_arguments || command->arguments.size() > found->maximum_arguments) {
    *error = std::string("wrong number of arguments for ") + found->name + " (try " + found->name + " --help)";
    return 0;
  }
  const char *missing = nullptr;
  if (command->kind == publish_command_keygen && (command->key.empty() || command->pub.empty()))
    missing = "keygen needs --key and --pub";
  else if (command->kind == publish_command_sign && command->key.empty())
    missing = "sign needs --key";
  else if (command->kind == publish_command_prune && command->keep == 0)
    missing = "prune needs --keep";
  else if (command->kind == publish_command_verify && !command->pub.empty() && !command->key_text.empty())
    missing = "verify takes --pub or --key-text, not both";
  if (missing) {
    *error = missing;
    return 0;
  }
  return 1;
}

const char *publish_help_text(publish_command_kind kind) {
  switch (kind) {
    case publish_command_keygen:
      return "Usage: ostrand-publish keygen --key KEY.pem --pub KEY.pub [--no-passphrase]\n"
             "Makes a new Ed25519 key pair. KEY.pem is the secret key (PKCS#8 PEM, mode 0600),\n"
             "encrypted with a passphrase read from the terminal or from the environment\n"
             "variable OSTRAND_PUBLISH_PASSPHRASE; --no-passphrase leaves it unencrypted.\n"
             "KEY.pub is a minisign public key file. Existing files are never replaced.\n"
             "Prints the public key to build into the launcher.\n";
    case publish_command_add:
      return "Usage: ostrand-publish add AREA FILE... [--beta] [--deltas N] [--key KEY] [--expires-in DAYS]\n"
             "Copies the builds into the update area AREA (the folder served as\n"
             "/downloads/tamsel_v3/) and lists them at the top of its list, the first\n"
             "named on top. Names must be plain file names without blanks; a beta build's\n"
             "name contains \"beta\" and is added with --beta. The files are in place before\n"
             "the list names them. With --key the new list is signed (see sign); an area\n"
             "that is signed already needs --key. For each new build, deltas from the N\n"
             "(default 3, 0 for none) newest listed builds of its kind are written to\n"
             "deltas/NAME/SHA256-OF-OLD.zst (zstd patch-from, level 19), before the list.\n";
    case publish_command_sign:
      return "Usage: ostrand-publish sign AREA --key KEY [--expires-in DAYS]\n"
             "Signs the area's list with the trusted comment\n"
             "\"serial:N expires:T file:manifest_macos_executables.txt.gz\": N is one more than\n"
             "the serial of the signature in the area (1 when none), T now plus DAYS\n"
             "(default 30). KEY is a PEM key from keygen or a minisign key made with\n"
             "minisign -G -W.\n";
    case publish_command_verify:
      return "Usage: ostrand-publish verify SERVER|AREA [--pub KEY.pub | --key-text RW...]\n"
             "Checks what a launcher would check: the list, its signature (with a key\n"
             "given), its serial and expiry, every listed file's presence, size and hash,\n"
             "the names, the order of the builds, which builds a launcher installs, and\n"
             "that each delta between listed builds decodes to the listed file.\n"
             "SERVER is given as the launcher's update server setting (host[:port],\n"
             "http://host[:port], https://host[:port], several separated by commas: each is\n"
             "checked; OSTRAND_UPDATE_CA_FILE adds trusted authorities for HTTPS); an\n"
             "existing directory is read as an area. Exit status 0 only when a launcher\n"
             "would install from the list.\n";
    case publish_command_prune:
      return "Usage: ostrand-publish prune AREA --keep N [--key KEY] [--expires-in DAYS]\n"
             "Keeps the newest N builds of each kind (ordinary and beta) in the list,\n"
             "then removes the others' files and the deltas to them. A signed area needs --key.\n";
    case publish_command_none:
      break;
  }
  return "Usage: ostrand-publish COMMAND ...\n"
         "Publishes client builds into an update area, signs its list and checks it.\n"
         "Commands:\n"
         "  keygen   make a signing key pair\n"
         "  add      copy builds into an area and list them\n"
         "  sign     sign an area's list\n"
         "  verify   check an area or server as a launcher would\n"
         "  prune    remove all but the newest builds\n"
         "ostrand-publish COMMAND --help describes a command.\n";
}
