#include "gui/text_render.h"

#include <wx/dcmemory.h>

#include "gui/text_layout.h"

zarn_font::zarn_font() {
  // The entries must be null before the first create_from_font, which starts by deleting whatever
  // the table holds.
  for (int i = 0; i < glyph_count; i++) glyphs[i] = nullptr;
}

zarn_font::~zarn_font() { clear(); }

void zarn_font::clear() {
  for (int i = 0; i < glyph_count; i++) {
    delete glyphs[i];
    glyphs[i] = nullptr;
  }
}

namespace {

// The glyph of text (one character) in font: drawn in white on black into an
// image of its advance width by line_height, the drawn green level becoming
// the coverage. measure is a device context with the font selected.
zarn_bitmap *make_glyph(wxDC &measure, const wxFont &font, const wxString &text, int line_height) {
  wxCoord advance = 0, ignored = 0;
  measure.GetTextExtent(text, &advance, &ignored);
  if (advance < 1) advance = 1;
  wxBitmap canvas(advance, line_height, 24);
  {
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(text, 0, 0);
  }
  wxImage drawn = canvas.ConvertToImage();
  zarn_bitmap *glyph = new zarn_bitmap(advance, line_height);
  zarn_pixel_view view(*glyph);
  for (int y = 0; view.pixels && y < line_height; y++) {
    unsigned char *pixel = view.row(y);
    for (int x = 0; x < advance; x++, pixel += 4) {
      int coverage = drawn.GetGreen(x, y);
      zarn_store_rgb(pixel, coverage, coverage, coverage);
    }
  }
  return glyph;
}

int font_line_height(const wxFont &font) {
  if (!font.IsOk()) return 0;
  wxBitmap scratch(1, 1, 24);
  wxMemoryDC measure(scratch);
  measure.SetFont(font);
  return measure.GetCharHeight();
}

}  // namespace

int zarn_font::create_from_font(const wxFont &font) {
  clear();
  int line_height = font_line_height(font);
  if (line_height < 1) return 0;
  wxBitmap scratch(1, 1, 24);
  wxMemoryDC measure(scratch);
  measure.SetFont(font);
  for (int code = 32; code < 127; code++)
    glyphs[code] = make_glyph(measure, font, wxString(static_cast<wxChar>(code)), line_height);
  return 1;
}

zarn_glyph_font::zarn_glyph_font(const wxFont &font) : font(font), height(font_line_height(font)) {}

zarn_glyph_font::~zarn_glyph_font() {
  for (auto &entry : glyphs) delete entry.second;
  delete measure_dc;
  delete measure_bitmap;
}

const zarn_bitmap *zarn_glyph_font::glyph(unsigned code_point) {
  if (height < 1 || code_point < 32 || (code_point >= 127 && code_point < 160)) return nullptr;
  auto found = glyphs.find(code_point);
  if (found != glyphs.end()) return found->second;
  if (!measure_dc) {
    measure_bitmap = new wxBitmap(1, 1, 24);
    measure_dc = new wxMemoryDC(*measure_bitmap);
    measure_dc->SetFont(font);
  }
  zarn_bitmap *made = make_glyph(*measure_dc, font, wxString(wxUniChar(code_point)), height);
  glyphs[code_point] = made;
  return made;
}

int zarn_glyph_font::text_width(const char *text, size_t length) {
  int width = 0;
  for (const char *p = text, *end = text + length; p < end && *p;)
    if (const zarn_bitmap *g = glyph(zarn_utf8_next(&p))) width += g->GetWidth();
  return width;
}

int zarn_glyph_font::measure(void *font, const char *text, size_t length) {
  return static_cast<zarn_glyph_font *>(font)->text_width(text, length);
}

void zarn_bitmap::RenderTextUtf8Transparent(zarn_glyph_font *font, const char *text, int x, int y,
                                            const zarn_color &foreground) {
  if (GetHeight() < y || GetWidth() < x || !text || !font) return;
  for (const char *p = text; *p;) {
    const zarn_bitmap *glyph = font->glyph(zarn_utf8_next(&p));
    if (!glyph) continue;
    DrawTextGlyphTransparent(*glyph, x, y, foreground);
    x += glyph->GetWidth();
  }
}

