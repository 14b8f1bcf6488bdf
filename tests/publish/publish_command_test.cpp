#include "publish/publish_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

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
  EXPECT_EQ(words("area b2 b1"), command.arguments);
  EXPECT_TRUE(command.beta);
  EXPECT_EQ("k.pem", command.key);
  EXPECT_EQ(7, command.expires_in_days);

  ASSERT_EQ(1, publish_parse_command(words("sign area --key k.pem"), &command, &error)) << error;
  EXPECT_EQ(30, command.expires_in_days) << "default validity";

  ASSERT_EQ(1, publish_parse_command(words("prune area --keep 3"), &command, &error)) << error;
  EXPECT_EQ(3, command.keep);

  ASSERT_EQ(1, publish_parse_command(words("keygen --key k.pem --pub k.pub --no-passphrase"), &command, &error));
  EXPECT_TRUE(command.no_passphrase);

  // After "--" a file may start with '-'.
  ASSERT_EQ(1, publish_parse_command(words("add area -- -odd"), &command, &error)) << error;
  EXPECT_EQ(words("area -odd"), command.arguments);

  ASSERT_EQ(1, publish_parse_command(words("verify 127.0.0.1:8080 --key-text RWQ"), &command, &error));
  EXPECT_EQ("RWQ", command.key_text);

  ASSERT_EQ(1, publish_parse_command(words("rollout area t_2 25 --key k.pem --force --rotate"), &command, &error))
      << error;
  EXPECT_EQ(publish_command_rollout, command.kind);
  EXPECT_EQ(words("area t_2"), command.arguments);
  EXPECT_EQ(25, command.rollout);
  EXPECT_TRUE(command.force && command.rotate);

  ASSERT_EQ(1, publish_parse_command(words("add area b --key k.pem --rollout 0"), &command, &error)) << error;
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

  ASSERT_EQ(1, publish_parse_command(words("--help"), &command, &error));
  EXPECT_TRUE(command.help);
  EXPECT_EQ(publish_command_none, command.kind);
  ASSERT_EQ(1, publish_parse_command(words("prune --help"), &command, &error));
  EXPECT_TRUE(command.help);
  EXPECT_EQ(publish_command_prune, command.kind);
}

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
      {"pull area t_1 --key k --force", "not an option of pull"},
      {"unpull area t_1", "need --key"},
      {"sign area --key k --unsigned", "not an option of sign"},
  };
  for (const auto &c : cases) {
    publish_command command;
    std::string error;
    EXPECT_EQ(0, publish_parse_command(words(c.line), &command, &error)) << c.line;
    EXPECT_NE(std::string::npos, error.find(c.reason)) << c.line << ": " << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << "one line";
  }
}

TEST(publish_command_line, every_command_has_its_own_help) {
  const publish_command_kind kinds[] = {publish_command_keygen, publish_command_add,    publish_command_sign,
                                        publish_command_verify, publish_command_prune,  publish_command_rollout,
                                        publish_command_pull,   publish_command_unpull};
  std::string tool = publish_help_text(publish_command_none);
  for (publish_command_kind kind : kinds) {
    std::string text = publish_help_text(kind);
    EXPECT_NE(tool, text);
    EXPECT_EQ(0u, text.find("Usage: ostrand-publish ")) << text;
  }
}

}  // namespace
