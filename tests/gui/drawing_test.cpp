// Shapes of zarn_bitmap: gradient rectangles, circles, lines and polygons,
// checked pixel by pixel on bitmaps pre-filled with a pattern, so that every
// pixel a shape must not touch (and every alpha) is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "gui/bitmap.h"
#include "tests/gui/pixel_test_support.h"
#include "tests/support/report_capture.h"

namespace {

using point_set = std::set<std::pair<int, int>>;
const int seed = 11;

// Every pixel of `b` (pre-filled with the pattern) must hold colour(x, y)
// where it returns true, and the untouched pattern elsewhere; alpha always
// keeps the pattern's.
void expect_pixels(wxBitmap &b, const std::function<bool(int, int, rgba &)> &colour,
                   const std::string &what) {
  for (int y = 0; y < b.GetHeight(); y++)
    for (int x = 0; x < b.GetWidth(); x++) {
      rgba expect = pattern_pixel(x, y, seed);
      rgba painted = expect;
      if (colour(x, y, painted)) expect = {painted.red, painted.green, painted.blue, expect.alpha};
      ASSERT_EQ(get_pixel(b, x, y), expect) << what << " at " << x << "," << y;
    }
}

void expect_points(wxBitmap &b, const point_set &points, const zarn_color &c, const std::string &what) {
  expect_pixels(
      b,
      [&](int x, int y, rgba &p) {
        if (!points.count({x, y})) return false;
        p = {c.red & 255, c.green & 255, c.blue & 255, 0};
        return true;
      },
      what);
}

zarn_bitmap patterned(int width, int height) {
  zarn_bitmap b(width, height);
  fill_pattern(b, seed);
  return b;
}

const zarn_color ink{250, 5, 60};

}  // namespace

TEST(drawing, x_gradient_steps_per_column_and_never_reaches_the_end_colour) {
  struct {
    int x1, x2, width;
    zarn_color from, to;
    std::vector<std::pair<int, int>> column_red;  // (column, red) samples
  } cases[] = {
      // One column: halfway, rounded down.
      {0, 0, 4, {0, 0, 0}, {255, 0, 0}, {{0, 127}}},
      // 255 columns: the first already one step on, the last one step short.
      {0, 254, 255, {0, 0, 0}, {255, 0, 0}, {{0, 0}, {1, 1}, {254, 254}}},
      // Falling ramp over 3 columns: divisor 4, -12800 per column.
      {0, 2, 3, {200, 0, 0}, {0, 0, 0}, {{0, 150}, {1, 100}, {2, 50}}},
      // Corners in either order.
      {2, 0, 3, {200, 0, 0}, {0, 0, 0}, {{0, 150}, {1, 100}, {2, 50}}},
      // A negative step that does not divide evenly truncates towards zero:
      // -256 / 3 = -85, so the accumulator goes 171 -> 86 -> 1 (bits 8..15 = 0).
      {0, 1, 2, {1, 0, 0}, {0, 0, 0}, {{0, 0}, {1, 0}}},
      // 200 columns with the left 100 clipped: column 0 carries the first
      // step (65280 / 201 = 324), not the middle of the ramp.
      {-100, 99, 100, {0, 0, 0}, {255, 0, 0}, {{0, 1}, {1, 2}, {99, 126}}},
  };
  for (const auto &c : cases) {
    zarn_bitmap b = patterned(c.width, 6);
    b.DrawXGradientRectangle(c.x1, 1, c.x2, 4, c.from, c.to);
    for (auto [column, red] : c.column_red)
      for (int y = 1; y <= 4; y++)
        ASSERT_EQ(get_pixel(b, column, y).red, red) << c.x1 << ".." << c.x2 << " column " << column;
    // Rows 0 and 5 untouched; alpha untouched; green and blue follow their own (flat) ramps.
    expect_pixels(
        b,
        [&](int x, int y, rgba &p) {
          if (y < 1 || y > 4 || x < std::min(c.x1, c.x2) || x > std::max(c.x1, c.x2)) return false;
          p = {get_pixel(b, x, y).red, 0, 0, 0};
          return true;
        },
        "x gradient");
  }
}

