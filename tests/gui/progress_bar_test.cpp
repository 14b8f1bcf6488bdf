// Progress bar: what a paint draws for each percentage, and when a paint is requested.
#include "gui/progress_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/gui/gui_test_support.h"

namespace {

// Counts the repaint requests that reach the toolkit.
class counting_bar : public zarn_progress_bar {
 public:
  explicit counting_bar(wxWindow *parent) : zarn_progress_bar(parent, wxID_ANY, "test bar") {}
  void Refresh(bool erase_background, const wxRect *rect) override {
    requests++;
    last_erase = erase_background;
    last_rect = rect;
    zarn_progress_bar::Refresh(erase_background, rect);
  }
  int requests = 0;
  bool last_erase = true;
  const wxRect *last_rect = nullptr;
};

const rgb fg{10, 200, 30};
const rgb bg{40, 50, 60};

}  // namespace

TEST(progress_bar, starts_borderless_20_by_20_green_on_black_and_stale) {
  test_frame parent;
  counting_bar bar(parent.frame);
  EXPECT_EQ(bar.GetSize(), wxSize(20, 20));
  EXPECT_EQ(bar.GetWindowBorderSize(), wxSize(0, 0));
  EXPECT_EQ(bar.GetName(), "test bar");
  EXPECT_EQ(bar.displayed_percent, -1.0);
  EXPECT_EQ(bar.progress_percent, 0.0);
  EXPECT_EQ(bar.fg_color.red, 0);
  EXPECT_EQ(bar.fg_color.green, 255);
  EXPECT_EQ(bar.fg_color.blue, 0);
  EXPECT_EQ(bar.bg_color.red + bar.bg_color.green + bar.bg_color.blue, 0);

  // A paint with the colours left as they are shows the defaults: green, then black.
  zarn_bitmap image(20, 20);
  bar.set_progress_percent_nodisplay(50.0);
  bar.repaint_dc(image);
  std::vector<rgb> pixels = read_pixels(image);
  EXPECT_EQ(pixels[0], (rgb{0, 255, 0}));
  EXPECT_EQ(pixels[19], (rgb{0, 0, 0}));
}

TEST(progress_bar, paints_the_filled_part_for_each_percentage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double percent;
    int filled;
  } cases[] = {{50.0, 230}, {0.0, 0},     {0.3, 1},   {0.2, 0},  {100.0, 460}, {150.0, 460},
               {-5.0, 0},   {nan, 0},     {inf, 460}, {-inf, 0}, {99.9, 459},  {1e300, 460}};
  test_frame parent;
  counting_bar bar(parent.frame);
  bar.SetSize(10, 280, 460, 10);
  bar.set_fg_color(fg.red, fg.green, fg.blue);
  bar.set_bg_color(bg.red, bg.green, bg.blue);
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << " percent");
    // Start from a colour the bar never uses, so that any pixel left out shows.
    zarn_bitmap image(460, 10);
    image.Clear(zarn_color{255, 0, 255});
    bar.set_progress_percent_nodisplay(c.percent);
    bar.repaint_dc(image);
    std::vector<rgb> pixels = read_pixels(image);
    ASSERT_EQ(pixels.size(), 4600u);
    int wrong = 0;
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 460; x++)
        if (!(pixels[y * 460 + x] == (x < c.filled ? fg : bg)) && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << pixels[y * 460 + x];
    EXPECT_EQ(wrong, 0);
    if (std::isnan(c.percent))
      EXPECT_TRUE(std::isnan(bar.displayed_percent));
    else
      EXPECT_EQ(bar.displayed_percent, c.percent);
  }
}

TEST(progress_bar, leaves_the_alpha_channel_alone) {
  test_frame parent;
  counting_bar bar(parent.frame);
  bar.SetSize(4, 1);
  zarn_bitmap image(4, 1);
  bar.set_progress_percent_nodisplay(50.0);
  bar.repaint_dc(image);
  EXPECT_EQ(read_alpha(image, 0, 0), 255);
  EXPECT_EQ(read_alpha(image, 3, 0), 255);
}

