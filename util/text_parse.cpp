#include "util/text_parse.h"

#include <cstdlib>
#include <cstring>

#include "util/report_sink.h"
#include "util/buffer.h"

namespace {

// Positions compared at most by word comparison; longer words never match.
const int word_compare_limit = 400;

bool ends_word(char c) { return c == 0 || is_blank(c); }
unsigned char fold(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// First words equal after folding, a blank counting as the end.
bool words_equal(const char *a, const char *b) {
  for (int i = 0; i < word_compare_limit; i++) {
    const bool end_a = ends_word(a[i]);
    const bool end_b = ends_word(b[i]);
    if (end_a || end_b) return end_a && end_b;
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return false;
}

// Steps to the next word of a list: skip blanks, the word, blanks.
// Null when no word follows.
const char *step_word(const char *p) {
  while (is_blank(*p)) p++;
  while (!ends_word(*p)) p++;
  while (is_blank(*p)) p++;
  return *p ? p : nullptr;
}

// A text of one word is returned from its start, leading blanks included.
const char *last_word(const char *text) {
  const char *last = text;
  for (const char *p = step_word(text); p; p = step_word(p)) last = p;
  return last;
}

void append_word(Buffer *out, const char *word) {
  for (; !ends_word(*word); word++) out->append_char(*word);
}

// The abbreviation's first word against the start of `word`, after folding:
// the position where the abbreviation ends, or 0 on a mismatch.
int abbrev_end(const char *abbreviation, const char *word) {
  if (!abbreviation[0] || fold(abbreviation[0]) != fold(word[0])) return 0;
  int i = 1;
  while (!ends_word(abbreviation[i])) {
    // A word that ends first differs here, as its blank or terminator cannot equal a word
    // character, so the scan does not run past it.
    if (fold(abbreviation[i]) != fold(word[i])) return 0;
    i++;
  }
  return i;
}

// Does one word of the text match the option under the given flags?
bool check_string_option(const char *word, const char *option, int flags) {
  // A doubled dash is accepted too: for the option "-force" the word "--force" matches from its
  // second character.
  if (option[0] == '-' && !ends_word(word[0]) && words_equal(word + 1, option)) return true;
  if (flags & 8) {
    if (option[0] == '-') {
      // "-f" or "-fo" stands for "-force" here. A lone '-' matches just the option "-", since it
      // would otherwise shorten every dashed option.
      if (word[0] != '-') return false;
      if (ends_word(word[1])) return ends_word(option[1]);
      for (int i = 1; !ends_word(word[i]); i++)
        if (fold(word[i]) != fold(option[i])) return false;
      return true;
    }
    return abbrev_end(word, option) > 0;
  }
  return words_equal(word, option);
}

}  // namespace

// Looks at the start alone: "12abc" counts and gives 12, " 12" does not. `value` is left untouched
// when the result is 0.
int is_int(const char *text, int *value) {
  if (!text) return 0;
  const bool digit0 = text[0] >= '0' && text[0] <= '9';
  const bool negative = text[0] == '-' && text[1] >= '0' && text[1] <= '9';
  if (!(text[0] == '+' || digit0 || negative)) return 0;
  if (value) *value = atoi(text);
  return 1;
}

const char *next_arg(const char *text) {
  if (!text) {
    library_code_notify("Error in next_arg(), NULL pointer passed in.", report_note, report_from_general);
    return nullptr;
  }
  return step_word(text);
}

const char *next_arg_eol(const char *text) {
  if (!text) {
    library_code_notify("Error in next_arg_eol(), NULL pointer passed in.", report_note, report_from_general);
    return nullptr;
  }
  const char *p = text;
  while (*p == ' ') p++;
  while (*p && *p != ' ' && *p != '\n') p++;
  while (*p == ' ') p++;
  return (*p && *p != '\n') ? p : nullptr;
}

const char *last_arg(const char *text) {
  if (!text) {
    library_code_notify("Error in last_arg(), NULL pointer passed in.", report_note, report_from_general);
    return nullptr;
  }
  return last_word(text);
}

int wordcmp(const char *a, const char *b) { return a && b && words_equal(a, b); }

// Returns the matched length, so "nor" against "North gate" gives 3.
int is_abbrev(const char *abbreviation, const char *text) {
  if (!abbreviation || !text) return 0;
  const int n = abbrev_end(abbreviation, text);
  return n < word_compare_limit ? n : 0;
}

int is_abbrev(const char *abbreviation, const char *word, int minimum_length) {
  if (!abbreviation || !word) return 0;
  const int n = abbrev_end(abbreviation, word);
  if (n == 0) return 0;
  // "no" for "north" with a minimum of 3 fails, yet "no" for the word "no" passes, since a
  // complete word needs no minimum.
  if (n >= minimum_length || minimum_length <= 0 || ends_word(word[n])) return n;
  return 0;
}

// The argument needs as many dashes as the name, or one when the name has none: "-he" fits "help",
// and "--he" fits "--help" but not "help".
int switch_abbrev(const char *argument, const char *switch_name) {
  if (!argument || !switch_name) return 0;
  int dashes = 0;
  while (switch_name[dashes] == '-') dashes++;
  const int wanted = dashes > 0 ? dashes : 1;
  int given = 0;
  while (argument[given] == '-') given++;
  if (given != wanted) return 0;
  const char *a = argument + given;
  const char *s = switch_name + dashes;
  if (a[0] == 0 || a[0] == ' ' || a[0] != s[0]) return 0;
  // An argument longer than the name fails at the name's terminator, so neither index runs past
  // it.
  for (int i = 1; a[i] && a[i] != ' '; i++)
    if (a[i] != s[i]) return 0;
  return 1;
}

int insult_abbrev(const char *word_list, const char *abbreviation) {
  if (!word_list || !abbreviation) return 0;
  for (const char *p = word_list; p && *p; p = step_word(p))
    if (is_abbrev(abbreviation, p)) return 1;
  return 0;
}

// The order is free, and one list word may serve several abbreviations: "sw lo" fits "long sword".
// Nothing asked for is a match, even against a null list.
int allword_abbrev(const char *word_list, const char *abbreviations) {
  if (!abbreviations || !*abbreviations) return 1;
  if (!word_list) return 0;
  for (const char *p = abbreviations; p && *p; p = step_word(p))
    if (!insult_abbrev(word_list, p)) return 0;
  return 1;
}

int multiword_is_abbrev(const char *abbreviation, const char *word_list, int minimum_length) {
  if (!abbreviation || !word_list) return 0;
  for (const char *p = word_list; p && *p; p = step_word(p))
    if (is_abbrev(abbreviation, p, minimum_length)) return 1;
  return 0;
}

// A null list gives 0, which add_remove_keyword_line relies on when no list exists yet.
int multiword_wordcmp(const char *word, const char *word_list) {
  if (!word || !word_list) return 0;
  for (const char *p = word_list; p && *p; p = step_word(p))
    if (words_equal(word, p)) return 1;
  return 0;
}

int multiword_insultcmp(const char *word, const char *word_list) { return multiword_wordcmp(word, word_list); }

int insultcmp(const char *word_list, const char *word) { return multiword_wordcmp(word, word_list); }

// An empty requirement is met but a null one is not, unlike in allword_abbrev.
int allword_required_insultcmp(const char *word_list, const char *required_words) {
  if (!word_list || !required_words) return 0;
  for (const char *p = required_words; p && *p; p = step_word(p))
    if (!multiword_wordcmp(p, word_list)) return 0;
  return 1;
}

// Tries the first word, then the last, then those between, and stops at the first match, so one
// call removes one occurrence.
int extract_string_option(const char *text, Buffer *output, const char *option, int flags) {
  if (!output) return 0;
  output->reset();
  if (!text || !option) return 0;

  if ((flags & (1 | 4)) && check_string_option(text, option, flags)) {
    const char *rest = text;
    while (!ends_word(*rest)) rest++;
    while (is_blank(*rest)) rest++;
    output->append(rest);
    return 1;
  }

  // With flag 4 the last word is tried before the middle ones: "a -x b -x" loses its final -x and
  // becomes "a -x b".
  if (flags & (2 | 4)) {
    const char *last = last_word(text);
    if (check_string_option(last, option, flags)) {
      // Everything before the run of spaces and tabs that leads to the last word.
      long keep = last - text;
      while (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t')) keep--;
      for (long i = 0; i < keep; i++) output->append_char(text[i]);
      return 1;
    }
  }

  if (flags & 4) {
    // Words before the match are rejoined with single spaces and the rest is copied unchanged:
    // taking -x out of "a  b -x c  d" gives "a b c  d".
    append_word(output, text);
    for (const char *p = step_word(text); p; p = step_word(p)) {
      if (check_string_option(p, option, flags)) {
        const char *rest = p;
        while (!ends_word(*rest)) rest++;
        while (is_blank(*rest)) rest++;
        if (*rest) {
          output->append_char(' ');
          output->append(rest);
        }
        return 1;
      }
      output->append_char(' ');
      append_word(output, p);
    }
  }
  // Flag 4 leaves the words joined by single spaces; otherwise the output is empty.
  if (!(flags & 4)) output->reset();
  return 0;
}

// Returns the given text when the option is absent, the Buffer's text when something remains, and
// null when nothing does. The Buffer's text is good only while `output` is left unchanged.
const char *extract_string_flag(const char *text, Buffer *output, const char *option, int *found) {
  if (found) *found = 0;
  if (!text || !*text) return nullptr;
  if (!extract_string_option(text, output, option, 4 | 8)) return text;
  if (found) *found = 1;
  return output->length() > 0 ? output->text() : nullptr;
}

// "look -f north" gives "look north", as extract_string_flag allows abbreviations.
const char *extract_force_flag(const char *text, Buffer *output, int *found) {
  return extract_string_flag(text, output, "-force", found);
}

void remove_string_chaff(const char *text, Buffer *output, const char *chaff) {
  if (!output) return;
  output->append(text);
  if (!chaff) return;
  // extract_string_option empties its output before it reads the text, so the shortened text goes
  // through a second Buffer and is copied back.
  Buffer rest;
  for (const char *word = chaff; word && *word; word = step_word(word)) {
    // Each removal shortens the text; stopping when it does not keeps an
    // empty chaff word from matching the empty text forever.
    while (extract_string_option(output->text(), &rest, word, 4) && rest.length() < output->length())
      *output = rest;
  }
}

// A text that ends before the first '*' counts as a match: "nor" fits "north", while "north" does
// not fit "nor".
int string_match(const char *text, const char *pattern) {
  if (!text || !pattern) return 0;
  const char *t = text;
  const char *p = pattern;
  while (*p != '*') {
    if (*p != *t) return *t == 0;
    if (*p == 0) return 1;
    p++;
    t++;
  }
  for (;;) {
    while (*p == '*') p++;
    if (*p == 0) return 1;
    // Each piece between stars is taken at its earliest place, which leaves the most text for
    // later pieces. For "aXbYc" and "a*b*c", "b" is found in "XbYc", "Yc" is left, and the final
    // "c" must sit at its end.
    const char *star = strchr(p, '*');
    const size_t segment = star ? static_cast<size_t>(star - p) : strlen(p);
    const size_t remaining = strlen(t);
    // The length test keeps the last piece from overlapping text already used by earlier ones.
    if (!star) return remaining >= segment && memcmp(t + remaining - segment, p, segment) == 0;
    const char *at = nullptr;
    for (size_t i = 0; i + segment <= remaining; i++) {
      if (memcmp(t + i, p, segment) == 0) {
        at = t + i;
        break;
      }
    }
    if (!at) return 0;
    t = at + segment;
    p = star;
  }
}

const char *add_remove_keyword_line(const char *keyword, char **list) {
  if (!list || !keyword) {
    library_code_notify("Error in add_remove_keyword_line(), null dest?", report_error, report_from_general);
    return nullptr;
  }
  if (words_equal(keyword, "null")) {
    if (!*list) return "List is already empty.";
    zarn_string_free(list);
    return "List deleted.";
  }
  Buffer b;
  if (multiword_wordcmp(keyword, *list)) {
    for (const char *p = *list; p && *p; p = step_word(p)) {
      if (words_equal(p, keyword) || ends_word(*p)) continue;
      if (b.length() > 0) b.append_char(' ');
      append_word(&b, p);
    }
    zarn_string_free(list);
    if (b.length() > 0) *list = zarn_string_dup(b.text());
    return "Keyword removed.";
  }
  append_word(&b, keyword);
  if (*list) {
    b.append_char(' ');
    b.append(*list);
  }
  zarn_string_free(list);
  *list = zarn_string_dup(b.text());
  return "Keyword added.";
}
