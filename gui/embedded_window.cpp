#include "gui/embedded_window.h"

#include <wx/dcclient.h>

#include "platform/debug_log.h"

zarn_embedded_window *zarn_embedded_window::animation_list = nullptr;

wxBEGIN_EVENT_TABLE(zarn_embedded_window, wxWindow)
  EVT_PAINT(zarn_embedded_window::repaint_handler)
  EVT_SIZE(zarn_embedded_window::resize_handler)
  EVT_ERASE_BACKGROUND(zarn_embedded_window::discard_erase_event_handler)
wxEND_EVENT_TABLE()

zarn_embedded_window::zarn_embedded_window(wxWindow *parent, int id, const wxString &name,
                                           const wxPoint &position, const wxSize &size, long style)
    : wxWindow(parent, id, position, size, style, name) {
  paint_bitmap = new zarn_bitmap(size.GetWidth() > 0 ? size.GetWidth() : 1,
                                 size.GetHeight() > 0 ? size.GetHeight() : 1);
  animation_next = nullptr;
}

zarn_embedded_window::~zarn_embedded_window() {
  stop_animation();
  delete paint_bitmap;
  paint_bitmap = nullptr;
}

int zarn_embedded_window::animation_callback(int) {
  if (zarn_client_debug_log_level > log_level_errors)
    zarn_client_debug_log_function(
        "Error in zarn_embedded_window::animation_callback(), this handler should never be called.\n");
  return 0;
}

// Replaces the image when the new size differs from the window's; returns
// whether it did.
static int replace_image_if_resized(wxWindow *window, zarn_bitmap *&image, int w, int h) {
  // GetSize still reports the old size here, so this must run before wxWindow::SetSize; afterwards
  // the sizes would match and the image would keep its old dimensions.
  wxSize current = window->GetSize();
  if (w == current.GetWidth() && h == current.GetHeight()) return 0;
  delete image;
  image = new zarn_bitmap(w, h);
  return 1;
}

void zarn_embedded_window::SetSize(int x, int y, int width, int height) {
  int w = width > 0 ? width : 1;
  int h = height > 0 ? height : 1;
  int changed = replace_image_if_resized(this, paint_bitmap, w, h);
  wxWindow::SetSize(x, y, w, h, wxSIZE_AUTO);
  resize(changed);
}

void zarn_embedded_window::SetSize(int width, int height) {
  int w = width > 0 ? width : 1;
  int h = height > 0 ? height : 1;
  int changed = replace_image_if_resized(this, paint_bitmap, w, h);
  // With wxSIZE_USE_EXISTING the two -1 values keep the current position, so just the size
  // changes.
  wxWindow::SetSize(-1, -1, w, h, wxSIZE_USE_EXISTING);
  resize(changed);
}

void zarn_embedded_window::ResetSize() { resize(1); }

void zarn_embedded_window::Refresh(bool erase_background, const wxRect *rect) {
  wxWindow::Refresh(erase_background, rect);
}

void zarn_embedded_window::repaint() { Refresh(false, nullptr); }

void zarn_embedded_window::repaint_handler(wxPaintEvent &) {
  // The toolkit requires a paint context in every paint handler, shown or not.
  wxPaintDC dc(this);
  if (IsShown()) {
    repaint_dc(*paint_bitmap);
    dc.DrawBitmap(*paint_bitmap, 0, 0, false);
  }
}

// Size changes reach the image only through SetSize / ResetSize.
void zarn_embedded_window::resize_handler(wxSizeEvent &) {}

// Never erase: every paint copies a complete image, so erasing would only flicker.
void zarn_embedded_window::discard_erase_event_handler(wxEraseEvent &) {}

void zarn_embedded_window::start_animation() {
  // A second insertion would overwrite animation_next and could link the window to itself, and a
  // walk over the list would then never end.
  for (zarn_embedded_window *w = animation_list; w; w = w->animation_next)
    if (w == this) return;
  animation_next = animation_list;
  animation_list = this;
}

void zarn_embedded_window::stop_animation() {
  // link points at the pointer that leads to this window, so the head and a later entry are
  // unlinked by the same assignment. A window that is not in the list leaves it unchanged.
  zarn_embedded_window **link = &animation_list;
  while (*link && *link != this) link = &(*link)->animation_next;
  if (!*link) return;
  *link = animation_next;
  animation_next = nullptr;
}

void zarn_embedded_window::animation_update(int milliseconds) {
  zarn_embedded_window *w = animation_list;
  while (w) {
    // The successor is read first, because stop_animation clears animation_next. A window that
    // joins during the pass goes in at the head and is first called on the next update.
    zarn_embedded_window *next = w->animation_next;
    if (w->animation_callback(milliseconds) == 0) w->stop_animation();
    w = next;
  }
}
