// zarn_font: a bitmap font for the text operations of zarn_bitmap (declared
// in gui/bitmap.h, drawn in gui/text_render.cpp). The font owns its glyph
// images: one zarn_bitmap per character code 0..127, or null for none. A
// glyph's width is its advance, its height the text height, and its green
// channel the ink coverage (0 background .. 255 full ink).
//
// zarn_glyph_font: the same kind of glyphs for every code point, for UTF-8
// text (accented letters, Cyrillic), made from a toolkit font at a code
// point's first use and kept by the font. Glyphs are drawn one by one, so
// there is no kerning and no shaping: enough for the Latin, Greek and
// Cyrillic scripts. GUI thread only (it draws with the toolkit).
#pragma once

#include <wx/dcmemory.h>
#include <wx/font.h>

#include <cstddef>
#include <map>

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

class zarn_glyph_font {
 public:
  explicit zarn_glyph_font(const wxFont &font);
  ~zarn_glyph_font();
  zarn_glyph_font(const zarn_glyph_font &) = delete;
  zarn_glyph_font &operator=(const zarn_glyph_font &) = delete;

  // The glyph of a code point, owned by the font; null for a control
  // character or a font that is not usable.
  const zarn_bitmap *glyph(unsigned code_point);
  // The height of every glyph: the font's line height, descenders included
  // (0 for a font that is not usable).
  int line_height() const { return height; }
  // The advance of the UTF-8 text [text, text + length) (stops at a NUL).
  int text_width(const char *text, size_t length);
  // text_width as a zarn_text_measure (gui/text_layout.h); context is the font.
  static int measure(void *font, const char *text, size_t length);

 private:
  wxFont font;
  int height;
  std::map<unsigned, zarn_bitmap *> glyphs;
  // Measures the glyphs as they are made (made at the first glyph).
  wxBitmap *measure_bitmap = nullptr;
  wxMemoryDC *measure_dc = nullptr;
};
