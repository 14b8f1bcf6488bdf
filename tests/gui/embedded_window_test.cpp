// Embedded window: image size rules, SetSize / ResetSize, painting only when
// shown, and the animation list.
#include "gui/embedded_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gui/gui_test_support.h"
#include "tests/support/report_capture.h"

namespace {

// Records what the base class asks of its subclass.
class probe_window : public zarn_embedded_window {
 public:
  // Virtual calls made while the base constructor runs don't reach the overrides below, so
  // resize_calls starts recording only after construction.
  probe_window(wxWindow *parent, const wxSize &size, const wxString &name = "probe")
      : zarn_embedded_window(parent, wxID_ANY, name, wxDefaultPosition, size, wxBORDER_NONE) {}
  // Stores the flag as passed. In the tests below 1 goes with a changed size or a ResetSize, and 0
  // with a SetSize that leaves the size as it was.
  void resize(int changed) override { resize_calls.push_back(changed); }
  // paint_count is what the paint test polls while it pumps events, so it has to go up on every
  // paint.
  void repaint_dc(zarn_bitmap &bitmap) override {
    paint_count++;
    bitmap.Clear(zarn_color{10, 20, 30});
  }
  std::vector<int> resize_calls;
  int paint_count = 0;
};

// Returns the list from its head, which the tests expect to be the most recently started window.
// With a cycle the walk ends at 100 entries, and the comparison with the expected members then
// fails.
std::vector<zarn_embedded_window *> animation_members() {
  std::vector<zarn_embedded_window *> members;
  // Bounded walk: a cycle in the list would otherwise hang the test.
  for (zarn_embedded_window *w = zarn_embedded_window::animation_list; w && members.size() < 100;
       w = w->animation_next)
    members.push_back(w);
  return members;
}

}  // namespace

// Width and height are raised to 1 independently of each other: (5, -3) gives a 5 x 1 image, while
// (0, 7) gives 1 x 7.
TEST(embedded_window, image_is_at_least_one_pixel_each_way_and_starts_opaque_black) {
  struct {
    wxSize size;
    int width, height;
  } cases[] = {{wxSize(-1, -1), 1, 1}, {wxSize(0, 0), 1, 1}, {wxSize(0, 7), 1, 7}, {wxSize(5, -3), 5, 1},
               {wxSize(4, 3), 4, 3}};
  // Declared before the windows so that it is destroyed after them. The toolkit deletes the
  // children a parent still has, which must not happen to windows that are local variables.
  test_frame parent;
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.x << " x " << c.size.y);
    probe_window window(parent.frame, c.size);
    ASSERT_NE(window.paint_bitmap, nullptr);
    EXPECT_EQ(window.paint_bitmap->GetWidth(), c.width);
    EXPECT_EQ(window.paint_bitmap->GetHeight(), c.height);
    std::vector<rgb> pixels = read_pixels(*window.paint_bitmap);
    // read_pixels returns nothing when the pixels can't be read, so without this check the colour
    // loop would pass without testing a single pixel.
    ASSERT_EQ(pixels.size(), size_t(c.width * c.height));
    for (const rgb &p : pixels) EXPECT_EQ(p, (rgb{0, 0, 0}));
    // Looks at the bottom right pixel, the furthest from the start of the image. read_alpha gives
    // -1 when the bitmap can't be read, which fails here too.
    EXPECT_EQ(read_alpha(*window.paint_bitmap, c.width - 1, c.height - 1), 255);
    EXPECT_EQ(window.animation_next, nullptr);
    EXPECT_TRUE(window.resize_calls.empty());
  }
}

