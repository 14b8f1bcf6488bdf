// Base of the program's top-level frames, the application class with its
// process-wide frame icons, and the conversion of toolkit
// strings into plain printable text. The icon bundle is a process-wide static
// owned by zarn_gui_app; frames belong to the toolkit once created.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

class Buffer;

// A top-level frame named "zarn frame " + title that carries the application's
// frame icons when any were added before it was created.
class zarn_frame : public wxFrame {
 public:
  zarn_frame(wxWindow *parent, int id, const wxString &title, const wxPoint &position,
             const wxSize &size, long style);
  ~zarn_frame() override;
};

// The application object. Its start-up and exit (OnInit, OnExit) are defined
// by the program that runs it (the launcher, in launcher/launcher_app.cpp);
// this library defines the static members only, so code that never creates
// the application (tests, tools) links without them.
class zarn_gui_app : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

  // Adds an icon that every zarn_frame created from now on receives.
  static void zarn_gui_app_set_frame_icon(wxIcon &icon);
  // The icon bundle once an icon was added, otherwise null.
  static wxIconBundle *zarn_gui_app_get_frame_icon_bundle();

  static wxIconBundle global_frame_icons;
  static int global_frame_icons_built;
};

// Appends the text as plain printable bytes: UTF-8 decoded, control characters
// other than tab, line feed and carriage return as '.', and every character
// from 127 up preceded by '.' and stored as its low 8 bits. `out` is not
// emptied first; a string that cannot be converted to UTF-8 appends nothing.
void wx_utf8_buffer_print(const wxString &text, Buffer &out);
// The same conversion appended to a toolkit string, each character whole.
void wx_utf8_buffer_print(const wxString &text, wxString &out);
// The converted text as a new toolkit string.
wxString wx_unicode_destroy(const wxString &text);

// Decodes one UTF-8 sequence at `position` into *code and returns the position
// after it, or null (code untouched) at the terminating NUL. Lenient: a stray
// continuation byte yields its low 6 bits, a sequence stops at the first byte
// that does not continue it, and lead bytes 248..255 yield '.'.
char *utf8_extract_glyph(char *position, int *code);
