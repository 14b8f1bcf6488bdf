// Frame naming and icons, and the conversion of toolkit strings into plain
// printable text.
#include "gui/frame_app.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/icon.h>

#include <string>

#include "tests/gui/gui_test_support.h"
#include "util/buffer.h"

namespace {

// The frame has no parent and is owned by the caller, who must hand it to destroy below.
zarn_frame *new_frame(const wxString &title) {
  return new zarn_frame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(50, 40), wxDEFAULT_FRAME_STYLE);
}

// Destroy on a top-level frame only schedules its deletion. The idle processing carries it out, so
// the frame is gone before the test goes on.
void destroy(wxWindow *frame) {
  frame->Destroy();
  wxTheApp->ProcessIdle();
}

// The pixels are left unset, because the tests use just the icon's size and validity.
wxIcon solid_icon(int size) {
  wxBitmap bitmap(size, size, 32);
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace

// The prefix is added even to an empty title, which gives the name "zarn frame " with its trailing
// space.
TEST(zarn_frame, is_named_after_its_title) {
  const wxString titles[] = {"Main", "", "Ostrand Launcher", wxString::FromUTF8("Grüße")};
  for (const wxString &title : titles) {
    SCOPED_TRACE(title.utf8_str().data());
    zarn_frame *frame = new_frame(title);
    EXPECT_EQ(frame->GetName(), "zarn frame " + title);
    EXPECT_EQ(frame->GetTitle(), title);
    destroy(frame);
  }
}

TEST(zarn_frame, receives_the_icons_added_before_it_was_created) {
  // The icon bundle is shared by the whole process, so this test needs to run before anything else
  // sets a frame icon. It leaves the bundle filled.
  ASSERT_EQ(zarn_gui_app::zarn_gui_app_get_frame_icon_bundle(), nullptr);
  zarn_frame *before = new_frame("before");
  EXPECT_TRUE(before->GetIcons().IsEmpty());

  wxIcon small = solid_icon(16);
  ASSERT_TRUE(small.IsOk());
  zarn_gui_app::zarn_gui_app_set_frame_icon(small);
  wxIconBundle *bundle = zarn_gui_app::zarn_gui_app_get_frame_icon_bundle();
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->GetIconCount(), 1u);

  zarn_frame *one = new_frame("one");
  EXPECT_EQ(one->GetIcons().GetIconCount(), 1u);
  EXPECT_EQ(one->GetIcons().GetIconByIndex(0).GetWidth(), 16);
  // Frames that already existed keep the toolkit's default.
  EXPECT_TRUE(before->GetIcons().IsEmpty());

  // The size has to differ from the first icon's, because a toolkit icon bundle replaces an icon
  // of equal size instead of adding another.
  wxIcon large = solid_icon(32);
  zarn_gui_app::zarn_gui_app_set_frame_icon(large);
  zarn_frame *two = new_frame("two");
  EXPECT_EQ(two->GetIcons().GetIconCount(), 2u);
  // The earlier frame still has one icon, so a frame takes the icons present at its creation and
  // doesn't follow the bundle afterwards.
  EXPECT_EQ(one->GetIcons().GetIconCount(), 1u);

  destroy(two);
  destroy(one);
  destroy(before);
}

