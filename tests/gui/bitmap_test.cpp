// zarn_bitmap: construction, pixel and fill operations, the two bitmap copies
// and the reports for a bitmap without pixels, checked pixel by pixel through
// the toolkit's own raw access.
#include "gui/bitmap.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/gui/pixel_test_support.h"
#include "tests/support/report_capture.h"

namespace {

const rgba opaque_black{0, 0, 0, 255};

// A bitmap that is not valid: what an image that failed to load gives.
zarn_bitmap invalid_bitmap() { return zarn_bitmap(wxImage()); }

}  // namespace

TEST(bitmap, new_bitmaps_are_opaque_black_and_at_least_one_pixel) {
  // Each row gives the size asked for and the size expected. A value below 1 is raised to 1 on its
  // own axis only, so 4 x -7 becomes 4 x 1.
  struct {
    int width, height, expect_width, expect_height;
  } cases[] = {{3, 2, 3, 2}, {1, 1, 1, 1}, {0, 5, 1, 5}, {4, -7, 4, 1}, {480, 300, 480, 300}};
  for (const auto &c : cases) {
    zarn_bitmap b(c.width, c.height);
    ASSERT_EQ(b.GetWidth(), c.expect_width) << c.width << "x" << c.height;
    ASSERT_EQ(b.GetHeight(), c.expect_height) << c.width << "x" << c.height;
    for (const rgba &p : snapshot(b)) ASSERT_EQ(p, opaque_black) << c.width << "x" << c.height;
  }
  zarn_bitmap plain;
  EXPECT_EQ(plain.GetWidth(), 16);
  EXPECT_EQ(plain.GetHeight(), 16);
  // The last pixel of the default 16 x 16 bitmap.
  EXPECT_EQ(get_pixel(plain, 15, 15), opaque_black);
}

TEST(bitmap, channels_reach_the_toolkit_unchanged) {
  // What the drawing code stores must be what the toolkit reads as red, green
  // and blue, including after its own conversion to an image.
  zarn_bitmap b(2, 1);
  // Three different values, so that swapped channels would show: red and blue exchanged would read
  // back as 30, 20, 10.
  b.DrawPixel(0, 0, 10, 20, 30);
  b.DrawPixel(1, 0, 250, 0, 128);
  EXPECT_EQ(get_pixel(b, 0, 0), (rgba{10, 20, 30, 255}));
  wxImage image = b.ConvertToImage();
  EXPECT_EQ(image.GetRed(0, 0), 10);
  EXPECT_EQ(image.GetGreen(0, 0), 20);
  EXPECT_EQ(image.GetBlue(0, 0), 30);
  EXPECT_EQ(image.GetRed(1, 0), 250);
  EXPECT_EQ(image.GetBlue(1, 0), 128);
}

TEST(bitmap, image_constructor_keeps_alpha_and_makes_images_without_it_opaque) {
  wxImage with_alpha(2, 1);
  with_alpha.SetRGB(0, 0, 10, 20, 30);
  // Without arguments this creates the alpha channel, which has to exist before single alpha
  // values can be set.
  with_alpha.SetAlpha();
  with_alpha.SetAlpha(0, 0, 77);
  with_alpha.SetAlpha(1, 0, 0);
  zarn_bitmap a(with_alpha);
  ASSERT_TRUE(a.IsOk());
  EXPECT_EQ(get_pixel(a, 0, 0), (rgba{10, 20, 30, 77}));
  // Only alpha is compared here; the test leaves open what colour a fully transparent pixel keeps.
  EXPECT_EQ(get_pixel(a, 1, 0).alpha, 0);

  wxImage plain(3, 2);
  plain.SetRGB(2, 1, 40, 50, 60);
  zarn_bitmap b(plain);
  ASSERT_TRUE(b.IsOk());
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetHeight(), 2);
  EXPECT_EQ(get_pixel(b, 2, 1), (rgba{40, 50, 60, 255}));
  // Drawable like any other bitmap.
  report_capture cap(3);
  // Both corners belong to the rectangle, so equal corners paint exactly one pixel.
  b.DrawFilledRectangle(0, 0, 0, 0, zarn_color{1, 2, 3});
  EXPECT_EQ(get_pixel(b, 0, 0), (rgba{1, 2, 3, 255}));
  EXPECT_EQ(cap.text(), "");
}

