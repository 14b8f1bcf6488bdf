// Bitmap text: zarn_font built from a real font, text measuring, the walk of
// RenderText over the bytes, and the pixel blending of both glyph operations.
#include "gui/text_render.h"

#include <gtest/gtest.h>

#include <functional>

#include "gui/text_layout.h"
#include "tests/gui/pixel_test_support.h"
#include "tests/support/report_capture.h"

namespace {

// A glyph of the given size whose every pixel has coverage `coverage`.
zarn_bitmap *flat_glyph(int width, int height, int coverage) {
  zarn_bitmap *glyph = new zarn_bitmap(width, height);
  glyph->Clear(zarn_color{0, coverage, 0});
  return glyph;
}

int max_green(wxBitmap &b) {
  int best = 0;
  for (const rgba &p : snapshot(b)) best = std::max(best, p.green);
  return best;
}

// Columns of `b` that differ from its pattern `seed` somewhere.
std::vector<int> changed_columns(wxBitmap &b, int seed) {
  std::vector<int> columns;
  for (int x = 0; x < b.GetWidth(); x++)
    for (int y = 0; y < b.GetHeight(); y++)
      if (get_pixel(b, x, y) != pattern_pixel(x, y, seed)) {
        columns.push_back(x);
        break;
      }
  return columns;
}

const zarn_color white{255, 255, 255}, black{0, 0, 0};

}  // namespace

TEST(text_render, font_from_a_real_font_has_printable_glyphs_with_coverage_in_green) {
  zarn_font font;
  wxFont sans(wxFontInfo(14).Family(wxFONTFAMILY_SWISS));
  ASSERT_EQ(font.create_from_font(sans), 1);
  int height = font.glyphs['A'] ? font.glyphs['A']->GetHeight() : 0;
  EXPECT_GT(height, 8);
  for (int code = 0; code < 128; code++) {
    bool printable = code >= 32 && code <= 126;
    ASSERT_EQ(font.glyphs[code] != nullptr, printable) << code;
    if (printable) {
      ASSERT_GE(font.glyphs[code]->GetWidth(), 1) << code;
      ASSERT_EQ(font.glyphs[code]->GetHeight(), height) << code;
    }
  }
  // A space has no ink; letters have full ink and background both.
  EXPECT_EQ(max_green(*font.glyphs[' ']), 0);
  for (char c : {'M', 'W', '#', '8'}) {
    EXPECT_GE(max_green(*font.glyphs[static_cast<int>(c)]), 200) << c;
    bool has_background = false;
    for (const rgba &p : snapshot(*font.glyphs[static_cast<int>(c)])) has_background |= p.green == 0;
    EXPECT_TRUE(has_background) << c;
  }
  // A proportional font: 'W' is wider than 'i'.
  EXPECT_GT(font.glyphs['W']->GetWidth(), font.glyphs['i']->GetWidth());

  // Building again replaces the glyphs; a font that is not usable leaves none.
  ASSERT_EQ(font.create_from_font(wxFont(wxFontInfo(30).Family(wxFONTFAMILY_SWISS))), 1);
  EXPECT_GT(font.glyphs['A']->GetHeight(), height);
  EXPECT_EQ(font.create_from_font(wxNullFont), 0);
  for (int code = 0; code < 128; code++) ASSERT_EQ(font.glyphs[code], nullptr) << code;
}

