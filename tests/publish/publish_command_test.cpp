/*
 * Feeds command lines, split into words, to the parser of the publishing tool and compares either
 * the filled command or the error text. One test walks through accepted lines, one through a table
 * of refused lines, and one checks the help texts. The parser returns 1 for a line it takes and 0
 * for one it refuses. Names such as k.pem, area or t_2 are plain words here: the tests create no
 * key file or area. The accepted lines share one command object, so a default seen after another
 * value also shows that each parse starts afresh.
 */
#include "publish/publish_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits at any run of white space and knows no quoting, so an argument with a space in it cannot
// be written this way. An empty text gives an empty vector, which is how the refused table reaches
// the "no command" case. The first word is the command itself, not a program name.
std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  std::string word;
  while (in >> word) all.push_back(word);
  return all;
}

TEST(publish_command_line, accepted_forms) {
  publish_command command;
  std::string error;

  ASSERT_EQ(1, publish_parse_command(words("add area b2 b1 --beta --key k.pem --expires-in 7"), &command, &error))
      << error;
  EXPECT_EQ(publish_command_add, command.kind);
  // Only the words that are neither the command nor an option or its value are kept, in the order
  // given: b2 stays before b1.
  EXPECT_EQ(words("area b2 b1"), command.arguments);
  EXPECT_TRUE(command.beta);
  EXPECT_EQ("k.pem", command.key);
  EXPECT_EQ(7, command.expires_in_days);

  ASSERT_EQ(1, publish_parse_command(words("sign area --key k.pem"), &command, &error)) << error;
  // The add above left 7 here, so 30 can only come from the parser putting the default back.
  EXPECT_EQ(30, command.expires_in_days) << "default validity";

  ASSERT_EQ(1, publish_parse_command(words("prune area --keep 3"), &command, &error)) << error;
  EXPECT_EQ(3, command.keep);

  ASSERT_EQ(1, publish_parse_command(words("keygen --key k.pem --pub k.pub --no-passphrase"), &command, &error));
  EXPECT_TRUE(command.no_passphrase);

  // After "--" a file may start with '-'.
  ASSERT_EQ(1, publish_parse_command(words("add area -- -odd"), &command, &error)) << error;
  // The "--" itself is dropped and not counted as an argument. This line also shows that add is
  // accepted with neither --key nor --unsigned.
  EXPECT_EQ(words("area -odd"), command.arguments);

  ASSERT_EQ(1, publish_parse_command(words("verify 127.0.0.1:8080 --key-text RWQ"), &command, &error));
  EXPECT_EQ("RWQ", command.key_text);

  ASSERT_EQ(1, publish_parse_command(words("rollout area t_2 25 --key k.pem --force --rotate"), &command, &error))
      << error;
  EXPECT_EQ(publish_command_rollout, command.kind);
  // The third plain word, 25, is taken out of the arguments and stored as a number in rollout, so
  // two words remain.
  EXPECT_EQ(words("area t_2"), command.arguments);
  EXPECT_EQ(25, command.rollout);
  EXPECT_TRUE(command.force && command.rotate);

  ASSERT_EQ(1, publish_parse_command(words("add area b --key k.pem --rollout 0"), &command, &error)) << error;
  // Zero is a valid share and must stay distinct from an option that was not given, which yields
  // 100 in the next parse.
  EXPECT_EQ(0, command.rollout);
  ASSERT_EQ(1, publish_parse_command(words("add area b --unsigned"), &command, &error)) << error;
  EXPECT_TRUE(command.unsigned_ok);
  EXPECT_EQ(100, command.rollout);
  ASSERT_EQ(1, publish_parse_command(words("verify area --unsigned"), &command, &error)) << error;
  EXPECT_TRUE(command.unsigned_ok);
  ASSERT_EQ(1, publish_parse_command(words("pull area t_2 --key k.pem"), &command, &error)) << error;
  EXPECT_EQ(publish_command_pull, command.kind);
  EXPECT_EQ(words("area t_2"), command.arguments);
  ASSERT_EQ(1, publish_parse_command(words("unpull area t_2 --key k.pem --expires-in 9"), &command, &error));
  EXPECT_EQ(publish_command_unpull, command.kind);
  EXPECT_EQ(9, command.expires_in_days);

  // The options for unattended runs and for the area's lock.
  ASSERT_EQ(1, publish_parse_command(words("add area b --new --dry-run --wait 5 --passphrase-fd 0"), &command, &error))
      << error;
  EXPECT_TRUE(command.new_area && command.dry_run);
  EXPECT_EQ(5, command.wait_seconds);
  // Descriptor 0 is standard input and so a real choice; that is why "not given" is -1, as the
  // next parse expects, and not 0.
  EXPECT_EQ(0, command.passphrase_fd);
  ASSERT_EQ(1, publish_parse_command(words("sign area --key k --refresh --passphrase-file p"), &command, &error))
      << error;
  EXPECT_TRUE(command.refresh);
  EXPECT_EQ("p", command.passphrase_file);
  EXPECT_EQ(-1, command.passphrase_fd);
  EXPECT_EQ(120, command.wait_seconds) << "default wait for the lock";
  ASSERT_EQ(1, publish_parse_command(words("pull area t_2 --key k --force --dry-run"), &command, &error)) << error;
  EXPECT_TRUE(command.force && command.dry_run);
  ASSERT_EQ(1, publish_parse_command(words("status area"), &command, &error)) << error;
  EXPECT_EQ(publish_command_status, command.kind);
  ASSERT_EQ(1, publish_parse_command(words("--version"), &command, &error)) << error;
  EXPECT_TRUE(command.version);
  // The six commands that change an area are also the ones that take --dry-run. The other three
  // are checked below without it, and the refused table has a line for each of them with it.
  for (const char *line : {"add a f", "sign a --key k", "prune a --keep 1", "rollout a t 5 --key k",
                           "pull a t --key k", "unpull a t --key k"}) {
    ASSERT_EQ(1, publish_parse_command(words(std::string(line) + " --dry-run"), &command, &error)) << line << error;
    EXPECT_TRUE(publish_command_changes_area(command.kind)) << line;
  }
  for (const char *line : {"keygen --key k --pub p", "verify a", "status a"}) {
    ASSERT_EQ(1, publish_parse_command(words(line), &command, &error)) << line << error;
    EXPECT_FALSE(publish_command_changes_area(command.kind)) << line;
  }

  ASSERT_EQ(1, publish_parse_command(words("--help"), &command, &error));
  EXPECT_TRUE(command.help);
  EXPECT_EQ(publish_command_none, command.kind);
  // Accepted although both the area and --keep are missing: a request for help goes before the
  // checks for completeness, and the kind is kept so that the help of that command can be chosen.
  ASSERT_EQ(1, publish_parse_command(words("prune --help"), &command, &error));
  EXPECT_TRUE(command.help);
  EXPECT_EQ(publish_command_prune, command.kind);
}

