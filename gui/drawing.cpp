// Shapes of zarn_bitmap beyond the filled rectangle: gradient rectangles,
// filled circles, plain and gradient lines, and filled polygons.
#include <algorithm>
#include <cmath>

#include "gui/bitmap.h"
#include "platform/debug_log.h"

namespace {

// Colour ramp of one colour: per channel an accumulator holding the value
// x 256 and a step added per column, row or pixel.
struct color_ramp {
  int red, green, blue;
  int red_step, green_step, blue_step;

  // `steps` is the divisor of the whole ramp (at least 1).
  void start(const zarn_color &from, const zarn_color &to, int64_t steps) {
    red = from.red * 256;
    green = from.green * 256;
    blue = from.blue * 256;
    red_step = static_cast<int>((static_cast<int64_t>(to.red - from.red) * 256) / steps);
    green_step = static_cast<int>((static_cast<int64_t>(to.green - from.green) * 256) / steps);
    blue_step = static_cast<int>((static_cast<int64_t>(to.blue - from.blue) * 256) / steps);
  }
  void advance() {
    red += red_step;
    green += green_step;
    blue += blue_step;
  }
};

// Edge of a polygon in the scanline fill.
struct polygon_edge {
  int y_top;
  int y_bottom;
  int started;
  double dx_per_row;
  double x;
};

// Stable ascending order by x: neighbours swap only when strictly greater.
void sort_edges(polygon_edge *edges, int count) {
  for (int pass = 0; pass < count; pass++) {
    int swapped = 0;
    for (int i = 0; i + 1 < count - pass; i++) {
      if (edges[i].x > edges[i + 1].x) {
        std::swap(edges[i], edges[i + 1]);
        swapped = 1;
      }
    }
    if (!swapped) break;
  }
}

}  // namespace

void zarn_bitmap::DrawXGradientRectangle(int x1, int y1, int x2, int y2, const zarn_color &from,
                                         const zarn_color &to) {
  zarn_pixel_view view(*this);
  if (!view.pixels) {
    zarn_log_pixel_failure("Error in zarn_bitmap::DrawXGradientRectangle(), pixel data failed?\n");
    return;
  }
  zarn_rect_clip rect;
  if (!rect.normalise(x1, y1, x2, y2, view.GetWidth(), view.GetHeight())) return;
  // The ramp spans the unclipped columns, so a clipped part shows its own share.
  color_ramp ramp;
  ramp.start(from, to, static_cast<int64_t>(rect.right) - rect.left + 2);
  rect.clip(view.GetWidth(), view.GetHeight());
  for (int x = rect.left; x <= rect.right; x++) {
    ramp.advance();
    int red = ramp.red >> 8, green = ramp.green >> 8, blue = ramp.blue >> 8;
    for (int y = rect.top; y <= rect.bottom; y++) zarn_store_rgb(view.row(y) + 4 * x, red, green, blue);
  }
}

void zarn_bitmap::DrawYGradientRectangle(int x1, int y1, int x2, int y2, const zarn_color &from,
                                         const zarn_color &to) {
  zarn_pixel_view view(*this);
  if (!view.pixels) {
    zarn_log_pixel_failure("Error in zarn_bitmap::DrawYGradientRectangle(), pixel data failed?\n");
    return;
  }
  zarn_rect_clip rect;
  if (!rect.normalise(x1, y1, x2, y2, view.GetWidth(), view.GetHeight())) return;
  color_ramp ramp;
  ramp.start(from, to, static_cast<int64_t>(rect.bottom) - rect.top + 2);
  rect.clip(view.GetWidth(), view.GetHeight());
  for (int y = rect.top; y <= rect.bottom; y++) {
    ramp.advance();
    int red = ramp.red >> 8, green = ramp.green >> 8, blue = ramp.blue >> 8;
    unsigned char *pixel = view.row(y) + 4 * rect.left;
    for (int x = rect.left; x <= rect.right; x++, pixel += 4) zarn_store_rgb(pixel, red, green, blue);
  }
}