TEST(text_render, real_font_text_draws_ink_within_its_measured_size) {
  zarn_font font;
  ASSERT_EQ(font.create_from_font(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_SWISS))), 1);
  zarn_bitmap canvas(120, 40);
  int width = -1, height = -1;
  canvas.GetTextSize(&font, "Hello", &width, &height);
  EXPECT_EQ(width, font.glyphs['H']->GetWidth() + font.glyphs['e']->GetWidth() +
                       2 * font.glyphs['l']->GetWidth() + font.glyphs['o']->GetWidth());
  EXPECT_EQ(height, font.glyphs['H']->GetHeight());

  canvas.Clear(zarn_color{0, 0, 200});
  canvas.RenderTextTransparent(&font, "Hello", 10, 5, zarn_color{255, 255, 0});
  int ink = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 120; x++) {
      rgba p = get_pixel(canvas, x, y);
      bool inside = x >= 10 && x < 10 + width && y >= 5 && y < 5 + height;
      if (!inside) {
        ASSERT_EQ(p, (rgba{0, 0, 200, 255})) << x << "," << y;
      }
      if (p.red >= 200) ink++;
      ASSERT_EQ(p.alpha, 255);
    }
  EXPECT_GT(ink, 10);
}

TEST(text_render, text_size_sums_widths_and_takes_the_last_height) {
  zarn_font font;
  font.glyphs['A'] = flat_glyph(6, 12, 0);
  font.glyphs['B'] = flat_glyph(7, 13, 0);
  struct {
    const char *text;
    int width, height;
  } cases[] = {
      {"AB", 13, 13},
      {"BA", 13, 12},
      {"xyz", 0, 0},          // no glyphs at all
      {"", 0, 0},
      {"\xC1\xC2", 13, 13},   // bytes above 127 use their low 7 bits
      {"AqB", 13, 13},
  };
  zarn_bitmap canvas(4, 4);
  for (const auto &c : cases) {
    int width = -1, height = -1;
    canvas.GetTextSize(&font, c.text, &width, &height);
    EXPECT_EQ(width, c.width) << c.text;
    EXPECT_EQ(height, c.height) << c.text;
  }
  int width = 77, height = 88;
  canvas.GetTextSize(&font, nullptr, &width, &height);
  EXPECT_EQ(width, 77);
  EXPECT_EQ(height, 88);
}

TEST(text_render, render_walk_skips_missing_glyphs_and_folds_high_bytes) {
  // Glyphs of full ink with distinct widths; each one paints its own columns.
  zarn_font font;
  font.glyphs['C'] = flat_glyph(2, 3, 255);
  font.glyphs[')'] = flat_glyph(3, 3, 255);
  font.glyphs['A'] = flat_glyph(1, 3, 255);
  struct {
    const char *text;
    int x;
    std::vector<int> columns;  // expected painted columns
  } cases[] = {
      {"\xC3\xA9", 1, {1, 2, 3, 4, 5}},  // UTF-8 of U+00E9: glyphs 'C' (67) and ')' (41)
      {"xA", 0, {0}},                    // 'x' has no glyph and does not move 'A'
      {"AxA", 2, {2, 3}},
      {"C)", 8, {8, 9}},                 // walks on, clipped at the right edge
      {"C)", 10, {}},                    // x equal to the width: everything clipped
      {"C)", 11, {}},                    // x beyond the width: nothing
      {"C)", -2, {0, 1, 2}},             // 'C' wholly left, ')' partly
  };
  for (const auto &c : cases) {
    zarn_bitmap b(10, 3);
    fill_pattern(b, 20);
    b.RenderText(&font, c.text, c.x, 0, white, black);
    EXPECT_EQ(changed_columns(b, 20), c.columns) << c.text << " at " << c.x;
    for (int x : c.columns) EXPECT_EQ(get_pixel(b, x, 1), (rgba{254, 254, 254, pattern_pixel(x, 1, 20).alpha}));
  }
  zarn_bitmap b(10, 3);
  fill_pattern(b, 20);
  b.RenderText(&font, "C", 0, 4, white, black);  // below the bitmap
  b.RenderText(&font, "C", 0, 3, white, black);  // at its height: clipped
  b.RenderText(&font, nullptr, 0, 0, white, black);
  b.RenderTextTransparent(&font, nullptr, 0, 0, white);
  b.RenderTextTransparent(&font, "C", 11, 0, white);
  EXPECT_EQ(changed_columns(b, 20), std::vector<int>());
}

