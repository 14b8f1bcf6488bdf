/*
 * Turns the argument list of ostrand-publish into a filled publish_command or a one-line error,
 * and holds the help texts. publish_parse_command finds the command's row in a table, sorts what
 * follows into positional arguments and options, then checks the combinations that the tables
 * cannot express. An option must first stand in the command's own row (allowed) and is then looked
 * up in three tables that tie its name to a field of publish_command (take_option). Nothing here
 * reads a file or an area: the checks rest on the arguments alone.
 */
#include "publish/publish_command.h"
#include "util/text_codec.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A new command takes a row here, a case in publish_help_text and a look at
// publish_command_changes_area, which counts a kind as changing an area unless it is named there.
struct command_name {
  const char *name;
  publish_command_kind kind;
  // Allowed options, each followed by a blank; positional argument counts.
  const char *options;
  // Counted once options and their values are taken out, the area included: add asks for 2, the
  // area and at least one file, and SIZE_MAX leaves its upper end open. rollout asks for 3 because
  // its percent is still among them when they are counted.
  size_t minimum_arguments;
  size_t maximum_arguments;
};

// The options every command that changes an area takes, and those of a
// command that may read a secret key.
#define AREA_CHANGE "--dry-run --wait "
// The blank at the end of each piece lets the pieces be joined and the last option still be
// matched by allowed().
#define PASSPHRASE "--passphrase-file --passphrase-fd "

// A row only says which options a command may use; each of them must also stand in one of the
// three option tables below. The empty text of status admits no option, yet --help works there
// because the parser tests for it before it asks allowed().
const command_name commands[] = {
    {"keygen", publish_command_keygen, "--key --pub --no-passphrase " PASSPHRASE, 0, 0},
    {"add", publish_command_add,
     "--beta --key --expires-in --deltas --rollout --rotate --unsigned --new " AREA_CHANGE PASSPHRASE, 2, SIZE_MAX},
    {"sign", publish_command_sign, "--key --expires-in --rotate --refresh " AREA_CHANGE PASSPHRASE, 1, 1},
    {"verify", publish_command_verify, "--pub --key-text --unsigned ", 1, 1},
    {"prune", publish_command_prune, "--keep --key --expires-in --rotate " AREA_CHANGE PASSPHRASE, 1, 1},
    {"rollout", publish_command_rollout, "--key --expires-in --force --rotate " AREA_CHANGE PASSPHRASE, 3, 3},
    {"pull", publish_command_pull, "--key --expires-in --force --rotate " AREA_CHANGE PASSPHRASE, 2, 2},
    {"unpull", publish_command_unpull, "--key --expires-in --rotate " AREA_CHANGE PASSPHRASE, 2, 2},
    {"status", publish_command_status, "", 1, 1},
};

#undef AREA_CHANGE
#undef PASSPHRASE

// Completes the message for rollout's positional percent. The --rollout option of add has its own
// full message in number_options, so a change of the range touches both.
const char percent_range[] = "takes a whole percent from 0 to 100";

// Options without a value.
struct flag_option {
  const char *name;
  // A pointer to the member to set, so that one loop serves all flags: command->*field is that
  // member in the publish_command being filled.
  bool publish_command::*field;
};

// take_option looks here first, before it asks whether a value follows. A flag missing from this
// table would be refused for want of a value, or swallow the argument after it.
const flag_option flag_options[] = {
    {"--beta", &publish_command::beta},           {"--no-passphrase", &publish_command::no_passphrase},
    {"--force", &publish_command::force},         {"--rotate", &publish_command::rotate},
    {"--unsigned", &publish_command::unsigned_ok}, {"--dry-run", &publish_command::dry_run},
    {"--new", &publish_command::new_area},        {"--refresh", &publish_command::refresh},
};

// Options that take a text.
struct text_option {
  const char *name;
  // Receives the value as given, an empty one included. The later checks read an empty text as an
  // option not given, so --key with an empty value counts as no key.
  std::string publish_command::*field;
};

const text_option text_options[] = {
    {"--key", &publish_command::key},
    {"--pub", &publish_command::pub},
    {"--key-text", &publish_command::key_text},
    {"--passphrase-file", &publish_command::passphrase_file},
};

