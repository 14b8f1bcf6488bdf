// Base class of the custom-drawn windows: a toolkit window that owns an
// off-screen zarn_bitmap of its own size, has its subclass draw the whole
// content into it (repaint_dc) and copies it to the screen on every paint, with
// background erasing suppressed. Also keeps the process-wide list of windows
// that receive periodic animation calls. GUI thread only.
#pragma once

#include <wx/window.h>

#include "gui/bitmap.h"

class zarn_embedded_window : public wxWindow {
 public:
  // A width or height of 0 or less gives a 1-pixel image in that direction.
  zarn_embedded_window(wxWindow *parent, int id, const wxString &name, const wxPoint &position,
                       const wxSize &size, long style);
  // Deletes the image and leaves the animation list, so that the list never
  // holds a destroyed window.
  ~zarn_embedded_window() override;

  // Called after every SetSize / ResetSize; changed is 1 when the image was replaced.
  virtual void resize(int changed) = 0;
  // Draws the complete content into `bitmap`, which keeps what was drawn before.
  virtual void repaint_dc(zarn_bitmap &bitmap) = 0;
  // Advances an animation by `milliseconds`; 0 takes the window out of the list.
  // This default logs an error and returns 0.
  virtual int animation_callback(int milliseconds);
  // The only way to resize the window: replaces the image when the size really
  // changes (a width or height of 0 or less counts as 1), then calls resize.
  virtual void SetSize(int x, int y, int width, int height);
  virtual void SetSize(int width, int height);
  virtual void ResetSize();

  void Refresh(bool erase_background = true, const wxRect *rect = nullptr) override;

  // Asks for a later paint of the whole window without erasing it.
  void repaint();
  void start_animation();
  void stop_animation();
  // Calls animation_callback of every window in the list.
  static void animation_update(int milliseconds);

  zarn_bitmap *paint_bitmap;
  zarn_embedded_window *animation_next;
  static zarn_embedded_window *animation_list;

  void repaint_handler(wxPaintEvent &event);
  void resize_handler(wxSizeEvent &event);
  void discard_erase_event_handler(wxEraseEvent &event);

 private:
  zarn_embedded_window(const zarn_embedded_window &) = delete;
  zarn_embedded_window &operator=(const zarn_embedded_window &) = delete;
  wxDECLARE_EVENT_TABLE();
};