TEST(text_render, glyph_blends_foreground_over_background_and_keeps_alpha) {
  struct {
    int coverage;
    zarn_color foreground, background;
    rgba expect;  // alpha: the destination's (33)
  } cases[] = {
      {0, {255, 255, 255}, {10, 20, 300}, {10, 20, 44, 33}},    // background, low 8 bits
      {128, {255, 0, 0}, {0, 0, 0}, {127, 0, 0, 33}},
      {255, {255, 255, 255}, {0, 0, 0}, {254, 254, 254, 33}},   // full ink falls one short
      {100, {100, 100, 100}, {200, 0, 255}, {160, 39, 193, 33}},
      {255, {-1, 0, 0}, {0, 0, 0}, {0, 0, 0, 33}},              // -255 / 256 truncates to 0
  };
  for (const auto &c : cases) {
    zarn_bitmap glyph(1, 1), dest(1, 1);
    set_pixel(glyph, 0, 0, {99, c.coverage, 99, 0});  // only green is coverage
    set_pixel(dest, 0, 0, {5, 6, 7, 33});
    dest.DrawTextGlyph(glyph, 0, 0, c.foreground, c.background);
    EXPECT_EQ(get_pixel(dest, 0, 0), c.expect) << "coverage " << c.coverage;
  }
}

TEST(text_render, transparent_glyph_blends_over_the_destination) {
  struct {
    int coverage;
    rgba dest, expect;
  } cases[] = {
      {0, {5, 6, 7, 0}, {5, 6, 7, 0}},  // untouched, alpha included
      {128, {100, 0, 255, 0}, {177, 127, 254, 0}},
      {255, {0, 0, 0, 90}, {254, 254, 254, 90}},
  };
  for (const auto &c : cases) {
    zarn_bitmap glyph(1, 1), dest(1, 1);
    set_pixel(glyph, 0, 0, {0, c.coverage, 0, 255});
    set_pixel(dest, 0, 0, c.dest);
    dest.DrawTextGlyphTransparent(glyph, 0, 0, white);
    EXPECT_EQ(get_pixel(dest, 0, 0), c.expect) << "coverage " << c.coverage;
  }
}

TEST(text_render, glyphs_clip_like_bitmap_copies_on_every_side) {
  // A 4 x 3 glyph whose coverage varies per pixel, at positions cut on each side.
  zarn_bitmap glyph(4, 3);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4; x++) set_pixel(glyph, x, y, {0, x * 60 + y * 20, 0, 255});
  int placements[][2] = {{-2, 1}, {1, -2}, {3, 2}, {-1, -1}, {5, 0}, {-4, 0}, {0, 4}, {0, -3}};
  for (auto &at : placements) {
    for (int transparent = 0; transparent < 2; transparent++) {
      zarn_bitmap dest(5, 4);
      fill_pattern(dest, 30);
      const zarn_color fg{200, 100, 40}, bg{10, 20, 30};
      if (transparent)
        dest.DrawTextGlyphTransparent(glyph, at[0], at[1], fg);
      else
        dest.DrawTextGlyph(glyph, at[0], at[1], fg, bg);
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++) {
          rgba old = pattern_pixel(x, y, 30), expect = old;
          int gx = x - at[0], gy = y - at[1];
          if (gx >= 0 && gx < 4 && gy >= 0 && gy < 3) {
            int v = gx * 60 + gy * 20;
            rgba under = transparent ? old : rgba{bg.red, bg.green, bg.blue, 0};
            if (v > 0)
              expect = {(fg.red * v + under.red * (255 - v)) / 256, (fg.green * v + under.green * (255 - v)) / 256,
                        (fg.blue * v + under.blue * (255 - v)) / 256, old.alpha};
            else
              expect = {under.red, under.green, under.blue, old.alpha};
          }
          ASSERT_EQ(get_pixel(dest, x, y), expect)
              << (transparent ? "transparent" : "opaque") << " glyph at " << at[0] << "," << at[1] << ", pixel "
              << x << "," << y;
        }
    }
  }
}