// One window goes through a series of sizes, and resize_calls grows by one entry per SetSize: 1
// when the image was replaced, 0 when it was kept. The steps build on each other, so their order
// matters.
TEST(embedded_window, set_size_replaces_the_image_only_on_a_real_change) {
  test_frame parent;
  probe_window window(parent.frame, wxSize(20, 20));

  window.SetSize(10, 280, 460, 10);
  EXPECT_EQ(window.GetSize(), wxSize(460, 10));
  EXPECT_EQ(window.GetPosition(), wxPoint(10, 280));
  ASSERT_EQ(window.paint_bitmap->GetWidth(), 460);
  ASSERT_EQ(window.paint_bitmap->GetHeight(), 10);
  for (const rgb &p : read_pixels(*window.paint_bitmap)) ASSERT_EQ(p, (rgb{0, 0, 0}));
  EXPECT_EQ(window.resize_calls, std::vector<int>({1}));

  // Same size again: the image and what was drawn in it stay.
  window.paint_bitmap->DrawPixel(3, 4, 200, 100, 50);
  // Kept to show that the next call leaves the same bitmap object in place, not an equal copy.
  zarn_bitmap *image = window.paint_bitmap;
  window.SetSize(10, 280, 460, 10);
  EXPECT_EQ(window.paint_bitmap, image);
  // Pixels are stored row by row, so column 3 of row 4 in an image 460 wide is at index 4 * 460 +
  // 3 = 1843.
  EXPECT_EQ(read_pixels(*window.paint_bitmap)[4 * 460 + 3], (rgb{200, 100, 50}));
  // resize is called even when nothing changed, with 0 as its argument.
  EXPECT_EQ(window.resize_calls, std::vector<int>({1, 0}));

  // The two-argument form keeps the position; 0 counts as 1.
  window.SetSize(0, 5);
  EXPECT_EQ(window.GetSize(), wxSize(1, 5));
  EXPECT_EQ(window.GetPosition(), wxPoint(10, 280));
  EXPECT_EQ(window.paint_bitmap->GetWidth(), 1);
  EXPECT_EQ(window.paint_bitmap->GetHeight(), 5);
  EXPECT_EQ(window.resize_calls, std::vector<int>({1, 0, 1}));

  // The width is raised to 1 before it is compared: -4 x 5 becomes 1 x 5, the size the window
  // already has, so this counts as no change.
  window.SetSize(-4, 5);
  EXPECT_EQ(window.resize_calls, std::vector<int>({1, 0, 1, 0}));

  // A change of height alone is a change too.
  window.SetSize(3, 7, 1, 6);
  EXPECT_EQ(window.GetPosition(), wxPoint(3, 7));
  EXPECT_EQ(window.paint_bitmap->GetHeight(), 6);
  EXPECT_EQ(window.resize_calls, std::vector<int>({1, 0, 1, 0, 1}));
}

// ResetSize passes 1 to resize although the size is the same, and the drawn pixel shows that the
// image was neither replaced nor cleared.
TEST(embedded_window, reset_size_reports_a_change_and_keeps_the_image) {
  test_frame parent;
  probe_window window(parent.frame, wxSize(8, 8));
  window.paint_bitmap->DrawPixel(1, 1, 9, 8, 7);
  zarn_bitmap *image = window.paint_bitmap;
  window.ResetSize();
  EXPECT_EQ(window.resize_calls, std::vector<int>({1}));
  EXPECT_EQ(window.paint_bitmap, image);
  EXPECT_EQ(read_pixels(*window.paint_bitmap)[1 * 8 + 1], (rgb{9, 8, 7}));
}

TEST(embedded_window, toolkit_resizing_does_not_touch_the_image) {
  test_frame parent;
  probe_window window(parent.frame, wxSize(8, 8));
  // The qualified name selects the toolkit's own SetSize instead of the one in
  // zarn_embedded_window. The window is asked to become 30 x 40 while its image stays 8 x 8 and
  // resize is not called.
  window.wxWindow::SetSize(wxSize(30, 40));
  EXPECT_EQ(window.paint_bitmap->GetWidth(), 8);
  EXPECT_EQ(window.paint_bitmap->GetHeight(), 8);
  EXPECT_TRUE(window.resize_calls.empty());
}

