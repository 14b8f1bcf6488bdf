#include "util/text_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/report_capture.h"
#include "util/buffer.h"

namespace {

std::string or_null(const char *p) { return p ? std::string(p) : std::string("<null>"); }

}  // namespace

TEST(text_parse, IsIntAcceptsSignsAndDigitsOnlyAtTheStart) {
  struct Case {
    const char *text;
    int result;
    int value;
  } cases[] = {
      {"-5", 1, -5}, {"+", 1, 0},  {"007", 1, 7}, {"12ab", 1, 12}, {"+42", 1, 42},
      {"-x", 0, 99}, {" 5", 0, 99}, {"", 0, 99},  {"x1", 0, 99},   {"-", 0, 99},
  };
  for (const Case &c : cases) {
    int value = 99;
    EXPECT_EQ(is_int(c.text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(is_int(c.text, nullptr), c.result) << c.text;
  }
  EXPECT_EQ(is_int(nullptr, nullptr), 0);
}

TEST(text_parse, NextArgAndLastArgWalkWords) {
  const char *text = "  one  two three";
  EXPECT_STREQ(next_arg(text), "two three");
  EXPECT_EQ(next_arg("one"), nullptr);
  EXPECT_EQ(next_arg("one   "), nullptr);
  EXPECT_STREQ(next_arg("a\t\nb"), "b");
  EXPECT_STREQ(next_arg("a\rb c"), "c");  // a carriage return is part of a word

  const char *abc = "a b c";
  EXPECT_EQ(last_arg(abc), abc + 4);
  const char *lead = "  a";
  EXPECT_EQ(last_arg(lead), lead);
  const char *empty = "";
  EXPECT_EQ(last_arg(empty), empty);
  EXPECT_STREQ(last_arg("a b  "), "b  ");
}

TEST(text_parse, NextArgEolSplitsOnSpacesOnlyAndStopsAtNewline) {
  EXPECT_STREQ(next_arg_eol("a\tb c"), "c");
  EXPECT_STREQ(next_arg_eol("a   b"), "b");
  EXPECT_EQ(next_arg_eol("a\nb"), nullptr);
  EXPECT_EQ(next_arg_eol("a  \nb"), nullptr);
  EXPECT_EQ(next_arg_eol("a"), nullptr);
}

TEST(text_parse, NullTextsAreReportedAtDebugLevel) {
  report_capture cap(3);
  EXPECT_EQ(next_arg(nullptr), nullptr);
  EXPECT_EQ(next_arg_eol(nullptr), nullptr);
  EXPECT_EQ(last_arg(nullptr), nullptr);
  EXPECT_TRUE(cap.has_line("Error in next_arg(), NULL pointer passed in."));
  EXPECT_TRUE(cap.has_line("Error in next_arg_eol(), NULL pointer passed in."));
  EXPECT_TRUE(cap.has_line("Error in last_arg(), NULL pointer passed in."));
}

TEST(text_parse, NullTextReportsAreInformationalOnly) {
  report_capture cap(2);
  EXPECT_EQ(next_arg(nullptr), nullptr);
  EXPECT_EQ(cap.text(), "");
}

TEST(text_parse, WordcmpFoldsLettersAndEndsAtBlanks) {
  struct Case {
    const char *a;
    const char *b;
    int result;
  } cases[] = {
      {"Hello world", "hello", 1},
      {"hello", "help", 0},
      {"hello", "hello\tthere", 1},
      {"abc", "abcd", 0},
      {"", "", 1},
      {"", " x", 1},
      {"\xc4x", "\xe4x", 0},  // only A-Z fold
      {"ABC[", "abc{", 0},
      {"a", nullptr, 0},
      {nullptr, "a", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(wordcmp(c.a, c.b), c.result) << or_null(c.a) << " / " << or_null(c.b);
}

TEST(text_parse, WordsOf400CharactersNeverCompareEqual) {
  const std::string w399(399, 'q');
  const std::string w400(400, 'q');
  EXPECT_EQ(wordcmp(w399.c_str(), w399.c_str()), 1);
  EXPECT_EQ(wordcmp(w400.c_str(), w400.c_str()), 0);
  EXPECT_EQ(multiword_wordcmp(w400.c_str(), ("a " + w400).c_str()), 0);
  EXPECT_EQ(is_abbrev(w399.c_str(), w399.c_str()), 399);
  EXPECT_EQ(is_abbrev(w400.c_str(), w400.c_str()), 0);
}

TEST(text_parse, IsAbbrevTwoArguments) {
  struct Case {
    const char *abbreviation;
    const char *text;
    int result;
  } cases[] = {
      {"ex", "exit", 2},     {"exx", "exit", 0},  {"EX", "exit", 2},     {"exit", "exit", 4},
      {"exit", "ex", 0},     {"", "exit", 0},     {"ex now", "exit", 2}, {"ex", "ex-files", 2},
      {"e", "Exit now", 1},  {" e", " e", 2},     {"x", "", 0},          {nullptr, "x", 0},
      {"x", nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_abbrev(c.abbreviation, c.text), c.result) << or_null(c.abbreviation) << " / " << or_null(c.text);
}

TEST(text_parse, IsAbbrevWithMinimumLength) {
  struct Case {
    const char *abbreviation;
    const char *word;
    int minimum;
    int result;
  } cases[] = {
      {"ex", "exit", 3, 0},  {"ex", "ex", 3, 2},   {"exi", "exit", 3, 3}, {"ex", "exit", 0, 2},
      {"ex", "exit", -1, 2}, {"ex", "ex rest", 3, 2}, {"exx", "exit", 1, 0}, {"", "exit", 0, 0},
      {"EXIT", "exit", 9, 4}, {"exits", "exit", 1, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_abbrev(c.abbreviation, c.word, c.minimum), c.result)
        << c.abbreviation << " / " << c.word << " / " << c.minimum;
}

TEST(text_parse, SwitchAbbrevComparesDashesAndLetterCase) {
  struct Case {
    const char *argument;
    const char *switch_name;
    int result;
  } cases[] = {
      {"-f", "force", 1},       {"-force", "-force", 1}, {"--f", "force", 0},   {"-fx", "force", 0},
      {"-force", "force", 1},   {"-F", "force", 0},      {"--fo", "--force", 1}, {"-fo", "--force", 0},
      {"---fo", "--force", 0},  {"-", "force", 0},       {"--", "force", 0},    {"f", "force", 0},
      {"-f rest", "force", 1},  {"-forced", "force", 0}, {nullptr, "force", 0}, {"-f", nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(switch_abbrev(c.argument, c.switch_name), c.result)
        << or_null(c.argument) << " / " << or_null(c.switch_name);
}

TEST(text_parse, WordListTests) {
  // word list functions: (name, call, expected)
  EXPECT_EQ(insult_abbrev("north south", "so"), 1);
  EXPECT_EQ(insult_abbrev("north south", "SOUTH"), 1);
  EXPECT_EQ(insult_abbrev("north south", "east"), 0);
  EXPECT_EQ(insult_abbrev("north south", "southeast"), 0);
  EXPECT_EQ(insult_abbrev(nullptr, "so"), 0);

  EXPECT_EQ(allword_abbrev("north south east", "so no"), 1);
  EXPECT_EQ(allword_abbrev("north south east", "so we"), 0);
  EXPECT_EQ(allword_abbrev("north south", ""), 1);
  EXPECT_EQ(allword_abbrev("north south", nullptr), 1);

  EXPECT_EQ(multiword_is_abbrev("so", "north south", 0), 1);
  EXPECT_EQ(multiword_is_abbrev("so", "north south", 3), 0);
  EXPECT_EQ(multiword_is_abbrev("so", "north so", 3), 1);
  EXPECT_EQ(multiword_is_abbrev("so", nullptr, 0), 0);

  EXPECT_EQ(multiword_wordcmp("POST", "PUT POST"), 1);
  EXPECT_EQ(multiword_wordcmp("get", "PUT POST"), 0);
  EXPECT_EQ(multiword_wordcmp("PO", "PUT POST"), 0);
  EXPECT_EQ(multiword_wordcmp("post data", "put\tpost"), 1);
  EXPECT_EQ(multiword_insultcmp("post", "PUT POST"), 1);
  EXPECT_EQ(multiword_insultcmp("patch", "PUT POST"), 0);
  EXPECT_EQ(insultcmp("PUT POST", "put"), 1);
  EXPECT_EQ(insultcmp("PUT POST", "pu"), 0);
  EXPECT_EQ(insultcmp(nullptr, "put"), 0);

  EXPECT_EQ(allword_required_insultcmp("red green blue", "blue red"), 1);
  EXPECT_EQ(allword_required_insultcmp("red green blue", "blue pink"), 0);
  EXPECT_EQ(allword_required_insultcmp("red green blue", nullptr), 0);
}

TEST(text_parse, ListsStartingWithBlanksPassOverTheirFirstWord) {
  EXPECT_EQ(multiword_wordcmp("one", "  one two"), 0);
  EXPECT_EQ(multiword_wordcmp("two", "  one two"), 1);
}

TEST(text_parse, ExtractForceFlag) {
  struct Case {
    const char *text;
    const char *result;  // null for a null result
    int found;
  } cases[] = {
      {"-f build", "build", 1},   {"build -force", "build", 1}, {"a -FORCE b c", "a b c", 1},
      {"build", "build", 0},      {"-force", nullptr, 1},       {"--force x", "x", 1},
      {"build\t -fo", "build", 1}, {"a -fx b", "a -fx b", 0},   {"", nullptr, 0},
      {"- x", "- x", 0},
  };
  for (const Case &c : cases) {
    Buffer out;
    int found = 7;
    const char *r = extract_force_flag(c.text, &out, &found);
    EXPECT_EQ(or_null(r), or_null(c.result)) << c.text;
    EXPECT_EQ(found, c.found) << c.text;
  }
  int found = 7;
  Buffer out;
  EXPECT_EQ(extract_force_flag(nullptr, &out, &found), nullptr);
  EXPECT_EQ(found, 0);
  const char *text = "build";
  EXPECT_EQ(extract_force_flag(text, &out, nullptr), text);  // unchanged text, same pointer
}

TEST(text_parse, ExtractStringOptionPositions) {
  struct Case {
    const char *text;
    const char *option;
    int flags;
    int result;
    const char *output;
  } cases[] = {
      {"a  b   c", "-z", 4, 0, "a b c"},
      {"-v  b c", "-v", 1, 1, "b c"},
      {"-v", "-v", 1, 1, ""},
      {"b c -v", "-v", 1, 0, ""},
      {"b c  \t-v", "-v", 2, 1, "b c"},
      {"-v", "-v", 2, 1, ""},
      {"-v b", "-v", 2, 0, ""},
      {"a -v  b\tc", "-v", 4, 1, "a b\tc"},
      {"a b", "b", 4, 1, "a"},
      {"a --v b", "-v", 4, 1, "a b"},   // one extra leading dash is accepted
      {"a -V b", "-v", 4, 1, "a b"},
      {"a -ve b", "-verbose", 4, 0, "a -ve b"},
      {"a -ve b", "-verbose", 12, 1, "a b"},
      {"a verb b", "verbose", 12, 1, "a b"},
      {"a verx b", "verbose", 12, 0, "a verx b"},
      {"a - b", "-", 12, 1, "a b"},
      {"a - b", "-force", 12, 0, "a - b"},
      {"x y", "", 4, 0, "x y"},
  };
  for (const Case &c : cases) {
    Buffer out;
    out.append("stale");
    EXPECT_EQ(extract_string_option(c.text, &out, c.option, c.flags), c.result)
        << c.text << " / " << c.option << " / " << c.flags;
    EXPECT_STREQ(out.text(), c.output) << c.text << " / " << c.option << " / " << c.flags;
  }
  Buffer out;
  out.append("stale");
  EXPECT_EQ(extract_string_option(nullptr, &out, "-v", 4), 0);
  EXPECT_STREQ(out.text(), "");
  EXPECT_EQ(extract_string_option("a -v", &out, nullptr, 4), 0);
}

TEST(text_parse, RemoveStringChaffRemovesEveryOccurrence) {
  Buffer out;
  out.append(">");
  remove_string_chaff("the cat and the dog and a bird", &out, "the and");
  // The output is not emptied first: the chaff is looked for in the whole text.
  EXPECT_STREQ(out.text(), ">the cat dog a bird");

  Buffer clean;
  remove_string_chaff("the cat and the dog", &clean, "the and");
  EXPECT_STREQ(clean.text(), "cat dog");

  Buffer none;
  remove_string_chaff("keep  all", &none, nullptr);
  EXPECT_STREQ(none.text(), "keep  all");

  Buffer null_text;
  remove_string_chaff(nullptr, &null_text, "x");
  EXPECT_STREQ(null_text.text(), "(null)");

  Buffer only;
  remove_string_chaff("and and and", &only, "AND");
  EXPECT_STREQ(only.text(), "");
}

TEST(text_parse, RemoveStringChaffStopsOnChaffThatStartsWithABlank) {
  // An empty first chaff word matches the empty text; the removal must still end.
  Buffer out;
  remove_string_chaff("   ", &out, " x");
  EXPECT_STREQ(out.text(), "");
}

TEST(text_parse, StringMatchPatterns) {
  struct Case {
    const char *text;
    const char *pattern;
    int result;
  } cases[] = {
      {"abc", "a*c", 1},         {"abc", "*", 1},          {"ab", "abc", 1},          {"abcd", "a*c", 0},
      {"xbc", "a*", 0},          {"abc", "abc", 1},        {"abcd", "abc", 0},        {"", "", 1},
      {"", "*", 1},              {"abc", "ABC", 0},        {"abcbc", "a*bc", 1},      {"abcbd", "a*bc", 0},
      {"a.b.c", "a*.*c", 1},     {"a.bc", "a*.*.c", 0},    {"abc", "a**c", 1},        {"file.txt", "*.txt", 1},
      {"file.txt.gz", "*.txt", 0}, {"ac", "a*b*c", 0},     {"axbyc", "a*b*c", 1},     {"abc", "*abc", 1},
      {"bc", "*abc", 0},         {nullptr, "*", 0},        {"a", nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(string_match(c.text, c.pattern), c.result) << or_null(c.text) << " / " << or_null(c.pattern);
}

TEST(text_parse, KeywordLineAddsRemovesAndClears) {
  char *list = nullptr;
  EXPECT_STREQ(add_remove_keyword_line("red", &list), "Keyword added.");
  EXPECT_STREQ(list, "red");
  EXPECT_STREQ(add_remove_keyword_line("blue sky", &list), "Keyword added.");
  EXPECT_STREQ(list, "blue red");
  EXPECT_STREQ(add_remove_keyword_line("RED", &list), "Keyword removed.");
  EXPECT_STREQ(list, "blue");
  EXPECT_STREQ(add_remove_keyword_line("blue", &list), "Keyword removed.");
  EXPECT_EQ(list, nullptr);
  EXPECT_STREQ(add_remove_keyword_line("red", &list), "Keyword added.");
  EXPECT_STREQ(add_remove_keyword_line("null", &list), "List deleted.");
  EXPECT_EQ(list, nullptr);
  EXPECT_STREQ(add_remove_keyword_line("NULL", &list), "List is already empty.");
  EXPECT_EQ(list, nullptr);
}

TEST(text_parse, KeywordLineDropsEveryEqualWord) {
  char *list = strdup("a  b\tA c a");
  EXPECT_STREQ(add_remove_keyword_line("a", &list), "Keyword removed.");
  EXPECT_STREQ(list, "b c");
  free(list);
}

TEST(text_parse, KeywordLineNullArgumentsAreReported) {
  report_capture cap(1);
  char *list = nullptr;
  EXPECT_EQ(add_remove_keyword_line(nullptr, &list), nullptr);
  EXPECT_EQ(add_remove_keyword_line("x", nullptr), nullptr);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(cap.text(),
            "Error in add_remove_keyword_line(), null dest?\n"
            "Error in add_remove_keyword_line(), null dest?\n");
}
