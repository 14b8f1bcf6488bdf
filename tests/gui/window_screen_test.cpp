// A real window on the X server: a frame holding an embedded window and a
// progress bar is shown, paints, and the pixels read back from the screen must
// be exactly what repaint_dc drew into the off-screen images.
#include <gtest/gtest.h>

#include "gui/embedded_window.h"
#include "gui/frame_app.h"
#include "gui/progress_bar.h"
#include "tests/gui/gui_test_support.h"
#include "tests/gui/screen_grab.h"

namespace {

// Draws bands of colour that differ along both axes, so that a shifted,
// clipped, scaled or partial copy to the screen cannot match.
class pattern_window : public zarn_embedded_window {
 public:
  explicit pattern_window(wxWindow *parent)
      : zarn_embedded_window(parent, wxID_ANY, "pattern", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {}
  void resize(int) override { repaint(); }
  void repaint_dc(zarn_bitmap &bitmap) override {
    paint_count++;
    int w = bitmap.GetWidth(), h = bitmap.GetHeight();
    for (int x = 0, i = 0; x < w; x += 8, i++)
      bitmap.DrawFilledRectangle(x, 0, x + 7, h / 2 - 1, zarn_color{(i * 9 + phase) & 255, 255 - i * 7, 40});
    for (int y = h / 2, i = 0; y < h; y += 3, i++)
      bitmap.DrawFilledRectangle(0, y, w - 1, y + 2, zarn_color{phase, (i * 11) & 255, 250 - i * 5});
    bitmap.DrawPixel(w - 1, h - 1, 255, 255, 255);
  }
  int phase = 0;
  int paint_count = 0;
};

wxRect screen_area(wxWindow *window) {
  return wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetSize());
}

std::vector<rgb> bar_pixels(int width, int height, int filled) {
  std::vector<rgb> pixels;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) pixels.push_back(x < filled ? rgb{128, 128, 128} : rgb{32, 32, 32});
  return pixels;
}

// Index of the first differing pixel, or -1.
int first_difference(const std::vector<rgb> &a, const std::vector<rgb> &b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); i++)
    if (!(a[i] == b[i])) return int(i);
  return -1;
}

class window_screen : public testing::Test {
 protected:
  // Tests may run at the same time on one X server: each fixture keeps to its
  // own part of the screen, clear of the other window tests.
  virtual wxPoint place() const { return wxPoint(40, 30); }
  void SetUp() override {
    frame = new zarn_frame(nullptr, wxID_ANY, "Screen test", place(), wxSize(240, 120),
                           wxBORDER_NONE | wxFRAME_TOOL_WINDOW);
    pattern = new pattern_window(frame);
    pattern->SetSize(0, 0, 240, 90);
    bar = new zarn_progress_bar(frame, wxID_ANY, "bar");
    bar->set_bg_color(32, 32, 32);
    bar->set_fg_color(128, 128, 128);
    bar->SetSize(10, 100, 220, 10);
    bar->set_progress_percent(50.0);
    frame->Show();
  }
  void TearDown() override {
    frame->Destroy();
    wxTheApp->ProcessIdle();
  }
  // Pumps events until the area on screen shows `expected`; returns the last grab.
  std::vector<rgb> wait_for_screen(wxWindow *window, const std::vector<rgb> &expected) {
    std::vector<rgb> seen;
    pump_events_until([&] {
      seen = grab_screen(screen_area(window));
      return first_difference(seen, expected) < 0;
    });
    return seen;
  }
  void expect_screen(wxWindow *window, const std::vector<rgb> &expected, const std::vector<rgb> &seen) {
    int at = first_difference(seen, expected);
    if (at < 0) return;
    int w = window->GetSize().x;
    if (seen.size() != expected.size())
      ADD_FAILURE() << "grabbed " << seen.size() << " pixels, expected " << expected.size();
    else
      ADD_FAILURE() << window->GetName() << ": screen pixel (" << at % w << ", " << at / w << ") is " << seen[at]
                    << ", drawn " << expected[at];
  }
  zarn_frame *frame = nullptr;
  pattern_window *pattern = nullptr;
  zarn_progress_bar *bar = nullptr;
};

class progress_bar_screen : public window_screen {
 protected:
  wxPoint place() const override { return wxPoint(40, 200); }
};

}  // namespace

TEST_F(window_screen, what_repaint_dc_drew_is_what_the_screen_shows) {
  ASSERT_TRUE(pump_events_until([&] { return pattern->paint_count > 0 && bar->displayed_percent == 50.0; }))
      << "the windows never painted";
  std::vector<rgb> drawn = read_pixels(*pattern->paint_bitmap);
  ASSERT_EQ(drawn.size(), 240u * 90u);
  expect_screen(pattern, drawn, wait_for_screen(pattern, drawn));
  expect_screen(bar, bar_pixels(220, 10, 110), wait_for_screen(bar, bar_pixels(220, 10, 110)));

  // A new drawing reaches the screen after repaint().
  pattern->phase = 99;
  int painted = pattern->paint_count;
  pattern->repaint();
  ASSERT_TRUE(pump_events_until([&] { return pattern->paint_count > painted; }));
  std::vector<rgb> redrawn = read_pixels(*pattern->paint_bitmap);
  ASSERT_GE(first_difference(redrawn, drawn), 0) << "the new phase drew the same picture";
  expect_screen(pattern, redrawn, wait_for_screen(pattern, redrawn));
}

TEST_F(progress_bar_screen, shows_new_percentages_only_when_displayed) {
  ASSERT_TRUE(pump_events_until([&] { return bar->displayed_percent == 50.0; }));
  expect_screen(bar, bar_pixels(220, 10, 110), wait_for_screen(bar, bar_pixels(220, 10, 110)));

  bar->set_progress_percent(75.0);
  expect_screen(bar, bar_pixels(220, 10, 165), wait_for_screen(bar, bar_pixels(220, 10, 165)));

  // Stored from the "updater" side without a display: the screen keeps 75 percent.
  bar->set_progress_percent_nodisplay(20.0);
  pump_events_for(200);
  expect_screen(bar, bar_pixels(220, 10, 165), grab_screen(screen_area(bar)));
  EXPECT_EQ(bar->displayed_percent, 75.0);

  bar->display();
  expect_screen(bar, bar_pixels(220, 10, 44), wait_for_screen(bar, bar_pixels(220, 10, 44)));
}