// Options that take a whole number in a range, and the line that says so.
struct number_option {
  const char *name;
  int publish_command::*field;
  // Both ends of the range are included. --keep starts at 1, so a keep of 0 can only mean that the
  // option was not given, which is how prune's check finds it missing.
  int minimum;
  // parse_count stops at nine characters, so the INT_MAX of --keep is never the bound that is met
  // first. The 1 << 20 of --passphrase-fd is 1048576.
  int maximum;
  // A whole message, option name included, that goes into *error unchanged for whatever
  // parse_count refuses, whether out of range or not a number.
  const char *range_error;
};

// Signature validity is bounded so that a typing slip cannot publish a
// signature that never runs out. Each delta costs a compression at level 19;
// beyond a few the older builds' players are rare enough to download whole.
const number_option number_options[] = {
    {"--expires-in", &publish_command::expires_in_days, 1, 3650, "--expires-in takes a number of days from 1 to 3650"},
    {"--deltas", &publish_command::deltas, 0, 100, "--deltas takes a number of previous builds from 0 (none) to 100"},
    {"--rollout", &publish_command::rollout, 0, 100, "--rollout takes a whole percent from 0 to 100"},
    {"--keep", &publish_command::keep, 1, INT_MAX, "--keep takes a number of builds, at least 1"},
    {"--wait", &publish_command::wait_seconds, 0, 86400, "--wait takes a number of seconds from 0 to 86400"},
    {"--passphrase-fd", &publish_command::passphrase_fd, 0, 1 << 20, "--passphrase-fd takes an open descriptor's number"},
};

// Returns 1 with the number in *value, or 0 with *value untouched, so a refused text leaves the
// field's earlier value standing.
int parse_count(const std::string &text, int minimum, int maximum, int *value) {
  long long parsed = 0;
  // Nine digits reach 999999999 at most, which fits an int, so the cast below loses nothing.
  // Leading zeros count towards the length: "0000000030" is refused although it means 30. parsed
  // is compared with the minimum only after the parse has succeeded.
  if (text.size() > 9 || !zarn_parse_decimal(text.data(), text.size(), maximum, &parsed) || parsed < minimum)
    return 0;
  *value = static_cast<int>(parsed);
  return 1;
}

// The added blank keeps "--key" from matching inside the "--key-text " of verify's row. The search
// still finds parts of names: "-key" occurs in "--key ", passes here and is then turned away by
// the exact comparisons in take_option.
bool allowed(const command_name &command, const std::string &option) {
  return strstr(command.options, (option + " ").c_str()) != nullptr;
}

// Takes the option at arguments[*i] (and its value, moving *i past it). 1,
// or 0 with *error.
int take_option(const std::vector<std::string> &arguments, size_t *i, publish_command *command, std::string *error) {
  // The reference stays on the option's own element when *i moves on, so the last message below
  // names the option and not its value.
  const std::string &option = arguments[*i];
  // The comma sets the field first and then returns 1. *i stays where it is, since a flag uses up
  // one argument.
  for (const flag_option &flag : flag_options)
    if (option == flag.name) return command->*flag.field = true, 1;
  // Flags are settled by now, so whatever is left needs a value. This comes before the name is
  // looked up, and it keeps the read of the next element inside the list.
  if (*i + 1 >= arguments.size()) {
    *error = option + " needs a value";
    return 0;
  }
  // The next argument is the value whatever it looks like: "--key --pub" stores "--pub" as the key
  // and starts no new option. An option given twice keeps its last value.
  const std::string &value = arguments[++*i];
  for (const text_option &text : text_options)
    if (option == text.name) return command->*text.field = value, 1;
  for (const number_option &number : number_options) {
    if (option != number.name) continue;
    // parse_count writes straight into the command's field through the member pointer, and only
    // when the number is good.
    if (parse_count(value, number.minimum, number.maximum, &(command->*number.field))) return 1;
    *error = number.range_error;
    return 0;
  }
  *error = "'" + option + "' is not an option";
  return 0;
}

}  // namespace

