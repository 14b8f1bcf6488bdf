#include "util/xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/report_capture.h"

namespace {

// Reader over an in-memory text; rest() shows what is still unread.
class string_reader : public zarn_xml_reader {
 public:
  explicit string_reader(std::string text) : input(std::move(text)), position(0) {}
  // Returns -1 at the end of the text, and again on later calls. The cast to unsigned char keeps
  // byte 0xff at 255; as a signed char it would be -1 and look like the end.
  int internal_get_character_function() override {
    if (position >= input.size()) return -1;
    return static_cast<unsigned char>(input[position++]);
  }
  // position never passes input.size(), so substr() cannot throw; once the text is used up the
  // result is an empty string.
  std::string rest() const { return input.substr(position); }

 private:
  std::string input;
  size_t position;
};

class string_writer : public zarn_xml_writer {
 public:
  // Appends, so output holds the whole document in call order. The nonzero return stands for
  // success, which the header and blank-line checks look for.
  int internal_print_function(const char *text) override {
    output += text;
    return 1;
  }
  std::string output;
};

// Start shared by the header warnings; the rejection table holds just the part that follows, and
// the test adds the final newline.
const char header_prefix[] = "Warning in zarn_xml_reader::check_xml_header_string(), ";

}  // namespace

TEST(xml_reader_header, AcceptsTheWrittenHeaderAndLooseForms) {
  report_capture cap;
  string_writer w;
  w.print_standard_header();
  std::string written = w.output.substr(0, w.output.size() - 1);  // without the newline
  const char *accepted[] = {
      written.c_str(),
      "<?XML  version = \"1.0\"   encoding  =  \"UTF-8\"",
      "<?xml encoding=\"x\" version=\"\"?>",
      "<?xml version=\"1.0\" encoding=\"a b?>\"?> trailing text is not examined",
  };
  for (const char *line : accepted) {
    string_reader r("");
    EXPECT_EQ(r.check_xml_header_string(line), 1) << line;
  }
  EXPECT_EQ(cap.text(), "");
}

TEST(xml_reader_header, RejectsBadDeclarationsWithTheirWarning) {
  struct {
    const char *line;
    const char *message;
  } cases[] = {
      {"<xml version=\"1.0\" encoding=\"a\"?>", "missing opening '<?xml' tag."},
      {"", "missing opening '<?xml' tag."},
      {"<?xml", "didn't get either version or encoding."},
      {"<?xml ?>", "didn't get either version or encoding."},
      {"<?xml version=\"1.0\"?>", "didn't get encoding."},
      {"<?xml encoding=\"ISO-8859-1\"?>", "didn't get version."},
      {"<?xml version=\"1.0\" encoding=\"a\" standalone=\"yes\"?>", "unknown tag found."},
      {"<?xml Version=\"1.0\" encoding=\"a\"?>", "unknown tag found."},
      {"<?xml version \"1.0\" encoding=\"a\"?>", "'version' tag found, but no version."},
      {"<?xml versionx=\"1.0\" encoding=\"a\"?>", "'version' tag found, but no version."},
      {"<?xml version=1.0 encoding=\"a\"?>", "'version' tag found, but no opening version quote."},
      {"<?xml version=\"1.0 encoding=a?>", "'version' tag found, but no closing version quote."},
      {"<?xml version=\"1\" encoding?>", "'encoding' tag found, but no encoding."},
      {"<?xml version=\"1\" encoding='a'?>", "'encoding' tag found, but no opening encoding quote."},
      {"<?xml version=\"1\" encoding=\"a", "'encoding' tag found, but no closing encoding quote."},
  };
  for (const auto &c : cases) {
    report_capture cap;
    string_reader r("");
    EXPECT_EQ(r.check_xml_header_string(c.line), 0) << c.line;
    EXPECT_EQ(cap.text(), std::string(header_prefix) + c.message + "\n") << c.line;
  }
}

