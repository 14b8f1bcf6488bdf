// zarn_font: a bitmap font for the text operations of zarn_bitmap (declared
// in gui/bitmap.h, drawn in gui/text_render.cpp). The font owns its glyph
// images: one zarn_bitmap per character code 0..127, or null for none. A
// glyph's width is its advance, its height the text height, and its green
// channel the ink coverage (0 background .. 255 full ink).
#pragma once

#include <wx/font.h>

#include "gui/bitmap.h"

class zarn_font {
 public:
  enum { glyph_count = 128 };

  // No glyphs.
  zarn_font();
  // Deletes the glyphs it holds.
  ~zarn_font();
  zarn_font(const zarn_font &) = delete;
  zarn_font &operator=(const zarn_font &) = delete;

  // Builds the glyphs of the printable characters 32..126 from a toolkit
  // font: each is drawn in white on black into an image of its advance width
  // by the font's line height, and the drawn green level becomes the coverage.
  // Glyphs held before are released. 1 on success; 0 for a font that is not
  // usable (then the table is empty).
  int create_from_font(const wxFont &font);
  // Deletes every glyph and leaves the table empty.
  void clear();

  // Owned by the font; code may set an entry to a glyph made with new.
  zarn_bitmap *glyphs[glyph_count];
};