// arguments[0] is the command's name, not the program's. A result of 1 also covers --help and
// --version, where the arguments are unchecked, so a caller must look at help and version before
// it acts on kind. After 0, *command may be partly filled. The reset at the start drops whatever
// an earlier call left in it.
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
  if (arguments[0] == "--version") {
    command->version = true;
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

  // Set by "--", after which everything is positional. That is how a file whose name begins with a
  // dash is given: "add AREA -- -x" yields the two arguments AREA and -x.
  bool options_ended = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    // An empty argument counts as positional. A lone "-" is taken for an option and refused, since
    // no row holds one.
    if (options_ended || argument.empty() || argument[0] != '-') {
      command->arguments.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // The kind is already set, so the caller can pick the right help text. Returning here skips
    // the count and combination checks, so "add --help" needs no area; a wrong option standing
    // before --help is still an error.
    if (argument == "--help" || argument == "-h") {
      command->help = true;
      return 1;
    }
    // Asked before take_option, so that an option of another command is refused with this
    // command's name before any value is used up.
    if (!allowed(*found, argument)) {
      *error = "'" + argument + "' is not an option of " + found->name + " (try " + found->name + " --help)";
      return 0;
    }
    // May move i on by one, past the option's value, so the loop goes on with the argument after
    // it.
    if (!take_option(arguments, &i, command, error)) return 0;
  }

  // Waits until the loop is done because options and positional arguments may be mixed in any
  // order.
  if (command->arguments.size() < found->minimum_arguments || command->arguments.size() > found->maximum_arguments) {
    *error = std::string("wrong number of arguments for ") + found->name + " (try " + found->name + " --help)";
    return 0;
  }
  bool release = command->kind == publish_command_rollout || command->kind == publish_command_pull ||
                 command->kind == publish_command_unpull;
  if (command->kind == publish_command_rollout) {
    // The count check above guarantees that arguments[2] exists. The percent lands in the field
    // that add's --rollout fills; rollout's own row does not admit that option, so the two cannot
    // collide.
    if (!parse_count(command->arguments[2], 0, 100, &command->rollout)) {
      *error = std::string("rollout ") + percent_range;
      return 0;
    }
    // Leaves the area and the name, the same layout as pull and unpull have: "rollout AREA NAME
    // 25" ends with two arguments and a rollout of 25.
    command->arguments.pop_back();
  }
  // The first broken rule gives the message, so the order matters: sign and the three release
  // commands are caught by their own lines about --key, which leaves the general --rotate line to
  // add and prune.
  const char *missing = nullptr;
  // The rules look at values, not at what was typed. "add --rollout 100" passes without a key,
  // since that is no rollout. Descriptor 0 counts as given, so passphrase_fd must be negative when
  // unset. An add with neither --key nor --unsigned passes here, and so does a prune without a
  // key, because whether the area is signed cannot be told from the arguments.
  if (command->kind == publish_command_keygen && (command->key.empty() || command->pub.empty()))
    missing = "keygen needs --key and --pub";
  else if (command->kind == publish_command_sign && command->key.empty())
    missing = "sign needs --key";
  else if (release && command->key.empty())
    missing = "rollout, pull and unpull need --key: launchers apply them only from a signed list";
  else if (command->rotate && command->key.empty())
    missing = "--rotate needs --key";
  else if (command->kind == publish_command_add && command->unsigned_ok && !command->key.empty())
    missing = "add takes --key or --unsigned, not both";
  else if (command->kind == publish_command_add && command->rollout != 100 && command->key.empty())
    missing = "--rollout needs --key: launchers apply rollouts only from a signed list";
  else if (command->kind == publish_command_verify && command->unsigned_ok &&
           !(command->pub.empty() && command->key_text.empty()))
    missing = "verify takes a key or --unsigned, not both";
  else if (command->kind == publish_command_prune && command->keep == 0)
    missing = "prune needs --keep";
  else if (command->kind == publish_command_verify && !command->pub.empty() && !command->key_text.empty())
    missing = "verify takes --pub or --key-text, not both";
  else if (!command->passphrase_file.empty() && command->passphrase_fd >= 0)
    missing = "give --passphrase-file or --passphrase-fd, not both";
  else if (command->refresh && command->rotate)
    missing = "sign --refresh keeps the area's key; change keys with sign --rotate";
  if (missing) {
    *error = missing;
    return 0;
  }
  return 1;
}

// Names the kinds that leave an area alone, so a kind added later counts as changing one until it
// is listed here. The kinds that give 1 are those whose row in the commands table holds --dry-run
// and --wait; keep the two in step.
int publish_command_changes_area(publish_command_kind kind) {
  return kind != publish_command_none && kind != publish_command_keygen && kind != publish_command_verify &&
         kind != publish_command_status;
}

// What every command that changes an area says of its lock and --dry-run.
#define AREA_CHANGE_HELP                                                                 \
  "The area's lock (AREA/lock.tmp) is held from the first read to the last write;\n"    \
  "another run waits up to SECONDS (--wait, default 120) for it, then gives up.\n"      \
  "--dry-run prints what would be written or removed and writes nothing.\n"

