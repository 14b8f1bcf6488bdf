// Helpers shared by the window tests: running the toolkit's event loop for a
// bounded time, reading pixels of toolkit bitmaps, and a hidden parent frame.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/rawbmp.h>
#include <wx/utils.h>

#include <functional>

struct rgb {
  int red, green, blue;
  bool operator==(const rgb &o) const { return red == o.red && green == o.green && blue == o.blue; }
};

inline std::ostream &operator<<(std::ostream &out, const rgb &c) {
  return out << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

// Runs pending toolkit events until done() holds or about limit_ms passed.
inline bool pump_events_until(const std::function<bool()> &done, int limit_ms = 5000) {
  for (int waited = 0; waited <= limit_ms; waited += 10) {
    wxTheApp->Yield(false);
    wxTheApp->ProcessIdle();
    if (done()) return true;
    wxMilliSleep(10);
  }
  return false;
}

// Runs pending toolkit events for about `ms` milliseconds.
inline void pump_events_for(int ms) {
  pump_events_until([] { return false; }, ms);
}

// Red, green and blue of every pixel, row by row; empty when the pixels cannot be read.
inline std::vector<rgb> read_pixels(wxBitmap &bitmap) {
  std::vector<rgb> pixels;
  wxAlphaPixelData data(bitmap);
  if (!data) return pixels;
  wxAlphaPixelData::Iterator row(data);
  for (int y = 0; y < data.GetHeight(); y++) {
    wxAlphaPixelData::Iterator p = row;
    for (int x = 0; x < data.GetWidth(); x++, ++p) pixels.push_back({p.Red(), p.Green(), p.Blue()});
    row.OffsetY(data, 1);
  }
  return pixels;
}

inline int read_alpha(wxBitmap &bitmap, int x, int y) {
  wxAlphaPixelData data(bitmap);
  if (!data) return -1;
  wxAlphaPixelData::Iterator p(data);
  p.MoveTo(data, x, y);
  return p.Alpha();
}

// A top-level frame that parents the windows of one test and is destroyed with it.
class test_frame {
 public:
  explicit test_frame(const wxPoint &position = wxPoint(0, 0), const wxSize &size = wxSize(300, 200))
      : frame(new wxFrame(nullptr, wxID_ANY, "test", position, size, wxBORDER_NONE)) {}
  ~test_frame() {
    frame->Destroy();
    wxTheApp->ProcessIdle();
  }
  wxFrame *frame;
};
