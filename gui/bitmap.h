// zarn_bitmap: the in-house raster image, a 32-bit toolkit bitmap with alpha
// that is drawn on in software through the toolkit's raw pixel access, and
// zarn_color, its colour record. A zarn_bitmap is a value: copies are deep, and
// the pixels belong to the (reference-counted) toolkit bitmap behind it.
//
// Pixel layout on wxGTK 3 (checked on wxWidgets 3.2 / GTK 3):
// - A bitmap with alpha keeps its pixels in a GdkPixbuf. wxAlphaPixelData at
//   32 bits exposes those bytes directly: four bytes per pixel in the memory
//   order red, green, blue, alpha (wxAlphaPixelFormat: RED 0, GREEN 1,
//   BLUE 2, ALPHA 3), rows `stride` bytes apart (4 x width so far).
// - The values are straight, not premultiplied: what is written is read back
//   unchanged. Premultiplication happens only when GTK paints the bitmap
//   through cairo, so on screen a pixel with alpha below 255 may be rounded
//   and one with alpha 0 shows nothing; the launcher's images are opaque.
// - A new bitmap of depth 32 is all zero bytes (transparent black); the
//   sized constructors therefore set every alpha to 255.
// - An image without an alpha channel converts into a 24-bit bitmap that
//   has no 32-bit pixel access at all, so the image constructor gives such an
//   image an opaque alpha channel first (the result is what the image shows).
// - Raw access to a bitmap that is not valid trips a toolkit assertion, so
//   every operation checks IsOk() first and treats it as a failed access.
// The code addresses channels through the wxAlphaPixelFormat offsets and
// packs whole pixels through them too, so it does not depend on the order.
#pragma once

#include <wx/bitmap.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/rawbmp.h>

#include <cstdint>
#include <cstring>

// A colour without alpha. Fields are meant to hold 0..255; operations that
// store a field directly keep its low 8 bits (256 -> 0, -1 -> 255).
struct zarn_color {
  int red;
  int green;
  int blue;
};

class zarn_font;
class zarn_glyph_font;

class zarn_bitmap : public wxBitmap {
 public:
  // 16 x 16, opaque black.
  zarn_bitmap();
  // width x height at depth 32 (below 1 counts as 1), opaque black.
  zarn_bitmap(int width, int height);
  // The toolkit's conversion of the image, keeping the image's own alpha. An
  // image that is not valid gives a bitmap that is not valid.
  explicit zarn_bitmap(const wxImage &image);
  // Deep copies: the two objects never share pixels afterwards.
  zarn_bitmap(const zarn_bitmap &other);
  zarn_bitmap &operator=(const zarn_bitmap &other);
  ~zarn_bitmap() override;

  int GetHeight() const override;
  int GetWidth() const override;

  // Pixel and fill operations (gui/bitmap.cpp). The object is the destination.
  void InitClearAlpha();
  void DrawPixel(int x, int y, const zarn_color &color);
  void DrawPixel(int x, int y, int red, int green, int blue);
  void Clear(const zarn_color &color);
  // Corners inclusive, in either order; alpha untouched.
  void DrawFilledRectangle(int x1, int y1, int x2, int y2, const zarn_color &color);
  // Copies every channel, alpha included.
  void DrawBitmapIgnoreAlpha(const zarn_bitmap &source, int x, int y);
  // Each colour channel becomes (source channel x source alpha) >> 8; the
  // destination's alpha and colour take no part.
  void DrawBitmapUseAlpha(const zarn_bitmap &source, int x, int y);

  // Shapes (gui/drawing.cpp). Red, green and blue only; alpha untouched.
  void DrawXGradientRectangle(int x1, int y1, int x2, int y2, const zarn_color &from,
                              const zarn_color &to);
  void DrawYGradientRectangle(int x1, int y1, int x2, int y2, const zarn_color &from,
                              const zarn_color &to);
  void DrawFilledCircle(int center_x, int center_y, int radius, const zarn_color &color);
  void DrawLine(int x1, int y1, int x2, int y2, const zarn_color &color);
  void DrawGradientLine(int x1, int y1, int x2, int y2, const zarn_color &from,
                        const zarn_color &to);
  // At least 3 and at most 999 points; even-odd fill, then the outline.
  void DrawPolygon(int count, wxPoint *points, int x_offset, int y_offset,
                   const zarn_color &outline, const zarn_color &fill);