TEST(text_render, failed_pixel_access_logs_and_the_walk_goes_on) {
  zarn_bitmap bad{wxImage()};
  zarn_bitmap good(4, 2);
  zarn_bitmap glyph(1, 2);
  struct {
    std::function<void()> draw;
    const char *message;
  } cases[] = {
      {[&] { bad.DrawTextGlyph(glyph, 0, 0, white, black); },
       "Error in zarn_bitmap::DrawTextGlyph(), pixel data dest failed?"},
      {[&] { good.DrawTextGlyph(bad, 0, 0, white, black); },
       "Error in zarn_bitmap::DrawTextGlyph(), pixel data src failed?"},
      {[&] { bad.DrawTextGlyphTransparent(bad, 0, 0, white); },
       "Error in zarn_bitmap::DrawTextGlyphTransparent(), pixel data dest failed?"},
      {[&] { good.DrawTextGlyphTransparent(bad, 0, 0, white); },
       "Error in zarn_bitmap::DrawTextGlyphTransparent(), pixel data src failed?"},
  };
  for (const auto &c : cases) expect_logged_only_above_level_1(c.draw, c.message);

  // A glyph without pixels (width 0) is reported and the next one still drawn.
  zarn_font font;
  font.glyphs['A'] = new zarn_bitmap(wxImage());
  font.glyphs['B'] = flat_glyph(1, 2, 255);
  zarn_bitmap dest(4, 2);
  fill_pattern(dest, 40);
  report_capture cap(2);
  dest.RenderText(&font, "AB", 1, 0, white, black);
  EXPECT_EQ(cap.text(), "Error in zarn_bitmap::DrawTextGlyph(), pixel data src failed?\n");
  EXPECT_EQ(changed_columns(dest, 40), std::vector<int>{1});
}

// Glyphs made on demand from a real font for every code point: accented
// Latin and Cyrillic letters have ink, UTF-8 text is measured as the sum of
// its glyphs and drawn only inside its box, control characters have no glyph.
TEST(text_render, glyph_font_draws_utf8_text_from_the_toolkit_font) {
  zarn_glyph_font font(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_SWISS)));
  ASSERT_GT(font.line_height(), 8);
  for (unsigned code : {0xE9u, 0x17Bu, 0x416u, 0x44Fu, unsigned('A')}) {
    const zarn_bitmap *glyph = font.glyph(code);
    ASSERT_NE(nullptr, glyph) << code;
    EXPECT_EQ(font.line_height(), glyph->GetHeight()) << code;
    EXPECT_GE(max_green(*const_cast<zarn_bitmap *>(glyph)), 200) << code;
    EXPECT_EQ(glyph, font.glyph(code)) << "made once";
  }
  EXPECT_EQ(nullptr, font.glyph('\n'));
  EXPECT_EQ(nullptr, font.glyph(0x85));

  const char text[] = "Zażółć Жж";
  int expected = 0;
  for (const char *p = text; *p;) expected += font.glyph(zarn_utf8_next(&p))->GetWidth();
  EXPECT_EQ(expected, font.text_width(text, sizeof text - 1));
  EXPECT_EQ(expected, zarn_glyph_font::measure(&font, text, sizeof text - 1));

  zarn_bitmap canvas(200, 40);
  canvas.Clear(black);
  canvas.RenderTextUtf8Transparent(&font, text, 5, 7, white);
  int inked = 0;
  for (int y = 0; y < canvas.GetHeight(); y++)
    for (int x = 0; x < canvas.GetWidth(); x++) {
      if (get_pixel(canvas, x, y).green == 0) continue;
      inked++;
      EXPECT_TRUE(x >= 5 && x < 5 + expected && y >= 7 && y < 7 + font.line_height()) << x << "," << y;
    }
  EXPECT_GT(inked, 50);
}
