#include "gui/bitmap.h"

#include <algorithm>

#include "platform/debug_log.h"

zarn_pixel_view::zarn_pixel_view(const wxBitmap &source)
    : pixels(nullptr), bitmap(const_cast<wxBitmap &>(source)) {
  // Raw access to a bitmap that is not valid asserts in the toolkit.
  if (bitmap.IsOk()) pixels = static_cast<unsigned char *>(bitmap.GetRawData(*this, 32));
  if (!pixels) m_width = m_height = m_stride = 0;
}

zarn_pixel_view::~zarn_pixel_view() {
  if (pixels) bitmap.UngetRawData(*this);
}

int zarn_source_clip::set(int x, int y, int source_width, int source_height, int dest_width,
                          int dest_height) {
  // In 64 bits: x + width must not wrap for positions near the int limits.
  left = std::max(x, 0);
  top = std::max(y, 0);
  right = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + source_width, dest_width) - 1);
  bottom = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + source_height, dest_height) - 1);
  return left <= right && top <= bottom;
}

int zarn_rect_clip::normalise(int x1, int y1, int x2, int y2, int width, int height) {
  left = std::min(x1, x2);
  right = std::max(x1, x2);
  top = std::min(y1, y2);
  bottom = std::max(y1, y2);
  if (right < 0 || bottom < 0) return 0;
  if (left >= width || top >= height) return 0;
  return 1;
}

void zarn_rect_clip::clip(int width, int height) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width - 1);
  bottom = std::min(bottom, height - 1);
}

static void log_pixel_failure(const char *message) {
  if (zarn_client_debug_log_level > 1) zarn_client_debug_log_function("%s", message);
}

// A depth-32 bitmap; the toolkit hands it over zero-filled.
zarn_bitmap::zarn_bitmap(int width, int height)
    : wxBitmap(width < 1 ? 1 : width, height < 1 ? 1 : height, 32) {
  InitClearAlpha();
}

zarn_bitmap::zarn_bitmap() : zarn_bitmap(16, 16) {}

// The toolkit asserts on an image that is not valid, and turns an image
// without alpha into a 24-bit bitmap that has no 32-bit pixel access; such an
// image is given an opaque alpha channel first.
static wxBitmap bitmap_from_image(const wxImage &image) {
  if (!image.IsOk()) return wxBitmap();
  if (image.HasAlpha()) return wxBitmap(image, -1, 1.0);
  wxImage with_alpha = image.Copy();
  with_alpha.InitAlpha();
  return wxBitmap(with_alpha, -1, 1.0);
}

zarn_bitmap::zarn_bitmap(const wxImage &image) : wxBitmap(bitmap_from_image(image)) {}

// The sub-bitmap is a new toolkit bitmap with its own copy of the pixels.
static wxBitmap deep_copy(const zarn_bitmap &other) {
  int width = other.GetWidth();
  int height = other.GetHeight();
  if (!other.IsOk()) return wxBitmap();
  return other.GetSubBitmap(wxRect(0, 0, width, height));
}

zarn_bitmap::zarn_bitmap(const zarn_bitmap &other) : wxBitmap(deep_copy(other)) {}

zarn_bitmap &zarn_bitmap::operator=(const zarn_bitmap &other) {
  if (this != &other) wxBitmap::operator=(deep_copy(other));
  return *this;
}

zarn_bitmap::~zarn_bitmap() {}

// The toolkit asserts when asked for the size of a bitmap that is not valid;
// such a bitmap has no pixels, so it reads 0.
int zarn_bitmap::GetHeight() const { return IsOk() ? wxBitmap::GetHeight() : 0; }

int zarn_bitmap::GetWidth() const { return IsOk() ? wxBitmap::GetWidth() : 0; }

void zarn_bitmap::InitClearAlpha() {
  zarn_pixel_view view(*this);
  if (!view.pixels) {
    log_pixel_failure("Error in zarn_bitmap::ClearAlpha(), pixel data failed?\n");
    return;
  }
  for (int y = 0; y < view.GetHeight(); y++) {
    unsigned char *pixel = view.row(y) + zarn_alpha_byte;
    for (int x = 0; x < view.GetWidth(); x++, pixel += 4) *pixel = 255;
  }
}

