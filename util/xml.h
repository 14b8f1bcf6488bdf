// Minimal streaming XML reader and writer for small settings files: no
// attributes parsed, three entities, printable ASCII data, bytes as hex CDATA.
// Each object owns its stack of open tags; the file variants never own their
// stdio stream (the caller opens and closes it).
#pragma once

#include <cstdio>

// One open tag: the full tag text (reader) or the tag name (writer), cut to
// 999 characters.
struct zarn_xml_stack_node {
  enum { text_size = 1000 };
  char text[text_size];
  zarn_xml_stack_node *next;
};

class zarn_xml_reader {
 public:
  zarn_xml_reader() : stack_head(nullptr) {}
  virtual ~zarn_xml_reader();
  zarn_xml_reader(const zarn_xml_reader &) = delete;
  zarn_xml_reader &operator=(const zarn_xml_reader &) = delete;

  // The next character as a non-negative int, or -1 at the end of input.
  virtual int internal_get_character_function() = 0;

  // 1 when the line (the document's first line, read by the caller) is an
  // XML declaration with a version and an encoding.
  int check_xml_header_string(const char *line);
  // Next opening tag into dest (pushed); 0 at the end of input or when the
  // tag met is a closing tag (which is then popped).
  int read_tag(char *dest, int size);
  // Text content of the current element plus its closing tag.
  int read_data(char *dest, int size);
  int read_data(int *dest);
  // Hexadecimal CDATA section into bytes; the number of bytes stored.
  int read_cdata(unsigned char *dest, int size);
  // Skips the rest of the current element, nested elements included.
  void skip_data();
  int skip_chunk();

  int read_block(char *dest, int size, int tag_mode);
  void pop_stack_entry(const char *closing_tag);
  static void compact_string(char *text);

  // Innermost open tag text, or null with an empty stack.
  const char *current_tag() const { return stack_head ? stack_head->text : nullptr; }

 private:
  void push(const char *text);
  // Reads up to and including the next '<'; 0 at the end of input.
  int skip_to_open_bracket();
  // Reads the closing tag that follows element content and pops it.
  void read_closing_tag();
  zarn_xml_stack_node *stack_head;
};

class zarn_xml_file_reader : public zarn_xml_reader {
 public:
  explicit zarn_xml_file_reader(FILE *stream);
  ~zarn_xml_file_reader() override;
  int internal_get_character_function() override;

 private:
  FILE *stream;
};

class zarn_xml_writer {
 public:
  zarn_xml_writer() : depth(0), stack_head(nullptr) {}
  virtual ~zarn_xml_writer();
  zarn_xml_writer(const zarn_xml_writer &) = delete;
  zarn_xml_writer &operator=(const zarn_xml_writer &) = delete;

  // Prints the text; non-zero on success.
  virtual int internal_print_function(const char *text) = 0;

  int print_standard_header();
  // A container (newline set) has its children on lines of their own; a leaf
  // (newline clear) has its text on the same line.
  void start_tag(const char *name, int newline, const char *attributes);
  // Closes the innermost element; indent set for a container, clear for a leaf.
  void end_tag(const char *name, int indent);
  void write_string(const char *text);
  void write_isolated_tag(const char *name, const char *attributes);
  void write_cdata(const unsigned char *bytes, int length);
  void print_indent();
  int print_blank_line();

  int get_depth() const { return depth; }

 private:
  void print_escaped(const char *text);
  int depth;
  zarn_xml_stack_node *stack_head;
};

class zarn_xml_file_writer : public zarn_xml_writer {
 public:
  explicit zarn_xml_file_writer(FILE *stream);
  ~zarn_xml_file_writer() override;
  int internal_print_function(const char *text) override;

 private:
  FILE *stream;
};