// Each reason is a piece of the expected message, so a message may say more around it. The rows
// also fix how a word is read: "-5" as a plain argument of rollout is taken for an unknown option,
// while "-3" after --expires-in is taken as its value and fails the range. Values just outside a
// range, such as 0 and 3651 days, mark its ends.
TEST(publish_command_line, refused_forms_say_why) {
  struct {
    const char *line;
    const char *reason;
  } cases[] = {
      {"", "no command"},
      {"publish area", "unknown command"},
      {"add area", "wrong number of arguments"},
      {"sign", "wrong number of arguments"},
      {"sign a b --key k", "wrong number of arguments"},
      {"sign area", "sign needs --key"},
      {"sign area --key", "--key needs a value"},
      {"sign area --key k --beta", "not an option of sign"},
      {"add area f --expires-in 0", "--expires-in takes"},
      {"add area f --expires-in 3651", "--expires-in takes"},
      {"add area f --expires-in -3", "--expires-in takes"},
      {"add area f --expires-in 7d", "--expires-in takes"},
      {"prune area", "prune needs --keep"},
      {"prune area --keep 0", "--keep takes"},
      {"keygen --key k.pem", "keygen needs --key and --pub"},
      {"verify area --pub k.pub --key-text RWQ", "not both"},
      {"verify area --pub k.pub --unsigned", "verify takes a key or --unsigned, not both"},
      {"add area f --key k --unsigned", "add takes --key or --unsigned, not both"},
      {"add area f --rollout 50", "--rollout needs --key"},
      {"add area f --key k --rollout 101", "--rollout takes a whole percent from 0 to 100"},
      {"add area f --key k --rollout 5.5", "--rollout takes"},
      {"add area f --force", "not an option of add"},
      {"sign area --rotate", "sign needs --key"},
      {"prune area --keep 1 --rotate", "--rotate needs --key"},
      {"rollout area t_2 --key k", "wrong number of arguments"},
      {"rollout area t_2 50", "need --key"},
      {"rollout area t_2 101 --key k", "rollout takes a whole percent from 0 to 100"},
      {"rollout area t_2 half --key k", "rollout takes a whole percent"},
      {"rollout area t_2 -5 --key k", "'-5' is not an option of rollout"},
      {"pull area --key k", "wrong number of arguments"},
      {"pull area t_1 t_2 --key k", "wrong number of arguments"},
      {"pull area t_1", "need --key"},
      {"unpull area t_1 --key k --force", "not an option of unpull"},
      {"unpull area t_1", "need --key"},
      {"sign area --key k --unsigned", "not an option of sign"},
      {"status", "wrong number of arguments"},
      {"status area --key k", "not an option of status"},
      {"status area --dry-run", "not an option of status"},
      {"verify area --dry-run", "not an option of verify"},
      {"keygen --key k --pub p --dry-run", "not an option of keygen"},
      {"add area f --new --dry-run --wait -1", "--wait takes"},
      {"add area f --wait 86401", "--wait takes"},
      {"prune area --keep 1 --passphrase-fd x", "--passphrase-fd takes"},
      {"sign area --key k --passphrase-file f --passphrase-fd 3", "--passphrase-file or --passphrase-fd, not both"},
      {"sign area --key k --refresh --rotate", "sign --refresh keeps the area's key"},
      {"rollout area t_1 5 --key k --refresh", "not an option of rollout"},
      {"add area f --version", "not an option of add"},
  };
  for (const auto &c : cases) {
    // Both are new for each row, so a message left by an earlier row cannot satisfy a later one.
    publish_command command;
    std::string error;
    EXPECT_EQ(0, publish_parse_command(words(c.line), &command, &error)) << c.line;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.line << ": " << error;
    // A line break at the end of the message counts too, so the caller has to add its own.
    EXPECT_EQ(std::string::npos, error.find('\n')) << "one line";
  }
}

TEST(publish_command_line, every_command_has_its_own_help) {
  // This list is kept by hand: a new command is not covered until its kind is added here.
  const publish_command_kind kinds[] = {publish_command_keygen, publish_command_add,    publish_command_sign,
                                        publish_command_verify, publish_command_prune,  publish_command_rollout,
                                        publish_command_pull,   publish_command_unpull, publish_command_status};
  // The kind none gives the help of the whole tool. Comparing each command's text with it shows
  // that no command falls back to the general one.
  std::string tool = publish_help_text(publish_command_none);
  for (publish_command_kind kind : kinds) {
    std::string text = publish_help_text(kind);
    EXPECT_NE(tool, text);
    // Position 0 means the text starts with the usage line, not merely that it contains one.
    EXPECT_EQ(0u, text.find("Usage: ostrand-publish ")) << text;
  }
}

}  // namespace