void zarn_bitmap::DrawPixel(int x, int y, const zarn_color &color) {
  DrawPixel(x, y, color.red, color.green, color.blue);
}

void zarn_bitmap::DrawPixel(int x, int y, int red, int green, int blue) {
  if (x < 0 || y < 0) return;
  zarn_pixel_view view(*this);
  if (x >= view.GetWidth() || y >= view.GetHeight()) return;
  zarn_store_rgb(view.row(y) + 4 * x, red, green, blue);
}

void zarn_bitmap::Clear(const zarn_color &color) {
  zarn_pixel_view view(*this);
  if (!view.pixels) {
    log_pixel_failure("Error in zarn_bitmap::Clear(), pixel data failed?\n");
    return;
  }
  uint32_t word = zarn_pixel_word(color.red, color.green, color.blue, 255);
  for (int y = 0; y < view.GetHeight(); y++) {
    uint32_t *pixel = reinterpret_cast<uint32_t *>(view.row(y));
    std::fill(pixel, pixel + view.GetWidth(), word);
  }
}

void zarn_bitmap::DrawFilledRectangle(int x1, int y1, int x2, int y2, const zarn_color &color) {
  zarn_pixel_view view(*this);
  if (!view.pixels) {
    log_pixel_failure("Error in zarn_bitmap::DrawFilledRectangle(), pixel data failed?\n");
    return;
  }
  zarn_rect_clip rect;
  if (!rect.normalise(x1, y1, x2, y2, view.GetWidth(), view.GetHeight())) return;
  rect.clip(view.GetWidth(), view.GetHeight());
  for (int y = rect.top; y <= rect.bottom; y++) {
    unsigned char *pixel = view.row(y) + 4 * rect.left;
    for (int x = rect.left; x <= rect.right; x++, pixel += 4)
      zarn_store_rgb(pixel, color.red, color.green, color.blue);
  }
}

void zarn_bitmap::DrawBitmapIgnoreAlpha(const zarn_bitmap &source, int x, int y) {
  zarn_pixel_view dest(*this);
  if (!dest.pixels) {
    log_pixel_failure("Error in zarn_bitmap::DrawBitmapIgnoreAlpha(), pixel data dest failed?\n");
    return;
  }
  zarn_pixel_view src(source);
  if (!src.pixels) {
    log_pixel_failure("Error in zarn_bitmap::DrawBitmapIgnoreAlpha(), pixel data src failed?\n");
    return;
  }
  zarn_source_clip clip;
  if (!clip.set(x, y, src.GetWidth(), src.GetHeight(), dest.GetWidth(), dest.GetHeight())) return;
  size_t bytes = 4 * static_cast<size_t>(clip.right - clip.left + 1);
  for (int row = clip.top; row <= clip.bottom; row++)
    memmove(dest.row(row) + 4 * clip.left, src.row(row - y) + 4 * (clip.left - x), bytes);
}

void zarn_bitmap::DrawBitmapUseAlpha(const zarn_bitmap &source, int x, int y) {
  zarn_pixel_view dest(*this);
  if (!dest.pixels) {
    log_pixel_failure("Error in zarn_bitmap::DrawBitmapUseAlpha(), pixel data dest failed?\n");
    return;
  }
  zarn_pixel_view src(source);
  if (!src.pixels) {
    log_pixel_failure("Error in zarn_bitmap::DrawBitmapUseAlpha(), pixel data src failed?\n");
    return;
  }
  zarn_source_clip clip;
  if (!clip.set(x, y, src.GetWidth(), src.GetHeight(), dest.GetWidth(), dest.GetHeight())) return;
  for (int row = clip.top; row <= clip.bottom; row++) {
    unsigned char *out = dest.row(row) + 4 * clip.left;
    const unsigned char *in = src.row(row - y) + 4 * (clip.left - x);
    for (int column = clip.left; column <= clip.right; column++, out += 4, in += 4) {
      unsigned alpha = in[zarn_alpha_byte];
      out[zarn_red_byte] = static_cast<unsigned char>((in[zarn_red_byte] * alpha) >> 8);
      out[zarn_green_byte] = static_cast<unsigned char>((in[zarn_green_byte] * alpha) >> 8);
      out[zarn_blue_byte] = static_cast<unsigned char>((in[zarn_blue_byte] * alpha) >> 8);
    }
  }
}