TEST(bitmap, draw_pixel_stores_low_8_bits_keeps_alpha_and_ignores_outside) {
  zarn_bitmap b(4, 3);
  fill_pattern(b, 1);
  std::vector<rgba> before = snapshot(b);
  report_capture cap(3);
  // One step past each edge, then both ends of the int range, where careless coordinate arithmetic
  // would overflow. The smallest int is written as a subtraction because 2147483648 itself does
  // not fit in an int.
  int outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {-2147483647 - 1, 0}, {2147483647, 2}};
  for (auto &xy : outside) b.DrawPixel(xy[0], xy[1], zarn_color{1, 2, 3});
  EXPECT_EQ(snapshot(b), before);

  set_pixel(b, 0, 0, {9, 9, 9, 77});
  // 300 - 256 leaves 44 and -1 has all low bits set, giving 255. The alpha of 77 was stored by raw
  // access just before, so a DrawPixel that wrote alpha would be noticed.
  b.DrawPixel(0, 0, 300, -1, 7);
  EXPECT_EQ(get_pixel(b, 0, 0), (rgba{44, 255, 7, 77}));
  b.DrawPixel(3, 2, zarn_color{256, 128, 511});
  EXPECT_EQ(get_pixel(b, 3, 2), (rgba{0, 128, 255, pattern_pixel(3, 2, 1).alpha}));
  EXPECT_EQ(cap.text(), "");
}

TEST(bitmap, clear_paints_the_opaque_colour_everywhere) {
  zarn_bitmap b(5, 4);
  fill_pattern(b, 2);
  // A transparent pixel, so that a Clear that kept the old alpha would fail. Of the colour below,
  // 300 becomes 44 and -2 becomes 254.
  set_pixel(b, 2, 2, {1, 1, 1, 0});
  b.Clear(zarn_color{12, 300, -2});
  for (const rgba &p : snapshot(b)) ASSERT_EQ(p, (rgba{12, 44, 254, 255}));
}

TEST(bitmap, init_clear_alpha_makes_every_pixel_opaque_and_keeps_colour) {
  zarn_bitmap b(3, 3);
  fill_pattern(b, 3);
  b.InitClearAlpha();
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) {
      // The colour is recomputed from the pattern and only its alpha replaced, so a change to any
      // colour channel fails as well.
      rgba expect = pattern_pixel(x, y, 3);
      expect.alpha = 255;
      ASSERT_EQ(get_pixel(b, x, y), expect) << x << "," << y;
    }
}

TEST(bitmap, filled_rectangle_normalises_and_clips_corners) {
  struct {
    int x1, y1, x2, y2;
    int left, top, right, bottom;  // expected painted area; left > right for none
  } cases[] = {
      {5, 5, 2, 3, 2, 3, 5, 5},        // corners in either order
      {2, 3, 5, 5, 2, 3, 5, 5},        //
      {-5, -5, -1, 3, 1, 0, 0, -1},    // wholly left: nothing
      {-5, 0, 0, 0, 0, 0, 0, 0},       // clipped to the single pixel (0, 0)
      {0, 0, 0, 0, 0, 0, 0, 0},        // one pixel
      {6, 5, 100, 100, 6, 5, 7, 7},    // clipped at the right and bottom
      {8, 0, 9, 3, 1, 0, 0, -1},       // starts right of the bitmap: nothing
      {0, 8, 3, 20, 1, 0, 0, -1},      // starts below: nothing
      {-100, -100, 100, 100, 0, 0, 7, 7},
  };
  // Red is out of range as well: its low 8 bits are 44, the value expected inside the area.
  const zarn_color color{300, 20, 30};
  for (const auto &c : cases) {
    // A fresh bitmap for each case, since the expected pixels outside the rectangle are the
    // untouched pattern.
    zarn_bitmap b(8, 8);
    fill_pattern(b, 4);
    b.DrawFilledRectangle(c.x1, c.y1, c.x2, c.y2, color);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        rgba expect = pattern_pixel(x, y, 4);
        if (x >= c.left && x <= c.right && y >= c.top && y <= c.bottom)
          expect = {44, 20, 30, expect.alpha};
        ASSERT_EQ(get_pixel(b, x, y), expect)
            << "rect " << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2 << " at " << x << "," << y;
      }
  }
}