void zarn_bitmap::DrawFilledCircle(int center_x, int center_y, int radius, const zarn_color &color) {
  zarn_pixel_view view(*this);
  if (!view.pixels) {
    zarn_log_pixel_failure("Error in zarn_bitmap::DrawFilledCircle(), pixel data failed?\n");
    return;
  }
  // 64-bit arithmetic: centres and radii near the int limits must not wrap.
  int64_t r = radius < 0 ? 0 : radius;
  int64_t width = view.GetWidth(), height = view.GetHeight();
  if (center_y - r >= height || center_y + r < 0) return;
  int64_t first_row = std::max<int64_t>(center_y - r, 0);
  int64_t last_row = std::min<int64_t>(center_y + r, height - 1);
  for (int64_t y = first_row; y <= last_row; y++) {
    int64_t d = y - center_y;
    // r*r + r instead of r*r rounds the outline outwards.
    int64_t v = r * r + r - d * d;
    if (v < 0) v = 0;
    int64_t h = static_cast<int64_t>(std::sqrt(static_cast<double>(static_cast<float>(v))));
    if (center_x - h >= width || center_x + h < 0) continue;
    int64_t left = std::max<int64_t>(center_x - h, 0);
    int64_t right = std::min<int64_t>(center_x + h, width - 1);
    unsigned char *pixel = view.row(static_cast<int>(y)) + 4 * left;
    for (int64_t x = left; x <= right; x++, pixel += 4)
      zarn_store_rgb(pixel, color.red, color.green, color.blue);
  }
}

void zarn_bitmap::DrawLine(int x1, int y1, int x2, int y2, const zarn_color &color) {
  if (x1 == x2 && y1 == y2) {
    DrawPixel(x1, y1, color);
    return;
  }
  int64_t dx = std::llabs(static_cast<int64_t>(x1) - x2);
  int64_t dy = std::llabs(static_cast<int64_t>(y1) - y2);
  if (dx > dy) {
    // Walk x from the left end; the result does not depend on the order of the ends.
    int64_t x = x1 < x2 ? x1 : x2, x_end = x1 < x2 ? x2 : x1;
    int64_t y = x1 < x2 ? y1 : y2, y_end = x1 < x2 ? y2 : y1;
    int64_t y_step = y > y_end ? -1 : 1;
    int64_t error = dx / 2;
    for (; x <= x_end; x++) {
      DrawPixel(static_cast<int>(x), static_cast<int>(y), color);
      error -= dy;
      if (error < 0) {
        error += dx;
        y += y_step;
      }
    }
  } else {
    int64_t y = y1 < y2 ? y1 : y2, y_end = y1 < y2 ? y2 : y1;
    int64_t x = y1 < y2 ? x1 : x2, x_end = y1 < y2 ? x2 : x1;
    int64_t x_step = x > x_end ? -1 : 1;
    int64_t error = dy / 2;
    for (; y <= y_end; y++) {
      DrawPixel(static_cast<int>(x), static_cast<int>(y), color);
      error -= dx;
      if (error < 0) {
        error += dy;
        x += x_step;
      }
    }
  }
}