TEST(drawing, y_gradient_steps_per_row_and_ramps_every_channel) {
  zarn_bitmap b = patterned(5, 8);
  // Rows 2..4, corners given in reverse: 3 rows, divisor 4.
  b.DrawYGradientRectangle(3, 4, 1, 2, zarn_color{0, 250, 10}, zarn_color{255, 0, 10});
  // red step 65280 / 4 = 16320, green step -64000 / 4 = -16000, blue 0.
  int expect_red[] = {63, 127, 191}, expect_green[] = {187, 125, 62};
  expect_pixels(
      b,
      [&](int x, int y, rgba &p) {
        if (x < 1 || x > 3 || y < 2 || y > 4) return false;
        p = {expect_red[y - 2], expect_green[y - 2], 10, 0};
        return true;
      },
      "y gradient");

  zarn_bitmap one_row = patterned(3, 3);
  one_row.DrawYGradientRectangle(0, 1, 2, 1, zarn_color{0, 0, 0}, zarn_color{0, 0, 255});
  for (int x = 0; x < 3; x++) EXPECT_EQ(get_pixel(one_row, x, 1).blue, 127);

  // Clipped at the top: the first visible row carries the first step.
  zarn_bitmap clipped = patterned(2, 4);
  clipped.DrawYGradientRectangle(0, -100, 1, 99, zarn_color{0, 0, 0}, zarn_color{255, 0, 0});
  EXPECT_EQ(get_pixel(clipped, 0, 0).red, 1);
  EXPECT_EQ(get_pixel(clipped, 1, 3).red, (4 * 324) >> 8);
}

TEST(drawing, gradient_rectangles_outside_the_bitmap_draw_nothing) {
  int outside[][4] = {{-5, 0, -1, 3}, {0, -5, 3, -1}, {6, 0, 9, 3}, {0, 6, 3, 9}};
  for (auto &r : outside) {
    zarn_bitmap b = patterned(6, 6);
    b.DrawXGradientRectangle(r[0], r[1], r[2], r[3], ink, zarn_color{0, 0, 0});
    b.DrawYGradientRectangle(r[0], r[1], r[2], r[3], ink, zarn_color{0, 0, 0});
    expect_points(b, {}, ink, "outside");
  }
}

TEST(drawing, filled_circle_rows_round_outwards_and_clip) {
  struct {
    int cx, cy, radius;
    std::vector<std::pair<int, int>> rows;  // (y, half width) of every painted row
  } cases[] = {
      {4, 4, -3, {{4, 0}}},
      {4, 4, 0, {{4, 0}}},
      {4, 4, 1, {{3, 1}, {4, 1}, {5, 1}}},
      {4, 4, 2, {{2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 1}}},
      // Centred above the bitmap: only the visible rows.
      {4, -1, 2, {{0, 2}, {1, 1}}},
      // Centred left of it: rows clipped at column 0.
      {-1, 4, 2, {{2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 1}}},
      // Wholly outside.
      {4, 12, 2, {}},
      {-4, 4, 2, {}},
  };
  for (const auto &c : cases) {
    zarn_bitmap b = patterned(9, 9);
    b.DrawFilledCircle(c.cx, c.cy, c.radius, ink);
    point_set points;
    for (auto [y, h] : c.rows)
      for (int x = c.cx - h; x <= c.cx + h; x++)
        if (x >= 0 && x < 9) points.insert({x, y});
    expect_points(b, points, ink,
                  "circle " + std::to_string(c.cx) + "," + std::to_string(c.cy) + " r " + std::to_string(c.radius));
  }
}

