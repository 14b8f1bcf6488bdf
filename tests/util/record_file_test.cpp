#include "util/record_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/report_capture.h"

namespace {

// What is left in the stream, up to a bound.
std::string read_rest(FILE *file) {
  std::string r;
  // c has to be an int, since EOF must stay distinct from each byte value, 0xFF included. The
  // bound on n ends the loop after 100000 bytes, so a runaway writer cannot hang the test.
  for (int c = getc(file), n = 0; c != EOF && n < 100000; c = getc(file), n++) r.push_back(static_cast<char>(c));
  return r;
}

// A read stream over the given bytes (NULs included), rewound to the start.
class input_stream {
 public:
  // The same stream is written and then read, and C requires a repositioning call such as rewind()
  // between the two. If tmpfile() fails, file stays null, so a test can check get() before using
  // it.
  explicit input_stream(const std::string &bytes) : file(tmpfile()) {
    if (file) {
      fwrite(bytes.data(), 1, bytes.size(), file);
      rewind(file);
    }
  }
  ~input_stream() {
    if (file) fclose(file);
  }
  // The object owns its FILE, so a copy would lead to a second fclose() on the same stream.
  input_stream(const input_stream &) = delete;
  input_stream &operator=(const input_stream &) = delete;
  FILE *get() const { return file; }
  std::string rest() const { return read_rest(file); }

 private:
  FILE *file;
};

// Takes a plain function pointer, so a lambda passed here must not capture anything. The text is
// copied into r before fclose(), which also deletes the temporary file.
std::string written(void (*write)(FILE *)) {
  FILE *f = tmpfile();
  if (!f) return "<no tmpfile>";
  write(f);
  rewind(f);
  const std::string r = read_rest(f);
  fclose(f);
  return r;
}

}  // namespace

TEST(record_file, FgetLineDropsCarriageReturnsAndEndsAtInputEnd) {
  input_stream in("a\r\nb");
  ASSERT_NE(in.get(), nullptr);
  char line[16] = "untouched";
  EXPECT_EQ(fget_line(in.get(), line, sizeof line), 2);
  EXPECT_STREQ(line, "a");
  EXPECT_EQ(fget_line(in.get(), line, sizeof line), 2);
  EXPECT_STREQ(line, "b");
  EXPECT_EQ(fget_line(in.get(), line, sizeof line), 0);
  EXPECT_STREQ(line, "b");  // left alone at the end of input
}

TEST(record_file, FgetLineSeparatorsAndEmptyLines) {
  input_stream in(std::string("x\ry\n\nnul\0after\n\r\r\n", 18));
  char line[16];
  struct {
    int result;
    const char *text;
  } expected[] = {{3, "xy"}, {1, ""}, {4, "nul"}, {6, "after"}, {1, ""}, {0, ""}};
  for (auto &e : expected) {
    line[0] = 0;
    EXPECT_EQ(fget_line(in.get(), line, sizeof line), e.result);
    EXPECT_STREQ(line, e.text);
  }
}

TEST(record_file, FgetLineExactFitIsNotAnOverflow) {
  report_capture cap(1);
  input_stream in("abc\n");
  char line[4];
  EXPECT_EQ(fget_line(in.get(), line, 4), 4);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(fget_line(in.get(), line, 4), 0);
}

TEST(record_file, FgetLineOverflowDropsOneCharacterAndReports) {
  report_capture cap(1);
  input_stream in("abcdef\nnext\n");
  char line[4];
  EXPECT_EQ(fget_line(in.get(), line, 4), 4);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(cap.text(), "Warning in fget_line(), string overflow.  String was:\nabc\n");
  EXPECT_EQ(fget_line(in.get(), line, 4), 3);
  EXPECT_STREQ(line, "ef");
  EXPECT_EQ(fget_line(in.get(), line, 4), 4);
  EXPECT_STREQ(line, "nex");
}

TEST(record_file, FgetLineRefusesUnusableArguments) {
  input_stream in("abc\n");
  char line[4] = "zz";
  EXPECT_EQ(fget_line(nullptr, line, 4), 0);
  EXPECT_EQ(fget_line(in.get(), nullptr, 4), 0);
  EXPECT_EQ(fget_line(in.get(), line, 0), 0);
  EXPECT_STREQ(line, "zz");
  EXPECT_EQ(fget_line(in.get(), line, 4), 4);  // nothing was consumed by the refusals
}

