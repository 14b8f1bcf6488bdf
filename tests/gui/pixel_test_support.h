// Pixel helpers for the drawing tests: read and write all four channels of a
// toolkit bitmap through the toolkit's own raw access (independent of the
// code under test), fill a bitmap with a pattern in which every pixel differs;
// check the debug log lines of a drawing call that cannot reach its pixels.
#pragma once

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/rawbmp.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/report_capture.h"

struct rgba {
  int red, green, blue, alpha;
  bool operator==(const rgba &o) const {
    return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
  }
  bool operator!=(const rgba &o) const { return !(*this == o); }
};

inline std::ostream &operator<<(std::ostream &out, const rgba &c) {
  return out << "(" << c.red << ", " << c.green << ", " << c.blue << ", a " << c.alpha << ")";
}

inline rgba get_pixel(wxBitmap &bitmap, int x, int y) {
  wxAlphaPixelData data(bitmap);
  if (!data) return {-1, -1, -1, -1};
  wxAlphaPixelData::Iterator p(data);
  p.MoveTo(data, x, y);
  return {p.Red(), p.Green(), p.Blue(), p.Alpha()};
}

inline void set_pixel(wxBitmap &bitmap, int x, int y, const rgba &c) {
  wxAlphaPixelData data(bitmap);
  if (!data) return;
  wxAlphaPixelData::Iterator p(data);
  p.MoveTo(data, x, y);
  p.Red() = static_cast<unsigned char>(c.red);
  p.Green() = static_cast<unsigned char>(c.green);
  p.Blue() = static_cast<unsigned char>(c.blue);
  p.Alpha() = static_cast<unsigned char>(c.alpha);
}

// The pattern value of pixel (x, y); `seed` tells two patterns apart.
inline rgba pattern_pixel(int x, int y, int seed) {
  return {(x * 13 + seed) & 255, (y * 29 + seed * 7) & 255, (x * 7 + y * 3 + seed) & 255,
          (x * 11 + y * 17 + 1 + seed) & 255};
}

inline void fill_pattern(wxBitmap &bitmap, int seed) {
  for (int y = 0; y < bitmap.GetHeight(); y++)
    for (int x = 0; x < bitmap.GetWidth(); x++) set_pixel(bitmap, x, y, pattern_pixel(x, y, seed));
}

// Every pixel, row by row.
inline std::vector<rgba> snapshot(wxBitmap &bitmap) {
  std::vector<rgba> all;
  for (int y = 0; y < bitmap.GetHeight(); y++)
    for (int x = 0; x < bitmap.GetWidth(); x++) all.push_back(get_pixel(bitmap, x, y));
  return all;
}

// Runs the drawing call with the debug log at level 2, where it must write
// exactly the line `message` (nothing when message is null), then at level 1,
// where it must write nothing.
inline void expect_logged_only_above_level_1(const std::function<void()> &draw, const char *message) {
  SCOPED_TRACE(message ? message : "(no report)");
  {
    report_capture cap(2);
    draw();
    EXPECT_EQ(cap.text(), message ? std::string(message) + "\n" : std::string());
  }
  report_capture quiet(1);
  draw();
  EXPECT_EQ(quiet.text(), "");
}
