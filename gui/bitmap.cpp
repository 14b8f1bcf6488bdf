#include "gui/bitmap.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

void zarn_log_pixel_failure(const char *message) {
  if (zarn_client_debug_log_level > log_level_more) zarn_client_debug_log_function("%s", message);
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
    zarn_log_pixel_failure("Error in zarn_bitmap::ClearAlpha(), pixel data failed?\n");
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
    zarn_log_pixel_failure("Error in zarn_bitmap::Clear(), pixel data failed?\n");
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
    zarn_log_pixel_failure("Error in zarn_bitmap::DrawFilledRectangle(), pixel data failed?\n");
    return;
  }
  zarn_rect_clip rect;
  if (!rect.normalise(x1, y1, x2, y2, view.GetWidth(), view.GetHeight())) return;
  rect.clip(view.GetWidth(), view.GetHeight());
  // Whole pixels: the colour's bytes with each pixel's own alpha byte.
  uint32_t alpha_bits = zarn_pixel_word(0, 0, 0, 255);
  uint32_t colour_bits = zarn_pixel_word(color.red, color.green, color.blue, 0);
  for (int y = rect.top; y <= rect.bottom; y++) {
    uint32_t *pixel = reinterpret_cast<uint32_t *>(view.row(y)) + rect.left;
    for (int x = rect.left; x <= rect.right; x++, pixel++) *pixel = (*pixel & alpha_bits) | colour_bits;
  }
}

void zarn_bitmap::DrawBitmapIgnoreAlpha(const zarn_bitmap &source, int x, int y) {
  auto copy_row = [](unsigned char *out, const unsigned char *in, int count) {
    memmove(out, in, 4 * static_cast<size_t>(count));
  };
  zarn_draw_covered_rows(*this, source, x, y,
                         "Error in zarn_bitmap::DrawBitmapIgnoreAlpha(), pixel data dest failed?\n",
                         "Error in zarn_bitmap::DrawBitmapIgnoreAlpha(), pixel data src failed?\n", copy_row);
}

// One row of DrawBitmapUseAlpha: each colour channel of `out` becomes the
// matching channel of `in` times in's alpha, shifted right by 8; out's alpha stays.
static void use_alpha_row_plain(unsigned char *out, const unsigned char *in, int count) {
  for (int i = 0; i < count; i++, out += 4, in += 4) {
    unsigned alpha = in[zarn_alpha_byte];
    out[zarn_red_byte] = static_cast<unsigned char>((in[zarn_red_byte] * alpha) >> 8);
    out[zarn_green_byte] = static_cast<unsigned char>((in[zarn_green_byte] * alpha) >> 8);
    out[zarn_blue_byte] = static_cast<unsigned char>((in[zarn_blue_byte] * alpha) >> 8);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same eight pixels at a time with AVX2, on processors that have it: the
// bytes are widened to 16 bits, each pixel's alpha is copied into its four
// lanes, multiplied, shifted and narrowed again, and the old alpha bytes are
// put back. The products are exact, so the result equals the plain loop's.
__attribute__((target("avx2"))) static void use_alpha_row_avx2(unsigned char *out, const unsigned char *in,
                                                                int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha_bytes = _mm256_set1_epi32(static_cast<int>(zarn_pixel_word(0, 0, 0, 255)));
  // Within each 128-bit half, lanes 0-3 take the first pixel's alpha and
  // lanes 4-7 the second's; 0x80 zeroes a lane's high byte.
  const char a0 = 2 * zarn_alpha_byte, a1 = 8 + 2 * zarn_alpha_byte, z = static_cast<char>(0x80);
  const __m256i spread = _mm256_setr_epi8(a0, z, a0, z, a0, z, a0, z, a1, z, a1, z, a1, z, a1, z,
                                          a0, z, a0, z, a0, z, a0, z, a1, z, a1, z, a1, z, a1, z);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i source = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * i));
    __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(out + 4 * i));
    __m256i low = _mm256_unpacklo_epi8(source, zero);
    __m256i high = _mm256_unpackhi_epi8(source, zero);
    low = _mm256_srli_epi16(_mm256_mullo_epi16(low, _mm256_shuffle_epi8(low, spread)), 8);
    high = _mm256_srli_epi16(_mm256_mullo_epi16(high, _mm256_shuffle_epi8(high, spread)), 8);
    __m256i result = _mm256_blendv_epi8(_mm256_packus_epi16(low, high), old, alpha_bytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * i), result);
  }
  use_alpha_row_plain(out + 4 * i, in + 4 * i, count - i);
}

static void use_alpha_row(unsigned char *out, const unsigned char *in, int count) {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2)
    use_alpha_row_avx2(out, in, count);
  else
    use_alpha_row_plain(out, in, count);
}
#else
static void use_alpha_row(unsigned char *out, const unsigned char *in, int count) {
  use_alpha_row_plain(out, in, count);
}
#endif

void zarn_bitmap::DrawBitmapUseAlpha(const zarn_bitmap &source, int x, int y) {
  zarn_draw_covered_rows(*this, source, x, y, "Error in zarn_bitmap::DrawBitmapUseAlpha(), pixel data dest failed?\n",
                         "Error in zarn_bitmap::DrawBitmapUseAlpha(), pixel data src failed?\n", use_alpha_row);
}
