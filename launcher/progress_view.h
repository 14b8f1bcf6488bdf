// What the update's events tell the window, as an interface the window
// implements (launcher_mw), so that the update side never holds the window
// itself: the part of the whole update done, and the transfer in hand.
// Both calls come on the updater thread; an implementation hands what it
// hears to its own thread and touches no window from the caller's.
#pragma once

#include "launcher/download_line.h"

class launcher_progress_view {
 public:
  virtual ~launcher_progress_view() {}
  // The part of the downloads done, 0 to 100.
  virtual void show_progress(double percent) = 0;
  // The transfer in hand: its build, its bytes, its smoothed speed.
  virtual void show_download(const launcher_download_status &status) = 0;
};
