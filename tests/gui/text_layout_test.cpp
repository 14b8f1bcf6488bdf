// The layout of the player's lines as a pure function: wrapping at spaces,
// paths and other words too wide shortened in their middle, the cut after
// the last line, and UTF-8 measured by code points. A fake measure (every
// code point 10 pixels wide, the ellipsis too) makes each case exact.
#include "gui/text_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int ten_per_code_point(void *, const char *text, size_t length) {
  int width = 0;
  for (const char *p = text, *end = text + length; p < end;) {
    zarn_utf8_next(&p);
    width += 10;
  }
  return width;
}

std::vector<std::string> layout(const char *text, int width, int max_lines, int *result = nullptr) {
  std::vector<std::string> lines;
  int got = zarn_layout_text(text, width, max_lines, ten_per_code_point, nullptr, &lines);
  if (result) *result = got;
  return lines;
}

}  // namespace

TEST(text_layout, lines_break_at_spaces_and_fit_the_width) {
  struct {
    const char *text;
    int width, max_lines;
    std::vector<std::string> lines;
    int result;
  } cases[] = {
      {"short", 100, 3, {"short"}, zarn_layout_ok},
      {"", 100, 3, {""}, zarn_layout_ok},
      // 10 code points fit exactly; the 11th breaks the line.
      {"aaaa bbbbb cc", 100, 3, {"aaaa bbbbb", "cc"}, zarn_layout_ok},
      {"Update failed: the update server could not be reached. Starting the installed game.", 300, 4,
       {"Update failed: the update", "server could not be reached.", "Starting the installed game."}, zarn_layout_ok},
      // Runs of spaces do not make empty lines or words.
      {"a  b   c", 30, 3, {"a b", "c"}, zarn_layout_ok},
      // Paragraphs begin new lines.
      {"one\ntwo three", 100, 3, {"one", "two three"}, zarn_layout_ok},
      // More than fits: the last line that may be shown ends with the
      // ellipsis, whole words taken off to make room for it.
      {"aaa bbb ccc ddd eee", 70, 2, {"aaa bbb", "ccc\xE2\x80\xA6"}, zarn_layout_cut},
      {"aaa bbb ccc", 60, 1, {"aaa\xE2\x80\xA6"}, zarn_layout_cut},
      {"aaaa bbbbbbbbb", 50, 1, {"aaaa\xE2\x80\xA6"}, zarn_layout_cut},
  };
  for (const auto &c : cases) {
    int result = 0;
    EXPECT_EQ(c.lines, layout(c.text, c.width, c.max_lines, &result)) << c.text;
    EXPECT_EQ(c.result, result) << c.text << ": " << zarn_layout_result_text(result);
  }
}

TEST(text_layout, a_path_too_long_keeps_its_first_folder_and_its_last_parts) {
  struct {
    const char *text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      // 30 code points fit: "/home/", the ellipsis and "/Ostrand/launcher.log" (21) do.
      {"/home/player/.local/share/Ostrand/launcher.log", 280, {"/home/\xE2\x80\xA6/Ostrand/launcher.log"}},
      {"/home/player/.local/share/Ostrand/launcher.log", 200, {"/home/\xE2\x80\xA6/launcher.log"}},
      // Quotes and the full stop stay with the path they belong to.
      {"at '/home/player/.local/share/Ostrand/launcher.log'.", 230,
       {"at", "'/home/\xE2\x80\xA6/launcher.log'."}},
      // Not even the last part fits after the first folder: the word is
      // shortened in its middle like any other.
      {"/home/player/a-very-long-file-name.log", 100, {"/home\xE2\x80\xA6.log"}},
      {"abcdefghijklmnopqrstuvwxyz", 100, {"abcde\xE2\x80\xA6wxyz"}},
  };
  for (const auto &c : cases) {
    int result = 0;
    std::vector<std::string> lines = layout(c.text, c.width, 3, &result);
    EXPECT_EQ(c.lines, lines) << c.text;
    EXPECT_EQ(zarn_layout_shortened, result) << c.text;
    for (const std::string &line : lines)
      EXPECT_LE(ten_per_code_point(nullptr, line.data(), line.size()), c.width) << line;
  }
}

TEST(text_layout, utf8_is_measured_and_cut_by_code_points) {
  // 9 code points in 16 bytes: fits a width of 90.
  EXPECT_EQ(std::vector<std::string>{"Größe: Жж"}, layout("Größe: Жж", 90, 1));
  // Shortened in the middle without splitting a character.
  EXPECT_EQ(std::vector<std::string>{"ЖЖЖ\xE2\x80\xA6ЖЖ"}, layout("ЖЖЖЖЖЖЖЖЖЖЖЖ", 60, 1));
  // Bytes that do not start a character count as one replacement character each.
  const char *p = "\xC3(";
  EXPECT_EQ(0xFFFDu, zarn_utf8_next(&p));
  EXPECT_EQ(unsigned('('), zarn_utf8_next(&p));
  const char *cyrillic = "\xD0\x96";
  EXPECT_EQ(0x416u, zarn_utf8_next(&cyrillic));
  const char *euro = "\xE2\x82\xAC";
  EXPECT_EQ(0x20ACu, zarn_utf8_next(&euro));
}