namespace {

// The pixel a copy of `source` placed at (px, py) should leave at (x, y) of a
// destination whose pixels were pattern `dest_seed`; `blend` maps a covering
// source pixel and the old destination pixel to the result.
void expect_copy(wxBitmap &dest, int dest_seed, int source_width, int source_height, int source_seed,
                 int px, int py, const std::function<rgba(rgba, rgba)> &blend) {
  // Old pixels are recomputed from the seed, not remembered, so the destination must have been
  // filled with that pattern and changed by nothing but the one copy.
  for (int y = 0; y < dest.GetHeight(); y++)
    for (int x = 0; x < dest.GetWidth(); x++) {
      rgba old = pattern_pixel(x, y, dest_seed);
      // Widened because the placements include the ends of the int range: row 7 minus -2147483648
      // is 2147483655, which does not fit in an int. The casts further down are reached only for
      // covered pixels, whose offsets are small.
      long long sx = static_cast<long long>(x) - px, sy = static_cast<long long>(y) - py;
      bool covered = sx >= 0 && sx < source_width && sy >= 0 && sy < source_height;
      rgba expect = covered ? blend(pattern_pixel(static_cast<int>(sx), static_cast<int>(sy), source_seed), old) : old;
      // A failed assertion leaves this helper only, not the test that called it, so the remaining
      // placements are still tried.
      ASSERT_EQ(get_pixel(dest, x, y), expect) << "source at " << px << "," << py << ", pixel " << x << "," << y;
    }
}

// Chosen for a 10 x 10 source on an 8 x 8 destination. At (-9, 0) only source column 9 lands, on
// column 0; at (7, 7) only source pixel (0, 0) lands, in the last corner; (-10, 0) and (8, 0) miss
// by a single column.
const int placements[][2] = {
    {-3, 5},  {5, -3}, {3, 3},   {-3, -3}, {0, 0},  {-9, 0}, {7, 7},  // partly covered, all four sides
    {8, 0},   {-10, 0}, {0, 8},  {0, -10}, {2147483647, 0}, {0, -2147483647 - 1},  // not at all
};

}  // namespace

TEST(bitmap, copy_ignoring_alpha_copies_all_channels_clipped_on_every_side) {
  zarn_bitmap source(10, 10);
  fill_pattern(source, 5);
  for (auto &at : placements) {
    zarn_bitmap dest(8, 8);
    fill_pattern(dest, 6);
    report_capture cap(3);
    dest.DrawBitmapIgnoreAlpha(source, at[0], at[1]);
    // Source and destination use different seeds, so a pixel that was not copied shows. The source
    // pixel is expected whole, alpha included.
    expect_copy(dest, 6, 10, 10, 5, at[0], at[1], [](rgba s, rgba) { return s; });
    EXPECT_EQ(cap.text(), "");
  }
}

