#include "gui/progress_bar.h"

zarn_progress_bar::zarn_progress_bar(wxWindow *parent, int id, const wxString &name)
    : zarn_embedded_window(parent, id, name, wxDefaultPosition, wxSize(20, 20), wxBORDER_NONE),
      displayed_percent(-1.0),
      progress_percent(0.0),
      fg_color{0, 255, 0},
      bg_color{0, 0, 0} {}

zarn_progress_bar::~zarn_progress_bar() {}

void zarn_progress_bar::resize(int) { repaint(); }

void zarn_progress_bar::set_fg_color(int red, int green, int blue) { fg_color = {red, green, blue}; }

void zarn_progress_bar::set_bg_color(int red, int green, int blue) { bg_color = {red, green, blue}; }

// Unequal, or either is not a number (NaN compares unequal to everything).
static bool percent_differs(double a, double b) { return !(a == b); }

void zarn_progress_bar::set_progress_percent(double percent) {
  progress_percent = percent;
  if (percent_differs(displayed_percent, percent)) repaint();
}

void zarn_progress_bar::set_progress_percent_nodisplay(double percent) { progress_percent = percent; }

void zarn_progress_bar::display() {
  if (percent_differs(displayed_percent, progress_percent)) repaint();
}

void zarn_progress_bar::set_activity(int on) {
  if (on == activity_on) return;
  activity_on = on;
  activity_ms = 0;
  if (on)
    start_animation();
  else
    stop_animation();
  repaint();
}

int zarn_progress_bar::animation_callback(int milliseconds) {
  if (!activity_on) return 0;
  activity_ms = (activity_ms + milliseconds) % activity_cycle_ms;
  repaint();
  return 1;
}

void zarn_progress_bar::repaint_dc(zarn_bitmap &bitmap) {
  wxSize size = GetSize();
  wxSize border = GetWindowBorderSize();
  int w = size.GetWidth() - border.GetWidth();
  int h = size.GetHeight() - border.GetHeight();
  if (activity_on) {
    // The block's left edge goes from 0 to w - block and back over one cycle.
    int block = w < activity_block_width ? w : activity_block_width;
    int half = activity_cycle_ms / 2;
    int phase = activity_ms < half ? activity_ms : activity_cycle_ms - activity_ms;
    int left = static_cast<int>(static_cast<long long>(w - block) * phase / half);
    bitmap.DrawFilledRectangle(0, 0, w - 1, h - 1, bg_color);
    bitmap.DrawFilledRectangle(left, 0, left + block - 1, h - 1, fg_color);
    return;
  }
  double percent = progress_percent;
  // Clamp in floating point before truncating: converting a NaN or an
  // out-of-range value to int is undefined. NaN fails the test and fills nothing.
  double filled = w * percent / 100.0;
  int f;
  if (!(filled > 0))
    f = 0;
  else if (filled >= w)
    f = w;
  else
    f = static_cast<int>(filled);
  if (f > 0) bitmap.DrawFilledRectangle(0, 0, f - 1, h - 1, fg_color);
  if (f < w) bitmap.DrawFilledRectangle(f, 0, w - 1, h - 1, bg_color);
  displayed_percent = percent;
}