TEST(record_file, TildeStrings) {
  char s[3992];
  input_stream in("x~~y~\nz~Ab~q~");
  EXPECT_EQ(fget_tilde_string(in.get(), s), 5);
  EXPECT_STREQ(s, "x~~y");
  EXPECT_EQ(fget_tilde_string(in.get(), s), 5);  // '~A' is kept, '~q' ends and consumes the 'q'
  EXPECT_STREQ(s, "z~Ab");
  EXPECT_EQ(fget_tilde_string(in.get(), s), 1);
  EXPECT_STREQ(s, "");
}

TEST(record_file, TildeStringStopsAtItsLimitWithinTheArray) {
  // 3989 plain characters then an escaped pair: the pair takes the count to 3991.
  std::string text(3989, 'a');
  text += "~~rest~";
  input_stream in(text);
  char s[3992 + 8];
  for (char &c : s) c = '#';
  EXPECT_EQ(fget_tilde_string(in.get(), s), 3992);
  EXPECT_EQ(std::string(s), std::string(3989, 'a') + "~~");
  EXPECT_EQ(s[3992], '#');
  EXPECT_EQ(in.rest(), "rest~");
}

TEST(record_file, SemiAndLongStrings) {
  char s[4201];
  input_stream semi(" abc;\nX;");
  EXPECT_EQ(fget_semi_string(semi.get(), s), 4);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(semi.rest(), "X;");

  input_stream lng(std::string("one;Xtwo\0Ythree", 15));
  EXPECT_EQ(fget_long(lng.get(), s), 4);
  EXPECT_STREQ(s, "one");
  EXPECT_EQ(fget_long(lng.get(), s), 4);
  EXPECT_STREQ(s, "two");
  EXPECT_EQ(fget_long(lng.get(), s), 6);
  EXPECT_STREQ(s, "three");
}

TEST(record_file, SemiStringLimit) {
  char s[4000 + 8];
  input_stream in("_" + std::string(4005, 'b') + ";");
  EXPECT_EQ(fget_semi_string(in.get(), s), 4000);
  EXPECT_EQ(std::string(s), std::string(3999, 'b'));
}

TEST(record_file, LongStringOverflowReports) {
  report_capture cap(1);
  char s[4201];
  input_stream in(std::string(4203, 'L') + ";");
  EXPECT_EQ(fget_long(in.get(), s), 4201);
  EXPECT_EQ(std::string(s), std::string(4200, 'L'));
  EXPECT_TRUE(cap.has_line("Warning in fget_long(), string overflow.  String was:"));
  EXPECT_TRUE(cap.has_line(std::string(4200, 'L')));
  EXPECT_EQ(in.rest(), "LL;");
}

TEST(record_file, PoundStringsAndTags) {
  char s[record_unbounded_limit + 1];
  input_stream in("skip me #name value\r\nfoo #tag\tmore #last");
  EXPECT_EQ(fget_pound_string(in.get(), s), 11);
  EXPECT_STREQ(s, "name value");
  EXPECT_EQ(fget_tag(in.get(), s), 4);
  EXPECT_STREQ(s, "tag");
  EXPECT_EQ(in.rest(), "more #last");

  input_stream tags("#a b#c\n#d");
  EXPECT_EQ(fget_tag(tags.get(), s), 2);
  EXPECT_STREQ(s, "a");
  EXPECT_EQ(fget_tag(tags.get(), s), 2);
  EXPECT_STREQ(s, "c");
  EXPECT_EQ(fget_tag(tags.get(), s), 2);
  EXPECT_STREQ(s, "d");
  EXPECT_EQ(fget_tag(tags.get(), s), 0);
  EXPECT_STREQ(s, "");

  input_stream none("no pound here\n");
  s[0] = 'x';
  EXPECT_EQ(fget_pound_string(none.get(), s), 0);
  EXPECT_STREQ(s, "");
}