TEST(bitmap, copy_using_alpha_scales_source_colour_and_keeps_destination_alpha) {
  zarn_bitmap source(10, 10);
  fill_pattern(source, 7);
  for (auto &at : placements) {
    zarn_bitmap dest(8, 8);
    fill_pattern(dest, 8);
    dest.DrawBitmapUseAlpha(source, at[0], at[1]);
    expect_copy(dest, 8, 10, 10, 7, at[0], at[1], [](rgba s, rgba d) {
      // The old colour plays no part in the result; from the destination only alpha survives.
      return rgba{(s.red * s.alpha) >> 8, (s.green * s.alpha) >> 8, (s.blue * s.alpha) >> 8, d.alpha};
    });
  }
}

TEST(bitmap, copy_using_alpha_truncates_and_ignores_the_old_colour) {
  // Each channel is multiplied by alpha and shifted right by 8, which divides by 256 and drops the
  // rest. 255 * 128 = 32640 gives 127, and even alpha 255 darkens: 255 * 255 = 65025 gives 254 and
  // 100 * 255 = 25500 gives 99. Alpha 0 leaves black, not the old colour.
  struct {
    rgba source;
    rgba expect;  // over a destination pixel of (90, 91, 92, alpha 33)
  } cases[] = {
      {{200, 10, 255, 128}, {100, 5, 127, 33}},
      {{255, 255, 255, 0}, {0, 0, 0, 33}},
      {{255, 1, 100, 255}, {254, 0, 99, 33}},
      {{0, 0, 0, 255}, {0, 0, 0, 33}},
  };
  for (const auto &c : cases) {
    zarn_bitmap source(1, 1), dest(1, 1);
    set_pixel(source, 0, 0, c.source);
    set_pixel(dest, 0, 0, {90, 91, 92, 33});
    dest.DrawBitmapUseAlpha(source, 0, 0);
    EXPECT_EQ(get_pixel(dest, 0, 0), c.expect) << "source " << c.source;
  }
}

TEST(bitmap, copy_using_alpha_is_exact_for_every_alpha_across_long_rows) {
  // Rows long enough for the wide processing paths, with every alpha value
  // against full, middle and varying colour, and a tail that is not a
  // multiple of any vector width.
  const int width = 259;
  // 259 columns run through alpha 0 to 255 once and then 0, 1 and 2 again. The destination is two
  // columns wider and the copy starts at column 1, so columns 0 and 260 show any write beyond
  // either end of a row.
  zarn_bitmap source(width, 3), dest(width + 2, 3);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < width; x++)
      set_pixel(source, x, y, {y == 0 ? 255 : (x * 7 + y) & 255, 128, (255 - x) & 255, x & 255});
  fill_pattern(dest, 12);
  dest.DrawBitmapUseAlpha(source, 1, 0);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < width + 2; x++) {
      rgba old = pattern_pixel(x, y, 12), expect = old;
      if (x >= 1 && x <= width) {
        // Read back from the source, which the copy must not have altered for the expectation to
        // hold.
        rgba s = get_pixel(source, x - 1, y);
        expect = {(s.red * s.alpha) >> 8, (s.green * s.alpha) >> 8, (s.blue * s.alpha) >> 8, old.alpha};
      }
      ASSERT_EQ(get_pixel(dest, x, y), expect) << x << "," << y;
    }
}