  // Bitmap text (gui/text_render.cpp). Each byte selects the glyph of its low
  // 7 bits; bytes without a glyph are skipped without moving.
  void GetTextSize(zarn_font *font, const char *text, int *width, int *height);
  void RenderText(zarn_font *font, const char *text, int x, int y, const zarn_color &foreground,
                  const zarn_color &background);
  void RenderTextTransparent(zarn_font *font, const char *text, int x, int y,
                             const zarn_color &foreground);
  // UTF-8 text in glyphs made from a toolkit font, drawn like
  // RenderTextTransparent; code points without a glyph are skipped.
  void RenderTextUtf8Transparent(zarn_glyph_font *font, const char *text, int x, int y,
                                 const zarn_color &foreground);
  // The glyph's green channel is its ink coverage (0..255).
  void DrawTextGlyph(const zarn_bitmap &glyph, int x, int y, const zarn_color &foreground,
                     const zarn_color &background);
  void DrawTextGlyphTransparent(const zarn_bitmap &glyph, int x, int y,
                                const zarn_color &foreground);
};

// For the drawing code: the raw pixels of one bitmap at 32 bits, obtained in
// the constructor and released in the destructor. `pixels` is null when the
// access failed (a bitmap that is not valid); width and height are then 0.
// A const bitmap is only read through it.
class zarn_pixel_view : public wxPixelDataBase {
 public:
  explicit zarn_pixel_view(const wxBitmap &bitmap);
  ~zarn_pixel_view();
  zarn_pixel_view(const zarn_pixel_view &) = delete;
  zarn_pixel_view &operator=(const zarn_pixel_view &) = delete;

  unsigned char *row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * m_stride; }

  unsigned char *pixels;
  wxBitmap &bitmap;
};

// Byte offsets of the channels within a pixel.
enum {
  zarn_red_byte = wxAlphaPixelFormat::RED,
  zarn_green_byte = wxAlphaPixelFormat::GREEN,
  zarn_blue_byte = wxAlphaPixelFormat::BLUE,
  zarn_alpha_byte = wxAlphaPixelFormat::ALPHA,
};

// One whole pixel as a 32-bit word in memory order; each value's low 8 bits.
inline uint32_t zarn_pixel_word(int red, int green, int blue, int alpha) {
  unsigned char bytes[4];
  bytes[zarn_red_byte] = static_cast<unsigned char>(red);
  bytes[zarn_green_byte] = static_cast<unsigned char>(green);
  bytes[zarn_blue_byte] = static_cast<unsigned char>(blue);
  bytes[zarn_alpha_byte] = static_cast<unsigned char>(alpha);
  uint32_t word;
  memcpy(&word, bytes, 4);
  return word;
}

// Stores the colour's low 8 bits into one pixel; alpha untouched.
inline void zarn_store_rgb(unsigned char *pixel, int red, int green, int blue) {
  pixel[zarn_red_byte] = static_cast<unsigned char>(red);
  pixel[zarn_green_byte] = static_cast<unsigned char>(green);
  pixel[zarn_blue_byte] = static_cast<unsigned char>(blue);
}

// The covered part of a source of source_width x source_height placed at
// (x, y) in a destination of dest_width x dest_height: destination columns
// left..right and rows top..bottom, inclusive. 0 when nothing is covered.
struct zarn_source_clip {
  int left, top, right, bottom;
  int set(int x, int y, int source_width, int source_height, int dest_width, int dest_height);
};

// Writes the whole line `message` (a failed pixel access) to the debug log
// when its level is above 1.
void zarn_log_pixel_failure(const char *message);

// For the operations that draw one bitmap onto another: calls
// row_op(out, in, count) for each row of the part of `source` that lands inside
// `dest` when placed at (x, y); out and in point at the first covered pixel of
// the row in each bitmap, count is the number of covered pixels. When the
// pixels of dest (or else of source) cannot be reached, dest_failure (or
// src_failure) is logged and nothing is drawn.
template <class RowOp>
void zarn_draw_covered_rows(const wxBitmap &dest_bitmap, const wxBitmap &source_bitmap, int x, int y,
                            const char *dest_failure, const char *src_failure, RowOp row_op) {
  zarn_pixel_view dest(dest_bitmap);
  if (!dest.pixels) {
    zarn_log_pixel_failure(dest_failure);
    return;
  }
  zarn_pixel_view src(source_bitmap);
  if (!src.pixels) {
    zarn_log_pixel_failure(src_failure);
    return;
  }
  zarn_source_clip clip;
  if (!clip.set(x, y, src.GetWidth(), src.GetHeight(), dest.GetWidth(), dest.GetHeight())) return;
  const int count = clip.right - clip.left + 1;
  for (int row = clip.top; row <= clip.bottom; row++)
    row_op(dest.row(row) + 4 * clip.left, src.row(row - y) + 4 * (clip.left - x), count);
}

// A rectangle given by two inclusive corners in either order. normalise()
// orders the corners and returns 0 when the rectangle lies wholly outside a
// width x height bitmap; clip() then cuts it to the bitmap.
struct zarn_rect_clip {
  int left, top, right, bottom;
  int normalise(int x1, int y1, int x2, int y2, int width, int height);
  void clip(int width, int height);
};
