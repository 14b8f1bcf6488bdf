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

// A colour without alpha. Fields are meant to hold 0..255; operations that
// store a field directly keep its low 8 bits (256 -> 0, -1 -> 255).
struct zarn_color {
  int red;
  int green;
  int blue;
};

class zarn_font;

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
  // The glyph's green channel is its ink coverage (0..255).
  void DrawTextGlyph(const zarn_bitmap &glyph, int x, int y, const zarn_color &foreground,
                     const zarn_color &background);
  void DrawTextGlyphTransparent(const zarn_bitmap &glyph, int x, int y,
                                const zarn_color &foreground);
};