TEST(progress_bar, requests_a_paint_only_when_the_shown_percentage_is_stale) {
  test_frame parent;
  counting_bar bar(parent.frame);
  zarn_bitmap image(20, 20);

  // New bar: -1 shown against 0 stored.
  bar.display();
  EXPECT_EQ(bar.requests, 1);
  EXPECT_FALSE(bar.last_erase);
  EXPECT_EQ(bar.last_rect, nullptr);

  bar.repaint_dc(image);
  bar.display();
  bar.set_progress_percent(0.0);
  EXPECT_EQ(bar.requests, 1);

  bar.set_progress_percent(40.0);
  EXPECT_EQ(bar.requests, 2);
  // Still unpainted, so still stale.
  bar.set_progress_percent(40.0);
  EXPECT_EQ(bar.requests, 3);
  bar.repaint_dc(image);
  bar.set_progress_percent(40.0);
  bar.display();
  EXPECT_EQ(bar.requests, 3);

  // Colours alone never ask for a paint.
  bar.set_fg_color(1, 2, 3);
  bar.set_bg_color(4, 5, 6);
  EXPECT_EQ(bar.requests, 3);

  // Storing without display asks for nothing until display().
  bar.set_progress_percent_nodisplay(60.0);
  EXPECT_EQ(bar.requests, 3);
  EXPECT_EQ(bar.displayed_percent, 40.0);
  bar.display();
  EXPECT_EQ(bar.requests, 4);

  // A percentage that is not a number never counts as shown.
  bar.set_progress_percent(std::nan(""));
  EXPECT_EQ(bar.requests, 5);
  bar.repaint_dc(image);
  bar.display();
  EXPECT_EQ(bar.requests, 6);

  // A size change through SetSize repaints whatever the percentage.
  bar.set_progress_percent(10.0);
  bar.repaint_dc(image);
  int before = bar.requests;
  bar.SetSize(30, 5);
  EXPECT_EQ(bar.requests, before + 1);
}

// While the amount of work is unknown, the bar shows a block sliding to and
// fro, moved by the animation calls of the owner's timer; it goes back to the
// percentage when the activity ends.
TEST(progress_bar, activity_slides_a_block_with_the_animation_calls) {
  test_frame parent;
  counting_bar bar(parent.frame);
  bar.SetSize(0, 0, 480, 10);
  bar.set_fg_color(fg.red, fg.green, fg.blue);
  bar.set_bg_color(bg.red, bg.green, bg.blue);
  bar.set_progress_percent_nodisplay(50.0);
  const int block = zarn_progress_bar::activity_block_width, cycle = zarn_progress_bar::activity_cycle_ms;
  auto block_left = [&]() {
    zarn_bitmap image(480, 10);
    bar.repaint_dc(image);
    std::vector<rgb> pixels = read_pixels(image);
    int left = -1, count = 0;
    for (int x = 0; x < 480; x++)
      if (pixels[size_t(5 * 480 + x)] == fg) {
        if (left < 0) left = x;
        count++;
      }
    return count == block ? left : -1 - count;
  };
  bar.set_activity(1);
  EXPECT_EQ(0, block_left());
  int requests = bar.requests;
  zarn_embedded_window::animation_update(cycle / 4);
  EXPECT_GT(bar.requests, requests);
  EXPECT_EQ((480 - block) / 2, block_left());
  zarn_embedded_window::animation_update(cycle / 4);
  EXPECT_EQ(480 - block, block_left());
  zarn_embedded_window::animation_update(cycle / 4);  // and back
  EXPECT_EQ((480 - block) / 2, block_left());

  bar.set_activity(0);
  EXPECT_EQ(0, bar.animation_callback(20));
  requests = bar.requests;
  zarn_embedded_window::animation_update(cycle / 4);
  EXPECT_EQ(requests, bar.requests) << "out of the animation list";
  EXPECT_EQ(-1 - 240, block_left()) << "the percentage again";
}
