#include "gui/text_layout.h"

#include <cstring>

const char zarn_ellipsis[] = "\xE2\x80\xA6";

const char *zarn_layout_result_text(int result) {
  switch (result) {
    case zarn_layout_ok: return "laid out whole";
    case zarn_layout_shortened: return "a word was shortened in its middle";
    case zarn_layout_cut: return "the text was cut after the last line";
    default: return "unknown layout result";
  }
}

unsigned zarn_utf8_next(const char **p) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(*p);
  unsigned c = s[0];
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0) {
    *p += 1;
    return 0xFFFD;
  }
  unsigned code = extra == 0 ? c : c & (0x3F >> extra);
  for (int i = 1; i <= extra; i++) {
    if ((s[i] & 0xC0) != 0x80) {
      *p += 1;
      return 0xFFFD;
    }
    code = (code << 6) | (s[i] & 0x3F);
  }
  *p += 1 + extra;
  return code;
}

namespace {

struct measured {
  zarn_text_measure measure;
  void *context;
  int width;
  bool fits(const std::string &text) const { return measure(context, text.data(), text.size()) <= width; }
};

// Byte offsets of the code point starts of word, and its length at the end.
std::vector<size_t> code_point_starts(const std::string &word) {
  std::vector<size_t> starts;
  for (const char *p = word.c_str(); *p; zarn_utf8_next(&p)) starts.push_back(size_t(p - word.c_str()));
  starts.push_back(word.size());
  return starts;
}

// A path keeps everything up to its second '/' ("'/home/") and the longest
// run of its last parts that fits; "" when no such form fits.
std::string shorten_path(const std::string &word, const measured &m) {
  size_t first = word.find('/');
  size_t second = first == std::string::npos ? first : word.find('/', first + 1);
  if (second == std::string::npos) return "";
  std::string head = word.substr(0, second + 1);
  std::string best;
  for (size_t cut = word.rfind('/'); cut != std::string::npos && cut > second; cut = word.rfind('/', cut - 1)) {
    std::string candidate = head + zarn_ellipsis + word.substr(cut);
    if (!m.fits(candidate)) break;
    best = candidate;
  }
  return best;
}

// The word with code points taken from its middle until it fits: as many
// from its start as from its end (one more at the start when odd).
std::string shorten_middle(const std::string &word, const measured &m) {
  std::vector<size_t> starts = code_point_starts(word);
  size_t count = starts.size() - 1;
  for (size_t keep = count - 1; keep > 0; keep--) {
    size_t front = (keep + 1) / 2, back = keep / 2;
    std::string candidate = word.substr(0, starts[front]) + zarn_ellipsis + word.substr(starts[count - back]);
    if (m.fits(candidate)) return candidate;
  }
  // Not even one character and the ellipsis: the first character alone.
  return word.substr(0, starts[1]);
}

std::string shorten_word(const std::string &word, const measured &m) {
  std::string path = shorten_path(word, m);
  return path.empty() ? shorten_middle(word, m) : path;
}

// The line with "…" at its end, whole words taken off (or, for a single
// word, characters) until it fits.
std::string end_with_ellipsis(std::string line, const measured &m) {
  for (;;) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty() || m.fits(line + zarn_ellipsis)) return line + zarn_ellipsis;
    size_t space = line.rfind(' ');
    if (space != std::string::npos) {
      line.resize(space);
      continue;
    }
    std::vector<size_t> starts = code_point_starts(line);
    line.resize(starts[starts.size() - 2]);
  }
}

}  // namespace

int zarn_layout_text(const char *text, int width, int max_lines, zarn_text_measure measure, void *context,
                     std::vector<std::string> *lines) {
  lines->clear();
  if (max_lines < 1) max_lines = 1;
  const measured m = {measure, context, width};
  int result = zarn_layout_ok;
  std::vector<std::string> all;
  const char *p = text ? text : "";
  for (;;) {
    const char *end = strchr(p, '\n');
    std::string paragraph(p, end ? size_t(end - p) : strlen(p));
    std::string line;
    size_t at = 0;
    while (at <= paragraph.size()) {
      size_t space = paragraph.find(' ', at);
      if (space == std::string::npos) space = paragraph.size();
      std::string word = paragraph.substr(at, space - at);
      at = space + 1;
      if (word.empty()) continue;
      std::string joined = line.empty() ? word : line + " " + word;
      if (m.fits(joined)) {
        line = joined;
        continue;
      }
      if (!line.empty()) all.push_back(line);
      line = word;
      if (!m.fits(word)) {
        line = shorten_word(word, m);
        result = zarn_layout_shortened;
      }
    }
    all.push_back(line);
    if (!end) break;
    p = end + 1;
  }
  if (int(all.size()) > max_lines) {
    all.resize(size_t(max_lines));
    all.back() = end_with_ellipsis(all.back(), m);
    result = zarn_layout_cut;
  }
  *lines = all;
  return result;
}
