// Layout of the player's text lines: a UTF-8 text wrapped at its spaces into
// lines no wider than a width, a word too wide for a line shortened in its
// middle (a path keeps its first folder and as many of its last parts as fit:
// "/home/…/Ostrand/launcher.log"), and the last line that fits ended with "…"
// when the text needs more lines than it may have. A pure function of the
// text, the width and a measure, so that a window and its tests lay out the
// same lines. Stateless; any thread (the measure decides what it may touch).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The width in pixels of the UTF-8 text [text, text + length).
typedef int (*zarn_text_measure)(void *context, const char *text, size_t length);

enum zarn_layout_result {
  zarn_layout_ok = 1,        // every word whole
  zarn_layout_shortened = 2, // a word too wide for a line was shortened in its middle
  zarn_layout_cut = 3        // more lines than max_lines: the last one ends with "…"
};
const char *zarn_layout_result_text(int result);

// The horizontal ellipsis, UTF-8.
extern const char zarn_ellipsis[];

// Lays text out into *lines (replaced): paragraphs at '\n', lines broken at
// spaces, every line measured no wider than width (a single character wider
// than width stays alone on its line), at most max_lines lines (at least 1).
int zarn_layout_text(const char *text, int width, int max_lines, zarn_text_measure measure, void *context,
                     std::vector<std::string> *lines);

// The code point at *p (U+FFFD for a byte that does not start a valid UTF-8
// sequence), moving *p past it. *p must not point at the final NUL.
unsigned zarn_utf8_next(const char **p);