TEST(embedded_window, only_a_shown_window_paints) {
  // Clear of the other tests that show windows on the same X server.
  test_frame parent(wxPoint(900, 600), wxSize(200, 100));
  probe_window shown(parent.frame, wxSize(50, 50), "shown");
  probe_window hidden(parent.frame, wxSize(50, 50), "hidden");
  // The two windows sit side by side, at x 0 to 49 and 60 to 109, so neither covers the other and
  // a missing paint can't be put down to overlap.
  shown.SetSize(0, 0, 50, 50);
  hidden.SetSize(60, 0, 50, 50);
  // Hidden before the frame is shown, so that showing the frame doesn't paint it even once.
  hidden.Hide();
  parent.frame->Show();
  ASSERT_TRUE(pump_events_until([&] { return shown.paint_count > 0; })) << "the shown window never painted";

  // The window may have painted several times by now, so the repaint is measured against the
  // current count rather than a fixed number.
  int shown_before = shown.paint_count;
  shown.repaint();
  hidden.repaint();
  ASSERT_TRUE(pump_events_until([&] { return shown.paint_count > shown_before; }));
  // A paint of the hidden window could still be pending when the shown one is done. The extra 100
  // ms give it time to arrive before the count is checked.
  pump_events_for(100);
  EXPECT_EQ(hidden.paint_count, 0);

  // Once shown, the same window paints.
  hidden.Show();
  hidden.repaint();
  EXPECT_TRUE(pump_events_until([&] { return hidden.paint_count > 0; }));
}

namespace {

// A window whose animation callback records the call and runs a test action.
class animated_window : public probe_window {
 public:
  // Windows of one test are given the same calls vector, so it holds the order of callbacks across
  // windows. The vector is not owned and must outlive the window.
  animated_window(wxWindow *parent, std::vector<std::string> *calls, const std::string &name)
      : probe_window(parent, wxSize(4, 4), name), calls(calls), label(name) {}
  // The call is logged before the action runs, as "A:20" for window A and 20 milliseconds, so the
  // entry is there whatever the action does to the list.
  int animation_callback(int milliseconds) override {
    calls->push_back(label + ":" + std::to_string(milliseconds));
    if (action) action();
    return result;
  }
  std::vector<std::string> *calls;
  std::string label;
  std::function<void()> action;
  // Nonzero keeps the window in the list after the callback; 0 makes animation_update remove it.
  int result = 1;
};

// A window that animates without overriding the callback.
class plain_window : public probe_window {
 public:
  explicit plain_window(wxWindow *parent) : probe_window(parent, wxSize(4, 4)) {}
};

// The list head is static and so outlives a test. TearDown runs after the test body's windows are
// destroyed but before the fixture's parent frame is.
class animation_list_test : public testing::Test {
 protected:
  void TearDown() override {
    // The test's windows are gone by now: forget them without walking the list.
    zarn_embedded_window::animation_list = nullptr;
  }
  test_frame parent;
  std::vector<std::string> calls;
};

}  // namespace

TEST_F(animation_list_test, start_and_stop_keep_each_window_once) {
  animated_window a(parent.frame, &calls, "A"), b(parent.frame, &calls, "B");
  a.start_animation();
  a.start_animation();
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&a}));
  b.stop_animation();  // not listed: nothing happens
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&a}));
  b.start_animation();
  // B started last and is at the head, so a new window goes in front of those already listed.
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&b, &a}));
  // Removing the last, then the first.
  a.stop_animation();
  // Removal also clears the link, so a stopped window doesn't keep pointing into the list.
  EXPECT_EQ(a.animation_next, nullptr);
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&b}));
  b.stop_animation();
  EXPECT_TRUE(animation_members().empty());
  // A stopped window can start again.
  a.start_animation();
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&a}));
}