void zarn_bitmap::GetTextSize(zarn_font *font, const char *text, int *width, int *height) {
  // The outputs stay untouched here, whereas an empty string sets both to 0.
  if (!text || !font) return;
  int total = 0, last_height = 0;
  for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(text); *byte; byte++) {
    // Masking keeps the index within the 128 entries: byte 200 uses glyph 72. The lookup goes byte
    // by byte, so a multi-byte UTF-8 character counts as several glyphs.
    zarn_bitmap *glyph = font->glyphs[*byte & 127];
    if (!glyph) continue;
    total += glyph->GetWidth();
    last_height = glyph->GetHeight();
  }
  *width = total;
  *height = last_height;
}

void zarn_bitmap::RenderText(zarn_font *font, const char *text, int x, int y,
                             const zarn_color &foreground, const zarn_color &background) {
  // Text that starts beyond the right or bottom edge is skipped whole.
  if (GetHeight() < y || GetWidth() < x || !text || !font) return;
  for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(text); *byte; byte++) {
    zarn_bitmap *glyph = font->glyphs[*byte & 127];
    if (!glyph) continue;
    DrawTextGlyph(*glyph, x, y, foreground, background);
    x += glyph->GetWidth();
  }
}

void zarn_bitmap::RenderTextTransparent(zarn_font *font, const char *text, int x, int y,
                                        const zarn_color &foreground) {
  if (GetHeight() < y || GetWidth() < x || !text || !font) return;
  for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(text); *byte; byte++) {
    zarn_bitmap *glyph = font->glyphs[*byte & 127];
    if (!glyph) continue;
    DrawTextGlyphTransparent(*glyph, x, y, foreground);
    x += glyph->GetWidth();
  }
}

// Blend of one channel: foreground weighted by the coverage, under over the rest.
static inline int blend(int foreground, int under, int coverage) {
  // With foreground 200, under 100 and coverage 128 this gives (25600 + 12700) / 256 = 149.
  // Dividing by 256 means that full coverage turns a foreground of 255 into 254.
  return (foreground * coverage + under * (255 - coverage)) / 256;
}

void zarn_bitmap::DrawTextGlyph(const zarn_bitmap &glyph, int x, int y, const zarn_color &foreground,
                                const zarn_color &background) {
  auto draw_row = [&](unsigned char *out, const unsigned char *in, int count) {
    for (int i = 0; i < count; i++, out += 4, in += 4) {
      int coverage = in[zarn_green_byte];
      // Blending at coverage 0 would darken the colour slightly, 100 becoming 99, so the
      // background is stored as given.
      if (coverage == 0)
        zarn_store_rgb(out, background.red, background.green, background.blue);
      else
        zarn_store_rgb(out, blend(foreground.red, background.red, coverage),
                       blend(foreground.green, background.green, coverage),
                       blend(foreground.blue, background.blue, coverage));
    }
  };
  zarn_draw_covered_rows(*this, glyph, x, y, "Error in zarn_bitmap::DrawTextGlyph(), pixel data dest failed?\n",
                         "Error in zarn_bitmap::DrawTextGlyph(), pixel data src failed?\n", draw_row);
}

void zarn_bitmap::DrawTextGlyphTransparent(const zarn_bitmap &glyph, int x, int y,
                                           const zarn_color &foreground) {
  auto draw_row = [&](unsigned char *out, const unsigned char *in, int count) {
    for (int i = 0; i < count; i++, out += 4, in += 4) {
      int coverage = in[zarn_green_byte];
      // Skipping leaves the pixel exactly as it was, so repeated draws do not darken the
      // surroundings of the ink.
      if (coverage == 0) continue;
      zarn_store_rgb(out, blend(foreground.red, out[zarn_red_byte], coverage),
                     blend(foreground.green, out[zarn_green_byte], coverage),
                     blend(foreground.blue, out[zarn_blue_byte], coverage));
    }
  };
  zarn_draw_covered_rows(*this, glyph, x, y,
                         "Error in zarn_bitmap::DrawTextGlyphTransparent(), pixel data dest failed?\n",
                         "Error in zarn_bitmap::DrawTextGlyphTransparent(), pixel data src failed?\n", draw_row);
}