TEST(record_file, PoundStringAndTagAreBounded) {
  char s[record_unbounded_limit + 1 + 8];
  for (char &c : s) c = '#';
  const std::string big(record_unbounded_limit + 100, 'p');
  input_stream in("#" + big + "\nafter #" + big + " tail");
  EXPECT_EQ(fget_pound_string(in.get(), s), record_unbounded_limit + 1);
  EXPECT_EQ(std::string(s), std::string(record_unbounded_limit, 'p'));
  EXPECT_EQ(s[record_unbounded_limit + 1], '#');
  EXPECT_EQ(fget_tag(in.get(), s), record_unbounded_limit + 1);
  EXPECT_EQ(std::string(s), std::string(record_unbounded_limit, 'p'));
  EXPECT_EQ(in.rest(), "tail");  // the rest of the long word was skipped
}

TEST(record_file, FileHeaderCompare) {
  EXPECT_EQ(file_header_cmp("ABC-file version 2", "ABC-file"), 1);
  EXPECT_EQ(file_header_cmp("ABC", "ABC"), 1);
  EXPECT_EQ(file_header_cmp("AB", "ABC"), 0);
  EXPECT_EQ(file_header_cmp("abc-file", "ABC"), 0);
  EXPECT_EQ(file_header_cmp("x", ""), 1);
  EXPECT_EQ(file_header_cmp(static_cast<const char *>(nullptr), "A"), 0);
  EXPECT_EQ(file_header_cmp("A", nullptr), 0);

  input_stream in("ABC-file version 2\r\nsecond\n");
  EXPECT_EQ(file_header_cmp(in.get(), "ABC-file"), 1);
  EXPECT_EQ(file_header_cmp(in.get(), "ABC-file"), 0);  // the second line
  EXPECT_EQ(file_header_cmp(in.get(), "ABC-file"), 0);  // end of input
  input_stream again("ABC\n");
  EXPECT_EQ(file_header_cmp(again.get(), nullptr), 0);
}

TEST(record_file, FgetBlockReadsOneLine) {
  report_capture cap(1);
  input_stream in("1 2 3\n-4 5\r\n");
  fblock b;
  for (int &v : b.value) v = 77;
  EXPECT_EQ(fget_block(in.get(), &b), 3);
  const int first[12] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; i++) EXPECT_EQ(b.value[i], first[i]) << i;
  EXPECT_EQ(fget_block(in.get(), &b), 2);
  EXPECT_EQ(b.value[0], -4);
  EXPECT_EQ(b.value[1], 5);
  EXPECT_EQ(b.value[2], 0);
  EXPECT_EQ(cap.text(), "");
}

TEST(record_file, FgetBlockTwelveNumbersSkipsTheRestOfTheLine) {
  input_stream in("1 2 3 4 5 6 7 8 9 10 11 12 13 14\n99\n");
  fblock b;
  EXPECT_EQ(fget_block(in.get(), &b), 12);
  for (int i = 0; i < 12; i++) EXPECT_EQ(b.value[i], i + 1);
  EXPECT_EQ(fget_block(in.get(), &b), 1);
  EXPECT_EQ(b.value[0], 99);
}

TEST(record_file, FgetBlockStopsAtTextAndReportsEndOfInput) {
  report_capture cap(1);
  input_stream text("7 x 8\n");
  fblock b;
  EXPECT_EQ(fget_block(text.get(), &b), 1);
  EXPECT_EQ(b.value[0], 7);
  EXPECT_EQ(b.value[1], 0);
  EXPECT_EQ(cap.text(), "");

  input_stream end("5 6");
  EXPECT_EQ(fget_block(end.get(), &b), 2);
  EXPECT_EQ(cap.text(), "Error in fget_block(), EOF encountered.\n");

  cap.clear();
  input_stream dend("1.5 -2.25");
  dblock d;
  EXPECT_EQ(fget_dblock(dend.get(), &d), 2);
  EXPECT_DOUBLE_EQ(d.value[0], 1.5);
  EXPECT_DOUBLE_EQ(d.value[1], -2.25);
  EXPECT_DOUBLE_EQ(d.value[2], 0.0);
  EXPECT_EQ(cap.text(), "Error in fget_dblock(), EOF encountered.\n");
}

