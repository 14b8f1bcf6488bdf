/*
 * Pins down the exact limits of the text buffer, the pointer arrays and the C string helpers. The
 * buffer tests append up to and past the capacity and compare both the text and the length,
 * because the two differ after a cut. The array tests cross from built-in to heap storage and read
 * outside the stored range. The string tests cover null arguments and overflow, with a report
 * capture collecting the messages of safe_strcpy.
 */
#include "util/buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/report_capture.h"

TEST(buffer, AppendsAndCountsCharacters) {
  Buffer b;
  b.append("abc");
  EXPECT_STREQ(b.text(), "abc");
  EXPECT_EQ(b.length(), 3);
  // A null text is appended as the six characters "(null)", which takes the length from 3 to 9.
  b.append(nullptr);
  EXPECT_STREQ(b.text(), "abc(null)");
  EXPECT_EQ(b.length(), 9);
}

TEST(buffer, CutsAt5999CharactersAndMarksTheCut) {
  std::string big(6000, 'x');
  Buffer b;
  b.append(big.c_str());
  // After a cut the length reads 6000 although 5999 characters are held; the extra one is the mark
  // of the cut. Later appends change neither.
  EXPECT_EQ(b.length(), 6000);
  EXPECT_EQ(std::string(b.text()), std::string(5999, 'x'));
  b.append("more");
  b.append_char('y');
  EXPECT_EQ(b.length(), 6000);
  EXPECT_EQ(std::string(b.text()).size(), 5999u);

  Buffer full;
  full.append(std::string(5999, 'z').c_str());
  EXPECT_EQ(full.length(), 5999);
  // An exactly full buffer carries no mark, and append_char drops its character without setting
  // one, unlike append with a text that is too long.
  full.append_char('q');
  EXPECT_EQ(full.length(), 5999);
  EXPECT_EQ(std::string(full.text()), std::string(5999, 'z'));
}

TEST(buffer, AppendCharAndCopy) {
  Buffer b;
  b.append_char('a');
  b.append_char('b');
  Buffer c = b;
  c.append("c");
  EXPECT_STREQ(b.text(), "ab");
  EXPECT_STREQ(c.text(), "abc");
  b.reset();
  EXPECT_STREQ(b.text(), "");
  EXPECT_EQ(b.length(), 0);
}

TEST(buffer, FormattedTextIsAppendedAndCutAt1023Characters) {
  Buffer b;
  b.append("status ");
  buffer_append_format(&b, "%d of %5.1f%% '%s'", -12, 99.5, "x");
  EXPECT_STREQ(b.text(), "status -12 of  99.5% 'x'");

  // The scratch array holds 1023 characters; the rest of the result is lost.
  Buffer cut;
  buffer_append_format(&cut, "%s|%d", std::string(1020, 'a').c_str(), 123456);
  EXPECT_EQ(std::string(cut.text()), std::string(1020, 'a') + "|12");
  // A cut in the scratch array leaves no mark: the length equals the 1020 + 1 + 2 characters kept.
  EXPECT_EQ(cut.length(), 1023);

  // Near the end of the buffer the usual cut at 5999 characters applies.
  Buffer full;
  full.append(std::string(5990, 'z').c_str());
  // The format gives nineteen zeros and a 7, but only 5999 - 5990 = 9 characters fit, so the 7 is
  // lost and the length shows the cut.
  buffer_append_format(&full, "%020d", 7);
  EXPECT_EQ(std::string(full.text()), std::string(5990, 'z') + "000000000");
  EXPECT_EQ(full.length(), 6000);
}

TEST(buffer, DestroyedBufferReadsDead) {
  alignas(Buffer) unsigned char storage[sizeof(Buffer)];
  Buffer *b = new (storage) Buffer;
  b->append("something long enough");
  // The object lives in a local array, so its destructor is called by hand and the storage remains
  // for the checks below.
  b->~Buffer();
  EXPECT_STREQ(b->text(), "dead");
  EXPECT_EQ(b->length(), 4);
}

TEST(void_pointer_array, GrowsOnto128SlotsAt65thPush) {
  VoidPointerArray a;
  int values[65];
  for (int i = 0; i < 64; i++) EXPECT_EQ(a.push(&values[i]), i + 1);
  EXPECT_FALSE(a.uses_heap_storage());
  EXPECT_EQ(a.push(&values[64]), 65);
  EXPECT_TRUE(a.uses_heap_storage());
  EXPECT_EQ(a.get_capacity(), 128);
  for (int i = 0; i < 65; i++) EXPECT_EQ(a[i], &values[i]);
  // Index 65 lies within the 128 slots but past the 65 stored pointers, and still reads as null.
  EXPECT_EQ(a[65], nullptr);
  EXPECT_EQ(a[-1], nullptr);
}

TEST(pointer_array, TypedFace) {
  PointerArray<const char> names;
  names.push("one");
  names.push("two");
  EXPECT_EQ(names.count(), 2);
  EXPECT_STREQ(names[1], "two");
  EXPECT_EQ(names[2], nullptr);
}

TEST(heap_strings, DupAndFree) {
  char *s = zarn_string_dup("text");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "text");
  zarn_string_free(&s);
  EXPECT_EQ(s, nullptr);
  // The first call set the pointer to null, so freeing it again does nothing.
  zarn_string_free(&s);
  zarn_string_free(nullptr);
  EXPECT_EQ(zarn_string_dup(nullptr), nullptr);
  char *t = zarn_string_dup("x");
  sfree(&t);
  EXPECT_EQ(t, nullptr);
}

TEST(safe_strcpy, FitsAndOverflows) {
  report_capture reports;
  char dest[4];
  EXPECT_EQ(safe_strcpy(dest, "abc", 4), 1);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(reports.text(), "");

  // The size includes the terminator: 4 leaves room for "abc", and the longer text is cut to that
  // with result 0.
  EXPECT_EQ(safe_strcpy(dest, "abcd", 4), 0);
  EXPECT_STREQ(dest, "abc");
  EXPECT_TRUE(reports.has_line("Error in safe_strcpy(), src overflow. String was: ->abcd<-"));
}

TEST(safe_strcpy, BadArguments) {
  struct Case {
    char *dest;
    const char *src;
    int size;
    const char *report;
  };
  char dest[8] = "old";
  const Case cases[] = {
      {nullptr, "a", 4, "Error in safe_strcpy(), NULL dest."},
      {dest, "a", 0, "Error in safe_strcpy(), dest too short."},
      {dest, nullptr, 8, "Error in safe_strcpy(), NULL src."},
  };
  for (const Case &c : cases) {
    report_capture reports;
    EXPECT_EQ(safe_strcpy(c.dest, c.src, c.size), 0) << c.report;
    EXPECT_TRUE(reports.has_line(c.report)) << reports.text();
  }
  // The text began as "old", so a refused copy can still empty the destination.
  EXPECT_STREQ(dest, "");
}