TEST_F(animation_list_test, update_calls_newest_first_and_drops_windows_that_return_zero) {
  animated_window a(parent.frame, &calls, "A"), b(parent.frame, &calls, "B"), c(parent.frame, &calls, "C");
  a.start_animation();
  b.start_animation();
  c.start_animation();
  b.result = 0;
  zarn_embedded_window::animation_update(20);
  // Started as A, B, C and called in reverse. A is still reached after B returned 0, so dropping a
  // window in the middle doesn't cut the walk short.
  EXPECT_EQ(calls, std::vector<std::string>({"C:20", "B:20", "A:20"}));
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&c, &a}));
  EXPECT_EQ(b.animation_next, nullptr);

  calls.clear();
  a.result = 0;
  c.result = 0;
  zarn_embedded_window::animation_update(7);
  EXPECT_EQ(calls, std::vector<std::string>({"C:7", "A:7"}));
  EXPECT_TRUE(animation_members().empty());

  calls.clear();
  zarn_embedded_window::animation_update(20);
  EXPECT_TRUE(calls.empty());
}

TEST_F(animation_list_test, callbacks_may_stop_themselves_and_start_others) {
  animated_window a(parent.frame, &calls, "A"), b(parent.frame, &calls, "B"), c(parent.frame, &calls, "C"),
      d(parent.frame, &calls, "D");
  a.start_animation();
  b.start_animation();
  c.start_animation();
  // B leaves the list itself but still reports success; C starts D.
  b.action = [&] { b.stop_animation(); };
  // D is added in front of C, which the walk has already reached, so D gets no call in this pass.
  c.action = [&] { d.start_animation(); };
  zarn_embedded_window::animation_update(20);
  EXPECT_EQ(calls, std::vector<std::string>({"C:20", "B:20", "A:20"}));
  // D joined at the head during the walk, so it is called first next time.
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&d, &c, &a}));

  calls.clear();
  // Without this C would start D again in the second pass. B's return value of 1 didn't put it
  // back in the list, so it is missing from the calls below.
  c.action = nullptr;
  zarn_embedded_window::animation_update(20);
  EXPECT_EQ(calls, std::vector<std::string>({"D:20", "C:20", "A:20"}));
}

TEST_F(animation_list_test, destroying_a_window_takes_it_off_the_list) {
  animated_window a(parent.frame, &calls, "A"), c(parent.frame, &calls, "C");
  a.start_animation();
  {
    animated_window b(parent.frame, &calls, "B");
    b.start_animation();
    // Started inside the block so that the list is C, B, A when B is destroyed. The destructor
    // therefore has to unlink a window from the middle and join C to A.
    c.start_animation();
  }
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&c, &a}));
  zarn_embedded_window::animation_update(20);
  EXPECT_EQ(calls, std::vector<std::string>({"C:20", "A:20"}));
}

TEST_F(animation_list_test, window_without_a_callback_reports_once_and_leaves_the_list) {
  report_capture cap(1);
  plain_window plain(parent.frame);
  animated_window a(parent.frame, &calls, "A");
  a.start_animation();
  // Started last, so it is called first in the pass; A must still be called after it has been
  // dropped.
  plain.start_animation();
  zarn_embedded_window::animation_update(20);
  zarn_embedded_window::animation_update(20);
  const std::string line =
      "Error in zarn_embedded_window::animation_callback(), this handler should never be called.";
  EXPECT_TRUE(cap.has_line(line)) << cap.text();
  // Comparing the whole text proves a single report over two updates: the base callback returns 0,
  // so the window is gone before the second one.
  EXPECT_EQ(cap.text(), line + "\n");
  EXPECT_EQ(animation_members(), std::vector<zarn_embedded_window *>({&a}));
  EXPECT_EQ(calls, std::vector<std::string>({"A:20", "A:20"}));
}

TEST(embedded_window, base_callback_is_silent_at_log_level_zero) {
  test_frame parent;
  report_capture cap(0);
  plain_window plain(parent.frame);
  // Called directly, without the list. The return value is 0 here as well, so the log level
  // affects the message and not the result.
  EXPECT_EQ(plain.animation_callback(20), 0);
  EXPECT_EQ(cap.text(), "");
}