TEST(bitmap, copies_and_assignments_are_independent) {
  zarn_bitmap original(6, 4);
  fill_pattern(original, 9);
  std::vector<rgba> pixels = snapshot(original);

  zarn_bitmap copy(original);
  EXPECT_EQ(copy.GetWidth(), 6);
  EXPECT_EQ(copy.GetHeight(), 4);
  EXPECT_EQ(snapshot(copy), pixels);
  // Writing to the copy and checking the original, then the reverse, catches pixel data shared in
  // either direction.
  copy.Clear(zarn_color{1, 2, 3});
  EXPECT_EQ(snapshot(original), pixels);
  original.DrawPixel(0, 0, 200, 200, 200);
  EXPECT_EQ(get_pixel(copy, 0, 0), (rgba{1, 2, 3, 255}));

  zarn_bitmap assigned(2, 2);
  // The target starts at 2 x 2, so assignment has to take over the size as well as the pixels.
  assigned = copy;
  EXPECT_EQ(assigned.GetWidth(), 6);
  EXPECT_EQ(assigned.GetHeight(), 4);
  assigned.Clear(zarn_color{7, 7, 7});
  EXPECT_EQ(get_pixel(copy, 5, 3), (rgba{1, 2, 3, 255}));
  copy.Clear(zarn_color{9, 9, 9});
  EXPECT_EQ(get_pixel(assigned, 5, 3), (rgba{7, 7, 7, 255}));

  zarn_bitmap &self = assigned;
  // Assigning a bitmap to itself must leave its pixels in place.
  assigned = self;
  EXPECT_EQ(get_pixel(assigned, 5, 3), (rgba{7, 7, 7, 255}));
}

TEST(bitmap, invalid_bitmap_reads_size_0_and_copies_stay_invalid) {
  zarn_bitmap bad = invalid_bitmap();
  EXPECT_FALSE(bad.IsOk());
  EXPECT_EQ(bad.GetWidth(), 0);
  EXPECT_EQ(bad.GetHeight(), 0);
  zarn_bitmap copy(bad);
  EXPECT_FALSE(copy.IsOk());
  // Starts out valid, to show that assignment carries the invalid state over as well.
  zarn_bitmap assigned(3, 3);
  assigned = bad;
  EXPECT_FALSE(assigned.IsOk());
}

TEST(bitmap, failed_pixel_access_logs_at_level_above_1_and_draws_nothing) {
  zarn_bitmap good(4, 4);
  fill_pattern(good, 10);
  std::vector<rgba> before = snapshot(good);
  zarn_bitmap bad = invalid_bitmap();
  // The lambdas capture both bitmaps by reference. The rectangle case lies wholly outside any
  // bitmap and still expects its message, so pixel access has to be tried before clipping can end
  // the call.
  struct {
    std::function<void()> draw;
    const char *message;
  } cases[] = {
      {[&] { bad.InitClearAlpha(); }, "Error in zarn_bitmap::ClearAlpha(), pixel data failed?"},
      {[&] { bad.Clear(zarn_color{1, 1, 1}); }, "Error in zarn_bitmap::Clear(), pixel data failed?"},
      {[&] { bad.DrawFilledRectangle(-9, -9, -8, -8, zarn_color{1, 1, 1}); },
       "Error in zarn_bitmap::DrawFilledRectangle(), pixel data failed?"},
      {[&] { bad.DrawBitmapIgnoreAlpha(bad, 0, 0); },
       "Error in zarn_bitmap::DrawBitmapIgnoreAlpha(), pixel data dest failed?"},
      {[&] { good.DrawBitmapIgnoreAlpha(bad, 0, 0); },
       "Error in zarn_bitmap::DrawBitmapIgnoreAlpha(), pixel data src failed?"},
      {[&] { bad.DrawBitmapUseAlpha(bad, 0, 0); },
       "Error in zarn_bitmap::DrawBitmapUseAlpha(), pixel data dest failed?"},
      {[&] { good.DrawBitmapUseAlpha(bad, 0, 0); },
       "Error in zarn_bitmap::DrawBitmapUseAlpha(), pixel data src failed?"},
  };
  for (const auto &c : cases) {
    // Exactly one line: a failing destination hides the source's message.
    expect_logged_only_above_level_1(c.draw, c.message);
    // Compared after each case, because a copy from the invalid source must leave the valid
    // destination as it was.
    EXPECT_EQ(snapshot(good), before) << c.message;
  }
  report_capture cap(3);
  // Unlike the operations above, a single pixel on an invalid bitmap is dropped without a message.
  bad.DrawPixel(0, 0, 1, 2, 3);
  EXPECT_EQ(cap.text(), "");
}
