// Allocation-free parsing of command-like text: integers, words, abbreviations,
// word lists, options and '*' patterns. A blank is tab, newline or space;
// comparisons fold 'A'-'Z' only. Results that are texts go into the caller's
// Buffer; add_remove_keyword_line alone replaces a caller-owned heap string.
#pragma once

class Buffer;

// A blank: space, tab or newline (a CR is not one).
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int is_int(const char *text, int *value);
const char *next_arg(const char *text);
const char *next_arg_eol(const char *text);
const char *last_arg(const char *text);
int wordcmp(const char *a, const char *b);

int is_abbrev(const char *abbreviation, const char *text);
int is_abbrev(const char *abbreviation, const char *word, int minimum_length);
int switch_abbrev(const char *argument, const char *switch_name);

int insult_abbrev(const char *word_list, const char *abbreviation);
int allword_abbrev(const char *word_list, const char *abbreviations);
int multiword_is_abbrev(const char *abbreviation, const char *word_list, int minimum_length);
int multiword_wordcmp(const char *word, const char *word_list);
int multiword_insultcmp(const char *word, const char *word_list);
int insultcmp(const char *word_list, const char *word);
int allword_required_insultcmp(const char *word_list, const char *required_words);

// Options: flags 1 first word, 2 last word, 4 any word, 8 abbreviations allowed.
// The output is emptied first, so it must not be the Buffer holding the text.
int extract_string_option(const char *text, Buffer *output, const char *option, int flags);
const char *extract_string_flag(const char *text, Buffer *output, const char *option, int *found);
const char *extract_force_flag(const char *text, Buffer *output, int *found);
void remove_string_chaff(const char *text, Buffer *output, const char *chaff);

int string_match(const char *text, const char *pattern);
const char *add_remove_keyword_line(const char *keyword, char **list);