void zarn_bitmap::DrawGradientLine(int x1, int y1, int x2, int y2, const zarn_color &from,
                                   const zarn_color &to) {
  int64_t dx = std::llabs(static_cast<int64_t>(x2) - x1);
  int64_t dy = std::llabs(static_cast<int64_t>(y2) - y1);
  // The walk always runs from (x1, y1) to (x2, y2); the first pixel is `from`.
  int64_t major = dx > dy ? dx : dy, minor = dx > dy ? dy : dx;
  // 64-bit positions: the walk steps once past its last pixel on both axes,
  // which for an end point at INT_MAX or INT_MIN would overflow an int.
  int64_t major_pos = dx > dy ? x1 : y1, major_end = dx > dy ? x2 : y2;
  int64_t minor_pos = dx > dy ? y1 : x1, minor_end = dx > dy ? y2 : x2;
  int major_step = major_end >= major_pos ? 1 : -1;
  int minor_step = minor_end > minor_pos ? 1 : -1;
  color_ramp ramp;
  ramp.start(from, to, major + 1);
  int64_t error = -(major / 2);
  for (int64_t i = 0; i <= major; i++) {
    // Every drawn position lies between the end points, so it fits an int.
    int x = static_cast<int>(dx > dy ? major_pos : minor_pos);
    int y = static_cast<int>(dx > dy ? minor_pos : major_pos);
    DrawPixel(x, y, ramp.red >> 8, ramp.green >> 8, ramp.blue >> 8);
    error += minor;
    if (error >= 0) {
      error -= major;
      minor_pos += minor_step;
    }
    ramp.advance();
    major_pos += major_step;
  }
}

void zarn_bitmap::DrawPolygon(int count, wxPoint *points, int x_offset, int y_offset,
                              const zarn_color &outline, const zarn_color &fill) {
  enum { max_edges = 1000 };
  if (count < 3) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function(
          "Error in zarn_bitmap::DrawPolygon(), only got %d points, need a minimum of 3.\n", count);
    return;
  }
  if (count >= max_edges) {
    if (zarn_client_debug_log_level > log_level_errors)
      zarn_client_debug_log_function("Error in zarn_bitmap::DrawPolygon(), got %d points, max is %d.\n",
                                     count, static_cast<int>(max_edges));
    return;
  }
  polygon_edge edges[max_edges];
  int edge_count = 0;
  int first_row = points[count - 1].y + y_offset;
  int last_row = first_row;
  for (int i = 0; i < count; i++) {
    const wxPoint &a = points[i == 0 ? count - 1 : i - 1];
    const wxPoint &b = points[i];
    int ay = a.y + y_offset, by = b.y + y_offset;
    if (ay == by) continue;
    int top_x = (ay < by ? a.x : b.x) + x_offset;
    int bottom_x = (ay < by ? b.x : a.x) + x_offset;
    polygon_edge &edge = edges[edge_count++];
    edge.y_top = std::min(ay, by);
    edge.y_bottom = std::max(ay, by);
    edge.started = 0;
    edge.x = top_x;
    edge.dx_per_row = static_cast<double>(bottom_x - top_x) / (edge.y_bottom - edge.y_top);
    first_row = std::min(first_row, edge.y_top);
    last_row = std::max(last_row, edge.y_bottom);
  }
  sort_edges(edges, edge_count);
  for (int64_t row = first_row; row <= last_row; row++) {
    int y = static_cast<int>(row);
    // Even-odd pairs of the edges that count on this scanline; an edge never
    // counts on its first scanline.
    int pending = -1;
    for (int i = 0; i < edge_count; i++) {
      polygon_edge &edge = edges[i];
      if (edge.y_top > y) continue;
      if (!edge.started) {
        edge.started = 1;
        continue;
      }
      if (pending < 0) {
        pending = i;
      } else {
        DrawLine(static_cast<int>(edges[pending].x), y, static_cast<int>(edge.x), y, fill);
        pending = -1;
      }
    }
    for (int i = 0; i < edge_count;) {
      polygon_edge &edge = edges[i];
      if (y >= edge.y_bottom) {
        std::copy(edges + i + 1, edges + edge_count, edges + i);
        edge_count--;
        continue;
      }
      if (edge.y_top <= y) {
        edge.y_top = y + 1;
        edge.x += edge.dx_per_row;
      }
      i++;
    }
    sort_edges(edges, edge_count);
  }
  for (int i = 0; i < count; i++) {
    const wxPoint &a = points[i];
    const wxPoint &b = points[i == 0 ? count - 1 : i - 1];
    DrawLine(a.x + x_offset, a.y + y_offset, b.x + x_offset, b.y + y_offset, outline);
  }
}