TEST(xml_reader, ReadsTagAndDecodesTheThreeEntities) {
  report_capture cap;
  string_reader r("text before\n<a>1 &amp; 2</a>\n  <b>&lt;x&gt; &amp;amp;</b>");
  char tag[1000];
  char data[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  EXPECT_STREQ(tag, "a");
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_STREQ(data, "1 & 2");
  EXPECT_EQ(r.current_tag(), nullptr);
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_STREQ(data, "<x> &amp;");
  EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
  EXPECT_EQ(cap.text(), "");
}

TEST(xml_reader, UnknownEntityStaysAndWarnsOncePerAmpersand) {
  report_capture cap;
  char text[] = "say &quot;hi&quot; & &lt;";
  zarn_xml_reader::compact_string(text);
  EXPECT_STREQ(text, "say &quot;hi&quot; & <");
  const std::string warning = "Warning in zarn_xml_reader::compact_string(), unknown '&' conversion found?\n";
  EXPECT_EQ(cap.text(), warning + warning + warning);
}

TEST(xml_reader, ReadDataRejectsNonPrintableContentAndLeavesClosingTag) {
  const char *contents[] = {"a\tb", "line\nbreak", "cr\r"};
  for (const char *content : contents) {
    report_capture cap;
    string_reader r(std::string("<v>") + content + "</v><next>");
    char tag[1000];
    char data[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_EQ(r.read_data(data, sizeof data), 0) << content;
    EXPECT_EQ(r.rest(), "/v><next>") << content;
    ASSERT_NE(r.current_tag(), nullptr);
    EXPECT_STREQ(r.current_tag(), "v");
    EXPECT_EQ(cap.text(), "");
  }
}

TEST(xml_reader, ReadDataKeepsSpacesAndCutsLongValues) {
  string_reader r("<v>  padded </v><w>abcdef</w>");
  char tag[1000];
  char data[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_STREQ(data, "  padded ");
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  char small[4];
  ASSERT_EQ(r.read_data(small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(r.current_tag(), nullptr);
  EXPECT_EQ(r.rest(), "");
}

TEST(xml_reader, ReadIntegerContent) {
  struct {
    const char *content;
    int result;
    int value;
  } cases[] = {
      {"42", 1, 42}, {"-5", 1, -5}, {"+", 1, 0}, {"12ab", 1, 12}, {"007", 1, 7},
      {" 5", 0, 99}, {"yes", 0, 99}, {"-x", 0, 99}, {"", 0, 99},
  };
  for (const auto &c : cases) {
    report_capture cap;
    string_reader r(std::string("<n>") + c.content + "</n>rest");
    char tag[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    int value = 99;
    EXPECT_EQ(r.read_data(&value), c.result) << c.content;
    EXPECT_EQ(value, c.value) << c.content;
    // The closing tag is consumed and popped either way.
    EXPECT_EQ(r.current_tag(), nullptr) << c.content;
    EXPECT_EQ(r.rest(), "rest") << c.content;
    const std::string expected =
        c.result ? "" : std::string("Warning in zarn_xml_reader::read_data(int) - got non-number'") + c.content + "'.\n";
    EXPECT_EQ(cap.text(), expected) << c.content;
  }
}

TEST(xml_reader, ReadIntegerWithBadContentLeavesClosingTag) {
  report_capture cap;
  string_reader r("<n>1\t2</n>");
  char tag[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  int value = 7;
  EXPECT_EQ(r.read_data(&value), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(r.rest(), "/n>");
  EXPECT_EQ(cap.text(), "");
}

TEST(xml_reader, NullAndTooSmallDestinationsAreReported) {
  report_capture cap;
  string_reader r("<a>1</a>");
  char tag[10];
  EXPECT_EQ(r.read_tag(nullptr, 10), 0);
  EXPECT_EQ(r.read_tag(tag, 0), 0);
  EXPECT_EQ(r.read_data(nullptr, 10), 0);
  EXPECT_EQ(r.read_data(tag, -1), 0);
  EXPECT_EQ(r.read_data(static_cast<int *>(nullptr)), 0);
  EXPECT_EQ(r.read_block(nullptr, 10, 1), 0);
  EXPECT_EQ(r.read_block(tag, 0, 1), 0);
  EXPECT_EQ(r.read_cdata(nullptr, 10), 0);
  EXPECT_EQ(r.read_cdata(reinterpret_cast<unsigned char *>(tag), 0), 0);
  EXPECT_EQ(cap.text(),
            "Error in zarn_xml_reader::read_tag(), NULL dest?\n"
            "Error in zarn_xml_reader::read_tag(), dest is too small?\n"
            "Error in zarn_xml_reader::read_data(char[]), NULL dest?\n"
            "Error in zarn_xml_reader::read_data(char[]), dest is too small?\n"
            "Error in zarn_xml_reader::read_data(int), NULL dest?\n"
            "Error in zarn_xml_reader::read_block(), NULL dest?\n"
            "Error in zarn_xml_reader::read_block(), dest is too small?\n"
            "Error in zarn_xml_reader::read_cdata(), NULL dest?\n"
            "Error in zarn_xml_reader::read_cdata(), dest is too small?\n");
  // Nothing was consumed by the misuse.
  EXPECT_EQ(r.rest(), "<a>1</a>");
}

TEST(xml_reader, ReadBlockBracketWarningsAndEndOfInput) {
  struct {
    const char *input;
    int tag_mode;
    int result;
    const char *text;
    const char *report;
  } cases[] = {
      {"abc>", 1, 1, "abc", ""},
      {"abc<", 0, 1, "abc", ""},
      {"abc<", 1, 1, "abc", "Warning in zarn_xml_reader::read_block(), got second open bracket?\n"},
      {"abc>", 0, 1, "abc", "Warning in zarn_xml_reader::read_block(), got second closing bracket?\n"},
      {"abc", 1, 0, "abc",
       "Warning in zarn_xml_reader::read_block(), file corruption - got EOF before trailing bracket.\n"},
      {"a\tb>", 1, 0, "a\tb", ""},
  };
  for (const auto &c : cases) {
    report_capture cap;
    string_reader r(c.input);
    char block[100];
    EXPECT_EQ(r.read_block(block, sizeof block, c.tag_mode), c.result) << c.input;
    EXPECT_STREQ(block, c.text) << c.input;
    EXPECT_EQ(cap.text(), c.report) << c.input;
  }
}

TEST(xml_reader, SkipDataPassesOverNestedElementsAndComments) {
  report_capture cap;
  string_reader r(
      "<root>\n"
      "  <skip>text<x>1</x><y><z>deep</z><!-- note --></y>more</skip>\n"
      "  <keep>value</keep>\n"
      "</root>\n");
  char tag[1000];
  char data[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  EXPECT_STREQ(tag, "skip");
  r.skip_data();
  EXPECT_STREQ(r.current_tag(), "root");
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  EXPECT_STREQ(tag, "keep");
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_STREQ(data, "value");
  EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);  // the closing root tag
  EXPECT_EQ(r.current_tag(), nullptr);
  EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);  // end of input
  EXPECT_EQ(cap.text(), "");
}

TEST(xml_reader, SkipDataMisuseAndTruncatedInput) {
  {
    report_capture cap;
    string_reader r("<a>x</a>");
    r.skip_data();
    EXPECT_EQ(cap.text(),
              "Error in zarn_xml_reader::skip_data() - you must read at least the opening tag before skipping "
              "data.\n");
    EXPECT_EQ(r.rest(), "<a>x</a>");
  }
  {
    report_capture cap;
    string_reader r("<a>x > y <b>");
    char tag[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    r.skip_data();
    EXPECT_EQ(cap.text(),
              "Warning in zarn_xml_reader::skip_chunk(), got closing bracket?\n"
              "Warning in zarn_xml_reader::skip_data() - unable to read chunk?\n");
  }
  {
    report_capture cap;
    string_reader r("<a><b");
    char tag[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    r.skip_data();
    EXPECT_EQ(cap.text(),
              "Warning in zarn_xml_reader::read_block(), file corruption - got EOF before trailing bracket.\n"
              "Warning in zarn_xml_reader::skip_data() - unable to read block?\n");
  }
}

TEST(xml_reader, ClosingTagMismatchesAreReportedAndReadingGoesOn) {
  report_capture cap;
  string_reader r("<a x=1>v</a><b>w</c></stray><d>z</d>");
  char tag[1000];
  char data[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  EXPECT_STREQ(tag, "a x=1");
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_STREQ(data, "v");
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_EQ(r.current_tag(), nullptr);
  // A closing tag with nothing open is reported and ignored.
  EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
  EXPECT_EQ(r.current_tag(), nullptr);
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  EXPECT_STREQ(tag, "d");
  ASSERT_EQ(r.read_data(data, sizeof data), 1);
  EXPECT_STREQ(data, "z");
  EXPECT_EQ(cap.text(),
            "Warning in zarn_xml_reader::pop_stack_entry() - popped tag 'a' did not match expected tag 'a x=1'.\n"
            "Warning in zarn_xml_reader::pop_stack_entry() - popped tag 'c' did not match expected tag 'b'.\n"
            "Warning in zarn_xml_reader::pop_stack_entry() - closing tag 'stray' found with no open tag.\n");
}

TEST(xml_reader, PopWithoutSlashIsReportedButStillPops) {
  report_capture cap;
  string_reader r("<a>");
  char tag[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  r.pop_stack_entry("a");
  EXPECT_EQ(r.current_tag(), nullptr);
  EXPECT_EQ(cap.text(), "Warning in zarn_xml_reader::pop_stack_entry() - got bad closing tag 'a'?\n");
}

TEST(xml_reader, LongTagIsCutTo999OnTheStack) {
  const std::string name(1500, 'n');
  string_reader r("<" + name + ">");
  std::vector<char> tag(2000);
  ASSERT_EQ(r.read_tag(tag.data(), static_cast<int>(tag.size())), 1);
  EXPECT_EQ(std::string(tag.data()), name);
  ASSERT_NE(r.current_tag(), nullptr);
  EXPECT_EQ(std::string(r.current_tag()), std::string(999, 'n'));
}

TEST(xml_reader, CdataRoundTripsThroughTheWriter) {
  std::vector<unsigned char> bytes(33);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 5);
  string_writer w;
  w.start_tag("blob", 1, nullptr);
  w.write_cdata(bytes.data(), static_cast<int>(bytes.size()));
  w.end_tag("blob", 1);
  w.start_tag("after", 0, nullptr);
  w.write_string("ok");
  w.end_tag("after", 0);

  report_capture cap;
  string_reader r(w.output);
  char tag[1000];
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  std::vector<unsigned char> got(64, 0);
  EXPECT_EQ(r.read_cdata(got.data(), static_cast<int>(got.size())), 33);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
  EXPECT_EQ(r.current_tag(), nullptr);
  ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
  EXPECT_STREQ(tag, "after");
  EXPECT_EQ(cap.text(), "");
}

TEST(xml_reader, CdataIntoSmallDestinationAndBadSections) {
  {
    // Uppercase digits and other characters between digits are accepted; a
    // full destination skips the rest, whose "]]>" draws the bracket warning.
    report_capture cap;
    string_reader r("<c><![CDATA[\nAB cd\n0f 99]]></c><n>1</n>");
    char tag[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    unsigned char got[3] = {0, 0, 0};
    EXPECT_EQ(r.read_cdata(got, 3), 3);
    EXPECT_EQ(got[0], 0xab);
    EXPECT_EQ(got[1], 0xcd);
    EXPECT_EQ(got[2], 0x0f);
    EXPECT_EQ(r.current_tag(), nullptr);
    EXPECT_EQ(r.rest(), "<n>1</n>");
    EXPECT_EQ(cap.text(), "Warning in zarn_xml_reader::skip_chunk(), got closing bracket?\n");
  }
  {
    report_capture cap;
    string_reader r("<c><DATA>0102</c>");
    char tag[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    unsigned char got[4];
    EXPECT_EQ(r.read_cdata(got, 4), 0);
    EXPECT_EQ(cap.text(), "Warning in zarn_xml_reader::read_cdata(), did not get ![CDATA[ header.\n");
  }
  {
    report_capture cap;
    string_reader r("<c><![CDATA[01020");
    char tag[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    unsigned char got[8];
    EXPECT_EQ(r.read_cdata(got, 8), 0);
  }
}

TEST(xml_writer, IndentsNestedElementsAndEscapes) {
  report_capture cap;
  string_writer w;
  EXPECT_NE(w.print_standard_header(), 0);
  w.start_tag("outer", 1, nullptr);
  w.start_tag("inner", 1, "id=\"<1>&\"");
  w.start_tag("a<b", 0, nullptr);
  w.write_string("x & y > z");
  w.end_tag("a<b", 0);
  w.write_isolated_tag("empty", nullptr);
  w.write_isolated_tag("flag", "on=\"1\"");
  w.end_tag("inner", 1);
  w.end_tag(nullptr, 1);
  EXPECT_EQ(w.get_depth(), 0);
  EXPECT_NE(w.print_blank_line(), 0);
  EXPECT_EQ(w.output,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<outer>\n"
            "  <inner id=\"<1>&\">\n"
            "    <a&lt;b>x &amp; y &gt; z</a&lt;b>\n"
            "    <empty />\n"
            "    <flag on=\"1\" />\n"
            "  </inner>\n"
            "</outer>\n"
            "\n");
  EXPECT_EQ(cap.text(), "");
}

TEST(xml_writer, MisuseIsReportedAndWritingGoesOn) {
  report_capture cap;
  string_writer w;
  w.end_tag("none", 1);
  EXPECT_EQ(w.output, "</_BOGUS_ENDING_TAG_>\n");
  EXPECT_EQ(w.get_depth(), -1);

  string_writer v;
  v.start_tag(nullptr, 1, nullptr);
  EXPECT_EQ(v.output, "");
  EXPECT_EQ(v.get_depth(), 0);
  v.start_tag("a", 0, nullptr);
  v.write_string(nullptr);
  v.end_tag("b", 0);
  v.write_isolated_tag(nullptr, "k=v");
  EXPECT_EQ(v.output, "<a></a>\n< k=v />\n");
  EXPECT_EQ(cap.text(),
            "Error in zarn_xml_writer::end_tag(), tag stack empty.\n\n"
            "Error in zarn_xml_writer::write_tag(), NULL tag.\n\n"
            "Error in zarn_xml_writer::write_string(), NULL data.\n\n"
            "Warning in zarn_xml_writer::end_tag(), tried to close wrong tag.\n\n"
            "Error in zarn_xml_writer::write_string(), NULL data.\n\n");
}

TEST(xml_writer, CdataLineBreaks) {
  struct {
    int length;
    const char *body;
  } cases[] = {
      {0, ""},
      {2, "0001\n"},
      {32, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"},
      {33, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n20\n"},
  };
  unsigned char bytes[33];
  for (int i = 0; i < 33; ++i) bytes[i] = static_cast<unsigned char>(i);
  for (const auto &c : cases) {
    string_writer w;
    w.start_tag("c", 1, nullptr);
    w.write_cdata(bytes, c.length);
    EXPECT_EQ(w.output, std::string("<c>\n<![CDATA[\n") + c.body + "]]>\n") << c.length;
  }
  string_writer w;
  unsigned char high[2] = {0xff, 0xa0};
  w.write_cdata(high, 2);
  EXPECT_EQ(w.output, "<![CDATA[\nffa0\n]]>\n");
}

TEST(xml_file_streams, WriteThenReadAFileAndNullStreams) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  {
    zarn_xml_file_writer w(f);
    EXPECT_GT(w.print_standard_header(), 0);
    w.start_tag("cfg", 1, nullptr);
    w.start_tag("name", 0, nullptr);
    w.write_string("R&D");
    w.end_tag("name", 0);
    w.end_tag("cfg", 1);
  }
  rewind(f);
  char line[1000];
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  {
    zarn_xml_file_reader r(f);
    line[strcspn(line, "\n")] = 0;
    EXPECT_EQ(r.check_xml_header_string(line), 1);
    char tag[1000];
    char data[1000];
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    EXPECT_STREQ(tag, "cfg");
    ASSERT_EQ(r.read_tag(tag, sizeof tag), 1);
    ASSERT_EQ(r.read_data(data, sizeof data), 1);
    EXPECT_STREQ(data, "R&D");
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
    EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
  }
  // The objects never close the stream they were given.
  EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
  fclose(f);

  report_capture cap;
  zarn_xml_file_reader r(nullptr);
  char tag[10];
  EXPECT_EQ(r.read_tag(tag, sizeof tag), 0);
  zarn_xml_file_writer w(nullptr);
  EXPECT_EQ(w.print_standard_header(), 0);
  EXPECT_EQ(cap.text(),
            "Error in zarn_xml_file_reader::zarn_xml_file_reader(), NULL file handle.\n"
            "Error in zarn_xml_file_writer::zarn_xml_file_writer(), NULL file handle.\n\n");
}
