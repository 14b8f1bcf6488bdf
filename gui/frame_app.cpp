/*
 * Hands the shared icon bundle to new frames and flattens toolkit strings to printable characters.
 * Both wx_utf8_buffer_print overloads and wx_unicode_destroy go through for_each_printable, which
 * converts to UTF-8 and pulls out one code point at a time with utf8_extract_glyph. Icons must be
 * added before a frame is constructed, since the constructor reads the bundle once.
 */
#include "gui/frame_app.h"

#include "util/buffer.h"

wxIconBundle zarn_gui_app::global_frame_icons;
int zarn_gui_app::global_frame_icons_built = 0;

zarn_frame::zarn_frame(wxWindow *parent, int id, const wxString &title, const wxPoint &position,
                       const wxSize &size, long style)
    : wxFrame(parent, id, title, position, size, style, title) {
  SetName(wxString("zarn frame ") + title);
  wxIconBundle *icons = zarn_gui_app::zarn_gui_app_get_frame_icon_bundle();
  if (icons) SetIcons(*icons);
}

zarn_frame::~zarn_frame() {}

void zarn_gui_app::zarn_gui_app_set_frame_icon(wxIcon &icon) {
  global_frame_icons.AddIcon(icon);
  // The flag keeps the getter returning null until an icon exists, so a frame is not given an
  // empty bundle.
  global_frame_icons_built = 1;
}

wxIconBundle *zarn_gui_app::zarn_gui_app_get_frame_icon_bundle() {
  return global_frame_icons_built ? &global_frame_icons : nullptr;
}

static bool is_continuation(unsigned char byte) { return byte >= 128 && byte <= 191; }

char *utf8_extract_glyph(char *position, int *code) {
  unsigned char *p = reinterpret_cast<unsigned char *>(position);
  // The range tests below need unsigned bytes; a signed char from 128 up would be negative and
  // pass as ASCII.
  unsigned char b0 = *p;
  if (b0 == 0) return nullptr;
  int value;
  int continuations;
  if (b0 < 128) {
    value = b0;
    continuations = 0;
  } else if (b0 < 192) {
    value = b0 & 63;
    continuations = 0;
  } else if (b0 < 224) {
    value = b0 & 31;
    continuations = 1;
  } else if (b0 < 240) {
    value = b0 & 15;
    continuations = 2;
  } else if (b0 < 248) {
    value = b0 & 7;
    continuations = 3;
  } else {
    value = '.';
    continuations = 0;
  }
  // Each continuation byte shifts in six bits: bytes 195 169 start as 195 & 31 = 3 and end as 3 *
  // 64 + 41 = 233.
  p++;
  // The terminating NUL is not a continuation byte, so this never reads past it.
  for (int i = 0; i < continuations && is_continuation(*p); i++, p++) value = value * 64 + (*p & 63);
  *code = value;
  return reinterpret_cast<char *>(p);
}

// Decodes the UTF-8 form of `text` and hands each printable code point to
// `emit`: control characters other than tab, line feed and carriage return
// become '.', and a '.' goes before every code point from 127 up.
template <class Emit>
static void for_each_printable(const wxString &text, Emit emit) {
  wxMBConvUTF8 converter;
  wxCharBuffer utf8 = converter.cWC2MB(text.wc_str());
  if (!utf8.data()) return;
  char *position = utf8.data();
  int code = 0;
  while ((position = utf8_extract_glyph(position, &code)) != nullptr && code != 0) {
    if (code >= 127) emit('.');
    if (code > 31 || code == 9 || code == 10 || code == 13)
      emit(code);
    else
      emit('.');
  }
}

void wx_utf8_buffer_print(const wxString &text, Buffer &out) {
  // Code 8364 is written as '.' and then byte 172, its low 8 bits.
  for_each_printable(text, [&out](int code) { out.append_char(static_cast<char>(code & 255)); });
}

void wx_utf8_buffer_print(const wxString &text, wxString &out) {
  for_each_printable(text, [&out](int code) { out += wxUniChar(static_cast<wxUint32>(code)); });
}

wxString wx_unicode_destroy(const wxString &text) {
  wxString out;
  wx_utf8_buffer_print(text, out);
  return out;
}