// Returns string literals, which last for the whole run and must not be freed. The usage lines
// repeat the options of the commands table, and the texts repeat defaults set elsewhere, such as
// the 30 days and 3 deltas in publish/publish_area.h, so a change there needs one here.
const char *publish_help_text(publish_command_kind kind) {
  switch (kind) {
    case publish_command_keygen:
      return "Usage: ostrand-publish keygen --key KEY.pem --pub KEY.pub [--no-passphrase]\n"
             "                             [--passphrase-file FILE | --passphrase-fd N]\n"
             "Makes a new Ed25519 key pair. KEY.pem is the secret key (PKCS#8 PEM, mode 0600),\n"
             "encrypted with a passphrase read from the first line of FILE or of descriptor N,\n"
             "else from the environment variable OSTRAND_PUBLISH_PASSPHRASE, else from the\n"
             "terminal; --no-passphrase leaves it unencrypted.\n"
             "KEY.pub is a minisign public key file. Existing files are never replaced.\n"
             "Prints the public key to build into the launcher.\n";
    // The literals and AREA_CHANGE_HELP are joined into one string by the compiler, so a comma
    // slipped in between would drop all the text before it.
    case publish_command_add:
      return "Usage: ostrand-publish add AREA FILE... [--beta] [--deltas N] [--rollout P] [--new]\n"
             "                          [--key KEY [--rotate] | --unsigned] [--expires-in DAYS]\n"
             "                          [--dry-run] [--wait SECONDS] [--passphrase-file FILE | --passphrase-fd N]\n"
             "Copies the builds into the update area AREA (the folder served as\n"
             "/downloads/tamsel_v3/) and lists them at the top of its list, the first\n"
             "named on top. Names must be plain file names without blanks; a beta build's\n"
             "name contains \"beta\" and is added with --beta. The files are in place before\n"
             "the list names them. With --key the new list is signed (see sign); an area\n"
             "that is signed already needs --key. A new area without --key gets a warning\n"
             "(launchers with keys refuse an unsigned list) unless --unsigned says the\n"
             "launchers have none. --rollout P starts the new builds at P % of the\n"
             "installations (needs --key; see rollout). For each new build, deltas from the N\n"
             "(default 3, 0 for none) newest listed builds of its kind are written to\n"
             "deltas/NAME/SHA256-OF-OLD.zst (zstd patch-from, level 19), and .odx beside it\n"
             "(approximate match, aware of x86-64 ELF code) when smaller, before the list.\n"
             "AREA must be an update area or an empty folder; --new makes a new area in a\n"
             "folder that holds other files, or starts the list again in an area that lost\n"
             "it (the signature's serial goes on). A folder inside an area, or with one\n"
             "below it, is refused.\n"
             AREA_CHANGE_HELP;
    case publish_command_sign:
      return "Usage: ostrand-publish sign AREA --key KEY [--rotate | --refresh] [--expires-in DAYS]\n"
             "                           [--dry-run] [--wait SECONDS] [--passphrase-file FILE | --passphrase-fd N]\n"
             "Signs the area's list with the trusted comment\n"
             "\"serial:N expires:T file:manifest_macos_executables.txt.gz digest:D\" and the\n"
             "area's rollouts and pulled builds: N is one more than the serial of the\n"
             "signature in the area (1 when none), T now plus DAYS (default 30), D the list's\n"
             "SHA-256. The list is also written as manifest_macos_executables.txt.gz.D,\n"
             "which launchers fetch so that no cache pairs it with another signature; the 8\n"
             "newest such lists and those of the last 24 hours are kept. KEY is a PEM key from\n"
             "keygen or a minisign key made with minisign -G -W. A key other than the one\n"
             "that signed the area is refused (launchers that hold only the old key would\n"
             "refuse the list) unless --rotate is given; so are add, prune, rollout, pull\n"
             "and unpull. --refresh (for a timer) signs again only a list that the area's\n"
             "signature already vouches for: the same content, the next serial, a new expiry.\n"
             AREA_CHANGE_HELP;
    // Ends without AREA_CHANGE_HELP, as keygen and status do, because their rows take neither
    // --dry-run nor --wait.
    case publish_command_verify:
      return "Usage: ostrand-publish verify SERVER|AREA [--pub KEY.pub | --key-text RW... | --unsigned]\n"
             "Checks what a launcher would check: the list, its signature, serial and\n"
             "expiry, every listed file's presence, size and hash, the names, the order of\n"
             "the builds, the rollouts and pulled builds, which builds a launcher installs,\n"
             "and that each delta between listed builds decodes to the listed file.\n"
             "Without a key the signature is not checked and the status is 1, unless\n"
             "--unsigned says the launchers are built without keys.\n"
             "SERVER is given as the launcher's update server setting (host[:port],\n"
             "http://host[:port], https://host[:port], several separated by commas: each is\n"
             "checked; OSTRAND_UPDATE_CA_FILE adds trusted authorities for HTTPS); an\n"
             "existing directory is read as an area. Exit status 0 only when a launcher\n"
             "would install from the list.\n";
    case publish_command_prune:
      return "Usage: ostrand-publish prune AREA --keep N [--key KEY [--rotate]] [--expires-in DAYS]\n"
             "                            [--dry-run] [--wait SECONDS] [--passphrase-file FILE | --passphrase-fd N]\n"
             "Keeps the newest N builds of each kind (ordinary and beta) in the list,\n"
             "then removes the others' files and the deltas to them. A signed area needs --key.\n"
             AREA_CHANGE_HELP;
    // P is positional here, while add takes the same percent as --rollout P.
    case publish_command_rollout:
      return "Usage: ostrand-publish rollout AREA NAME P --key KEY [--force] [--rotate] [--expires-in DAYS]\n"
             "                              [--dry-run] [--wait SECONDS] [--passphrase-file FILE | --passphrase-fd N]\n"
             "Sets the share of the installations that take the listed build NAME to P %\n"
             "(0 to 100; 100 ends the rollout: everyone) and signs the list again with the\n"
             "next serial. Lowering P needs --force: the players already in keep the build.\n"
             "Launchers built without keys do not apply rollouts.\n"
             AREA_CHANGE_HELP;
    case publish_command_pull:
      return "Usage: ostrand-publish pull AREA NAME --key KEY [--force] [--rotate] [--expires-in DAYS]\n"
             "                           [--dry-run] [--wait SECONDS] [--passphrase-file FILE | --passphrase-fd N]\n"
             "Takes the build NAME out of the list and marks it pulled, in one signed step,\n"
             "then removes its file and the deltas to it. Launchers never download or boot\n"
             "a pulled build; one that holds it removes it and boots its previous build. A\n"
             "name the list does not hold (a build pruned before it was found bad) is only\n"
             "marked, and only with --force. Launchers built without keys do not apply pulls.\n"
             AREA_CHANGE_HELP;
    case publish_command_unpull:
      return "Usage: ostrand-publish unpull AREA NAME --key KEY [--rotate] [--expires-in DAYS]\n"
             "                             [--dry-run] [--wait SECONDS] [--passphrase-file FILE | --passphrase-fd N]\n"
             "Ends the pulled mark of NAME, a build no longer listed, and signs the list\n"
             "again. Launchers that still hold the build boot it again.\n"
             AREA_CHANGE_HELP;
    case publish_command_status:
      return "Usage: ostrand-publish status AREA\n"
             "Shows what the area holds: the signature's serial, expiry (in days) and key as\n"
             "the area says (verify checks them), each build newest first with its kind,\n"
             "size, rollout and the kinds of the deltas to it, and the pulled builds.\n"
             "Reads only.\n";
    // There is no default label, so a compiler that warns of unhandled enumerators can point out a
    // new kind that lacks a help text.
    case publish_command_none:
      break;
  }
  // Reached for publish_command_none and for any value without a case. The list of commands is
  // written by hand and must follow the rows of the commands table.
  return "Usage: ostrand-publish COMMAND ... | --version\n"
         "Publishes client builds into an update area, signs its list and checks it.\n"
         "Commands:\n"
         "  keygen   make a signing key pair\n"
         "  add      copy builds into an area and list them\n"
         "  sign     sign an area's list\n"
         "  verify   check an area or server as a launcher would\n"
         "  prune    remove all but the newest builds\n"
         "  rollout  change the share of the players that take a build\n"
         "  pull     take a bad build back from every player\n"
         "  unpull   end the pulled mark of a build\n"
         "  status   show an area's builds, rollouts, pulled builds and signature\n"
         "ostrand-publish COMMAND --help describes a command.\n";
}