TEST(record_file, FgetBlockASpaceBeforeTheNewlineRunsIntoTheNextLine) {
  input_stream in("1 2 \n3\n");
  fblock b;
  EXPECT_EQ(fget_block(in.get(), &b), 3);
  EXPECT_EQ(b.value[2], 3);
}

TEST(record_file, ArrayWriteTenValuesPerLine) {
  EXPECT_EQ(written([](FILE *f) {
              int v[12];
              for (int i = 0; i < 12; i++) v[i] = i * 3 - 5;
              file_array_write(f, "arr", v, 12);
            }),
            "arr0 -5 -2 1 4 7 10 13 16 19 22\narr1 25 28\n\n");
  EXPECT_EQ(written([](FILE *f) {
              const char v[3] = {'A', 0, 'z'};
              file_array_write(f, "c", v, 3);
            }),
            "c0 65 0 122\n\n");
  EXPECT_EQ(written([](FILE *f) {
              int v[10] = {};
              file_array_write(f, "z", v, 10);
            }),
            "z0 0 0 0 0 0 0 0 0 0 0\n\n");
  EXPECT_EQ(written([](FILE *f) { file_array_write(f, "arr", static_cast<const int *>(nullptr), 0); }), "\n");
  EXPECT_EQ(written([](FILE *f) {
              int v[1] = {4};
              file_array_write(f, "arr", v, -3);
            }),
            "\n");
}

TEST(record_file, ArrayReadStoresAtTheLineNumberPlace) {
  int values[12];
  for (int &v : values) v = -1;
  input_stream in(" 8 9\n");
  EXPECT_EQ(file_array_read(in.get(), "1", values, 12), 1);
  EXPECT_EQ(values[10], 8);
  EXPECT_EQ(values[11], 9);
  EXPECT_EQ(values[9], -1);

  // A short line stores zeros for its missing numbers, up to ten values.
  input_stream shortline(" 1 2\n");
  EXPECT_EQ(file_array_read(shortline.get(), "0", values, 12), 1);
  const int expect[12] = {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 8, 9};
  for (int i = 0; i < 12; i++) EXPECT_EQ(values[i], expect[i]) << i;

  char bytes[3] = {'x', 'x', 'x'};
  input_stream chars(" 65 322 -1\n");
  EXPECT_EQ(file_array_read(chars.get(), "0", bytes, 3), 1);
  EXPECT_EQ(bytes[0], 'A');
  EXPECT_EQ(bytes[1], 'B');  // 322 cut to its low byte
  EXPECT_EQ(bytes[2], static_cast<char>(-1));
}

TEST(record_file, ArrayReadRejectsLinesOutsideTheArray) {
  int values[12] = {};
  struct {
    const char *line_number;
    int count;
  } cases[] = {{"2", 12}, {"-1", 12}, {"1", 10}, {"0", 0}, {"214748365", 12}};
  for (auto &c : cases) {
    input_stream in(" 5 6\nnext\n");
    EXPECT_EQ(file_array_read(in.get(), c.line_number, values, c.count), 0) << c.line_number;
    EXPECT_EQ(in.rest(), "next\n") << c.line_number;  // the line was read all the same
  }
  for (int v : values) EXPECT_EQ(v, 0);
}

TEST(record_file, ArrayWriteThenReadRoundTrip) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  int out[23];
  for (int i = 0; i < 23; i++) out[i] = i * i - 100;
  file_array_write(f, "row", out, 23);
  rewind(f);
  int in[23] = {};
  char word[64];
  int lines = 0;
  // Each line: "row<n>" and its values; read the first word, then the rest.
  while (lines < 10 && fscanf(f, "%63s", word) == 1) {
    ASSERT_EQ(std::string(word).rfind("row", 0), 0u);
    EXPECT_EQ(file_array_read(f, word + 3, in, 23), 1);
    lines++;
  }
  fclose(f);
  EXPECT_EQ(lines, 3);
  for (int i = 0; i < 23; i++) EXPECT_EQ(in[i], out[i]) << i;
}