TEST(drawing, lines_cover_both_ends_whatever_their_order) {
  struct {
    int x1, y1, x2, y2;
    point_set points;
  } cases[] = {
      {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
      {4, 1, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},  // equal distances walk along y
      {0, 0, 1, 4, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},
      {1, 4, 0, 0, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},
      // Walked from the left end upwards: the error term favours that end.
      {4, 0, 0, 2, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
      {0, 2, 4, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
      {2, 2, 2, 2, {{2, 2}}},
      {-2, 1, 2, 1, {{0, 1}, {1, 1}, {2, 1}}},  // clipped pixel by pixel
      {5, 5, 7, 6, {}},                          // wholly outside
  };
  for (const auto &c : cases) {
    zarn_bitmap b = patterned(5, 5);
    b.DrawLine(c.x1, c.y1, c.x2, c.y2, ink);
    expect_points(b, c.points, ink,
                  "line " + std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " +
                      std::to_string(c.x2) + "," + std::to_string(c.y2));
  }
}

TEST(drawing, gradient_lines_walk_from_the_first_end_and_ramp_towards_the_second) {
  struct {
    int x1, y1, x2, y2;
    zarn_color from, to;
    std::vector<std::pair<std::pair<int, int>, rgba>> pixels;  // every painted pixel
  } cases[] = {
      // A different walk from DrawLine for the same ends.
      {0, 0, 4, 1, {0, 0, 0}, {0, 0, 250},
       {{{0, 0}, {0, 0, 0, 0}}, {{1, 0}, {0, 0, 50, 0}}, {{2, 1}, {0, 0, 100, 0}},
        {{3, 1}, {0, 0, 150, 0}}, {{4, 1}, {0, 0, 200, 0}}}},
      {0, 0, 3, 0, {0, 0, 0}, {0, 0, 200},
       {{{0, 0}, {0, 0, 0, 0}}, {{1, 0}, {0, 0, 50, 0}}, {{2, 0}, {0, 0, 100, 0}}, {{3, 0}, {0, 0, 150, 0}}}},
      // Backwards: `from` sits at the first end given.
      {3, 0, 0, 0, {0, 0, 0}, {0, 0, 200},
       {{{3, 0}, {0, 0, 0, 0}}, {{2, 0}, {0, 0, 50, 0}}, {{1, 0}, {0, 0, 100, 0}}, {{0, 0}, {0, 0, 150, 0}}}},
      // Steep, falling red, upwards in y.
      {1, 3, 0, 0, {200, 10, 0}, {0, 10, 0},
       {{{1, 3}, {200, 10, 0, 0}}, {{0, 2}, {150, 10, 0, 0}}, {{0, 1}, {100, 10, 0, 0}}, {{0, 0}, {50, 10, 0, 0}}}},
      {2, 2, 2, 2, {7, 8, 9}, {100, 100, 100}, {{{2, 2}, {7, 8, 9, 0}}}},
  };
  for (const auto &c : cases) {
    zarn_bitmap b = patterned(5, 5);
    b.DrawGradientLine(c.x1, c.y1, c.x2, c.y2, c.from, c.to);
    expect_pixels(
        b,
        [&](int x, int y, rgba &p) {
          for (auto &[xy, colour] : c.pixels)
            if (xy == std::make_pair(x, y)) {
              p = colour;
              return true;
            }
          return false;
        },
        "gradient line " + std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " +
            std::to_string(c.x2) + "," + std::to_string(c.y2));
  }
}

// End points at the limits of int: the walk steps once past its last pixel
// on both axes, which must not overflow (the sanitizer pass checks). Nothing
// of these lines lies inside the bitmap.
TEST(drawing, gradient_lines_ending_at_the_int_limits) {
  const int hi = INT_MAX, lo = INT_MIN;
  const int ends[][4] = {
      {hi - 3, 0, hi, 0}, {hi, 0, hi - 3, 0}, {lo + 3, 1, lo, 1},          // along x
      {0, hi - 3, 0, hi}, {2, lo + 3, 2, lo},                             // along y
      {hi - 3, hi - 3, hi, hi}, {lo + 3, lo + 3, lo, lo},                 // equal distances
      {hi - 4, hi - 2, hi, hi}, {hi - 2, hi - 4, hi, hi},                 // both axes step
  };
  for (const auto &e : ends) {
    zarn_bitmap b = patterned(5, 5);
    b.DrawGradientLine(e[0], e[1], e[2], e[3], {255, 0, 0}, {0, 0, 255});
    expect_pixels(b, [](int, int, rgba &) { return false; }, "line at the int limits");
  }
}

namespace {

const zarn_color outline{1, 2, 3}, fill{200, 100, 50};

rgba as_rgba(const zarn_color &c) { return {c.red, c.green, c.blue, 0}; }

}  // namespace

TEST(drawing, polygon_square_fills_below_its_top_and_outlines_after) {
  wxPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // Drawn at an offset of (1, 2): the square spans columns 1..11, rows 2..12.
  zarn_bitmap b = patterned(14, 14);
  b.DrawPolygon(4, square, 1, 2, outline, fill);
  expect_pixels(
      b,
      [](int x, int y, rgba &p) {
        if (x < 1 || x > 11 || y < 2 || y > 12) return false;
        bool edge = x == 1 || x == 11 || y == 2 || y == 12;
        p = as_rgba(edge ? outline : fill);
        return true;
      },
      "square");
}

TEST(drawing, polygon_fill_is_even_odd) {
  // A U shape: on rows 1..4 four edges count (x = 0, 2, 4, 6), so the gap at
  // column 3 stays open; below row 4 only the outer two remain.
  wxPoint u[] = {{0, 0}, {2, 0}, {2, 4}, {4, 4}, {4, 0}, {6, 0}, {6, 6}, {0, 6}};
  zarn_bitmap b = patterned(8, 8);
  b.DrawPolygon(8, u, 0, 0, outline, fill);
  point_set outline_points;
  for (int y = 0; y <= 6; y++) outline_points.insert({0, y}), outline_points.insert({6, y});
  for (int y = 0; y <= 4; y++) outline_points.insert({2, y}), outline_points.insert({4, y});
  for (int x = 0; x <= 6; x++) outline_points.insert({x, 6});
  for (int x : {1, 5}) outline_points.insert({x, 0});
  outline_points.insert({3, 4});
  expect_pixels(
      b,
      [&](int x, int y, rgba &p) {
        if (outline_points.count({x, y})) {
          p = as_rgba(outline);
          return true;
        }
        bool filled = (y >= 1 && y <= 4 && x <= 6 && x != 3) || (y >= 5 && y <= 6 && x <= 6);
        if (filled) p = as_rgba(fill);
        return filled;
      },
      "U");
}

TEST(drawing, polygon_point_count_limits) {
  struct {
    int count;
    const char *message;  // null: draws
  } cases[] = {
      {2, "Error in zarn_bitmap::DrawPolygon(), only got 2 points, need a minimum of 3."},
      {0, "Error in zarn_bitmap::DrawPolygon(), only got 0 points, need a minimum of 3."},
      {1000, "Error in zarn_bitmap::DrawPolygon(), got 1000 points, max is 1000."},
      {1200, "Error in zarn_bitmap::DrawPolygon(), got 1200 points, max is 1000."},
      {999, nullptr},
      {3, nullptr},
  };
  // A triangle, its last corner repeated up to the count (horizontal edges
  // of length 0 enter no edge table slot).
  std::vector<wxPoint> points(1200, wxPoint(0, 6));
  points[0] = wxPoint(0, 0);
  points[1] = wxPoint(6, 6);
  for (const auto &c : cases) {
    zarn_bitmap b = patterned(8, 8);
    std::string logged;
    {
      report_capture cap(1);
      b.DrawPolygon(c.count, points.data(), 0, 0, outline, fill);
      logged = cap.text();
    }
    if (c.message) {
      EXPECT_EQ(logged, std::string(c.message) + "\n");
      expect_points(b, {}, ink, "refused polygon");
      // Written only above level 0.
      report_capture quiet(0);
      b.DrawPolygon(c.count, points.data(), 0, 0, outline, fill);
      EXPECT_EQ(quiet.text(), "") << c.count;
    } else {
      EXPECT_EQ(logged, "") << c.count;
      EXPECT_EQ(get_pixel(b, 1, 3), (rgba{200, 100, 50, pattern_pixel(1, 3, seed).alpha})) << c.count;
      EXPECT_EQ(get_pixel(b, 3, 3), (rgba{1, 2, 3, pattern_pixel(3, 3, seed).alpha})) << c.count;
      EXPECT_EQ(get_pixel(b, 7, 7), pattern_pixel(7, 7, seed)) << c.count;
    }
  }
}

TEST(drawing, horizontal_polygon_draws_only_its_outline) {
  wxPoint flat[] = {{1, 2}, {5, 2}, {3, 2}};
  zarn_bitmap b = patterned(7, 5);
  b.DrawPolygon(3, flat, 0, 0, outline, fill);
  expect_points(b, {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}, outline, "flat polygon");
}

TEST(drawing, failed_pixel_access_logs_for_rectangles_and_circles_only) {
  zarn_bitmap bad{wxImage()};
  struct {
    std::function<void()> draw;
    const char *message;  // null: logs nothing
  } cases[] = {
      {[&] { bad.DrawXGradientRectangle(-5, -5, -4, -4, ink, ink); },
       "Error in zarn_bitmap::DrawXGradientRectangle(), pixel data failed?"},
      {[&] { bad.DrawYGradientRectangle(-5, -5, -4, -4, ink, ink); },
       "Error in zarn_bitmap::DrawYGradientRectangle(), pixel data failed?"},
      {[&] { bad.DrawFilledCircle(-50, -50, 1, ink); }, "Error in zarn_bitmap::DrawFilledCircle(), pixel data failed?"},
      {[&] { bad.DrawLine(0, 0, 3, 3, ink); }, nullptr},
      {[&] { bad.DrawGradientLine(0, 0, 3, 3, ink, ink); }, nullptr},
      {[&] {
         wxPoint tri[] = {{0, 0}, {3, 3}, {0, 3}};
         bad.DrawPolygon(3, tri, 0, 0, ink, ink);
       },
       nullptr},
  };
  for (const auto &c : cases) expect_logged_only_above_level_1(c.draw, c.message);
}