// Tab, carriage return and line feed pass through, and other codes below 32 turn into a dot. From
// 0x7F up a dot is written first and the character follows it.
TEST(wx_utf8_buffer_print, converts_to_printable_bytes_and_characters) {
  struct {
    wxString input;
    // A Buffer receives just the low byte of a character's code: 0x4E2D leaves 0x2D, which is '-',
    // and 0x10348 leaves 0x48, which is 'H'. A wxString keeps the full character.
    std::string bytes;  // appended to a Buffer
    wxString text;      // appended to a wxString
  } cases[] = {
      {"a\tb\x01", "a\tb.", "a\tb."},
      {"line\r\nnext", "line\r\nnext", "line\r\nnext"},
      {wxString(wxUniChar(0xE9)), ".\xE9", wxString(".") + wxUniChar(0xE9)},
      {wxString(wxUniChar(0x4E2D)), ".-", wxString(".") + wxUniChar(0x4E2D)},
      {wxString(wxUniChar(0x10348)), ".H", wxString(".") + wxUniChar(0x10348)},
      {wxString(wxUniChar(0x7F)), ".\x7F", wxString(".") + wxUniChar(0x7F)},
      {wxString(wxUniChar(0x1F)) + " ~", ". ~", ". ~"},
      {"", "", ""},
      // The text ends at an embedded NUL.
      {wxString(L"ab\0cd", 5), "ab", "ab"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.input.utf8_str().data());
    Buffer out;
    wx_utf8_buffer_print(c.input, out);
    EXPECT_EQ(std::string(out.text(), out.length()), c.bytes);
    wxString text;
    wx_utf8_buffer_print(c.input, text);
    EXPECT_EQ(text, c.text);
    // Returns the same text that the wxString overload appends.
    EXPECT_EQ(wx_unicode_destroy(c.input), c.text);
  }
}

TEST(wx_utf8_buffer_print, appends_without_emptying_and_stops_at_the_buffer_capacity) {
  Buffer out;
  out.append("x=");
  wx_utf8_buffer_print("-b", out);
  EXPECT_STREQ(out.text(), "x=-b");

  wxString text = "x=";
  wx_utf8_buffer_print(wxString(wxUniChar(0xE9)), text);
  EXPECT_EQ(text, wxString("x=.") + wxUniChar(0xE9));

  Buffer full;
  wx_utf8_buffer_print(wxString('a', 7000), full);
  // Text that doesn't fit is cut without an error. The length stops one short of the capacity, so
  // the last character stored is at index capacity - 2.
  EXPECT_EQ(full.length(), Buffer::capacity - 1);
  EXPECT_EQ(full.text()[Buffer::capacity - 2], 'a');
}

// The lead byte gives the high bits and each continuation byte adds six more: C3 A9 is 3 * 64 + 41
// = 233, or 0xE9. A sequence cut short yields the value gathered so far, so E2 82 before 'A' gives
// 130.
TEST(utf8_extract_glyph, decodes_one_sequence_leniently) {
  struct {
    const char *bytes;
    int code;
    int consumed;
  } cases[] = {
      {"A", 65, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE4\xB8\xAD", 0x4E2D, 3},
      {"\xF0\x90\x8D\x88", 0x10348, 4},
      {"\xE2\x82\x41", 2 * 64 + 2, 2},  // stops at 'A', which is not consumed
      {"\xC3\x41", 3, 1},
      {"\xF0\x90", 16, 2},               // cut short by the end of the text
      {"\x80", 0, 1},                    // stray continuation bytes keep their low bits
      {"\xBF\xBF", 63, 1},
      {"\xF8\x80", '.', 1},
      {"\xFF", '.', 1},
      {"\xC0\x80", 0, 2},                // overlong forms are not rejected
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int(static_cast<unsigned char>(c.bytes[0])));
    // The decoder is handed a writable char pointer, so the literal is copied. The string's
    // closing NUL is what ends a sequence that is cut short.
    std::string bytes = c.bytes;
    // Some cases decode to 0, so the start value of -1 shows whether code was written at all.
    int code = -1;
    char *next = utf8_extract_glyph(&bytes[0], &code);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(next, &bytes[0] + c.consumed);
  }

  std::string text = "\xE2\x82\x41";
  int code = -1;
  // The inner call consumes E2 82 and returns the position of 'A', which the outer call then
  // decodes, overwriting the 130 in code.
  char *next = utf8_extract_glyph(utf8_extract_glyph(&text[0], &code), &code);
  EXPECT_EQ(code, 'A');
  code = -1;
  // At the end of the text the result is null and code keeps its old value, so a loop over glyphs
  // can stop on the null.
  EXPECT_EQ(utf8_extract_glyph(next, &code), nullptr);
  EXPECT_EQ(code, -1);
}
