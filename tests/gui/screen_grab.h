// Reading a window's pixels back from the X server, for the tests that check
// what really reached the screen, and saving them as a PNG to look at.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/image.h>

#include <vector>

#include "tests/gui/gui_test_support.h"

// The screen's pixels in the rectangle, row by row, read from the X server on
// a connection of our own. (Reads through the toolkit's screen device context
// returned stale pixels after the first read on GTK 3.)
inline std::vector<rgb> grab_screen(const wxRect &area) {
  std::vector<rgb> pixels;
  Display *display = XOpenDisplay(nullptr);
  if (!display) return pixels;
  XSync(display, False);
  XImage *image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height,
                            AllPlanes, ZPixmap);
  if (image) {
    for (int y = 0; y < area.height; y++)
      for (int x = 0; x < area.width; x++) {
        unsigned long p = XGetPixel(image, x, y);
        pixels.push_back({int((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
                          int((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
                          int((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))});
      }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return pixels;
}

// Saves pixels of a width x height grab as a PNG file: 1 when written.
inline int save_grab_png(const std::vector<rgb> &pixels, int width, int height, const char *path) {
  if (pixels.size() != size_t(width) * size_t(height)) return 0;
  wxImage image(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const rgb &p = pixels[size_t(y) * size_t(width) + size_t(x)];
      image.SetRGB(x, y, p.red, p.green, p.blue);
    }
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  return image.SaveFile(path, wxBITMAP_TYPE_PNG) ? 1 : 0;
}
