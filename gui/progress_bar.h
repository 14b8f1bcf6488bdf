// A flat, borderless horizontal bar that shows a percentage: a filled part in
// the foreground colour followed by the rest in the background colour. Drawn
// into its embedded window's off-screen image; the toolkit owns the window.
// The percentage may be stored from another thread (set_progress_percent_nodisplay);
// everything else runs on the GUI thread.
//
// Activity: while the amount of work is not known yet (the list of files is
// being fetched), the bar shows a block of the foreground colour sliding to
// and fro instead of a percentage, moved by the embedded windows' animation
// call (the owner's timer drives zarn_embedded_window::animation_update).
#pragma once

#include <atomic>

#include "gui/embedded_window.h"

class zarn_progress_bar : public zarn_embedded_window {
 public:
  // 20 x 20 pixels at the default position, no border; size it with SetSize.
  zarn_progress_bar(wxWindow *parent, int id, const wxString &name);
  ~zarn_progress_bar() override;

  void resize(int changed) override;
  void repaint_dc(zarn_bitmap &bitmap) override;

  // Colours take effect at the next paint; they do not request one.
  void set_fg_color(int red, int green, int blue);
  void set_bg_color(int red, int green, int blue);
  // Stores the percentage and asks for a paint when it differs from the one shown.
  void set_progress_percent(double percent);
  // Stores the percentage only; touches no toolkit object, so any thread may call it.
  void set_progress_percent_nodisplay(double percent);
  // Asks for a paint when the stored percentage differs from the one shown.
  void display();

  // Shows the sliding block (1) or the percentage (0). The owner takes the
  // bar out of the animation list (0) before destroying it.
  void set_activity(int on);
  int activity() const { return activity_on; }
  // Moves the block by the time passed; 1 while the activity lasts.
  int animation_callback(int milliseconds) override;
  enum { activity_block_width = 80, activity_cycle_ms = 2400 };

  // The percentage the last paint showed; -1 before the first paint.
  double displayed_percent;
  // The current percentage, normally 0 to 100; written by the updater thread,
  // read by the GUI thread, so always loaded and stored whole.
  std::atomic<double> progress_percent;
  zarn_color fg_color;
  zarn_color bg_color;

 private:
  int activity_on = 0;
  int activity_ms = 0;  // time into the activity's to-and-fro cycle
};
