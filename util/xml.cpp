#include "util/xml.h"

#include <cstdio>
#include <cstring>

#include "util/report_sink.h"
#include "util/buffer.h"
#include "util/text_codec.h"
#include "util/text_parse.h"

namespace {

void notify_misuse(const char *message) { library_code_notify(message, report_error, report_from_xml); }
void notify_warning(const char *message) { library_code_notify(message, report_bad_field, report_from_xml); }

zarn_xml_stack_node *new_node(const char *text, zarn_xml_stack_node *next) {
  zarn_xml_stack_node *node = new zarn_xml_stack_node;
  // Cut at the array's end, always terminated.
  snprintf(node->text, zarn_xml_stack_node::text_size, "%s", text);
  node->next = next;
  return node;
}

// Takes the address of the head so that the owner's pointer ends up null.
void free_stack(zarn_xml_stack_node **head) {
  while (*head) {
    zarn_xml_stack_node *node = *head;
    *head = node->next;
    delete node;
  }
}

// The -1 lets read_cdata tell line breaks and other filler from digits.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One attribute of the declaration ("version" or "encoding" already matched
// and skipped): spaces, '=', spaces, a quoted value, trailing spaces. Returns
// the position after it, or null after reporting what was missing.
const char *scan_header_attribute(const char *p, const char *name) {
  Buffer message;
  message.append("Warning in zarn_xml_reader::check_xml_header_string(), '");
  message.append(name);
  message.append("' tag found, but no ");
  while (*p == ' ') ++p;
  if (*p != '=') {
    message.append(name);
    message.append(".");
    library_code_notify(message.text(), report_protocol_alert, report_from_xml);
    return nullptr;
  }
  ++p;
  while (*p == ' ') ++p;
  if (*p != '"') {
    message.append("opening ");
    message.append(name);
    message.append(" quote.");
    library_code_notify(message.text(), report_protocol_alert, report_from_xml);
    return nullptr;
  }
  ++p;
  while (*p && *p != '"') ++p;
  if (!*p) {
    message.append("closing ");
    message.append(name);
    message.append(" quote.");
    library_code_notify(message.text(), report_protocol_alert, report_from_xml);
    return nullptr;
  }
  ++p;
  while (*p == ' ') ++p;
  return p;
}
}  // namespace

// ---------------------------------------------------------------- reader

zarn_xml_reader::~zarn_xml_reader() { free_stack(&stack_head); }

// The new top is the innermost open element, the one the next closing tag is checked against.
void zarn_xml_reader::push(const char *text) { stack_head = new_node(text, stack_head); }

// Decodes in place: each entity shrinks to one character, so the write position cannot overtake
// the read position. Decoded characters are not scanned again, so an escaped ampersand followed by
// "lt;" does not turn into '<'.
void zarn_xml_reader::compact_string(char *text) {
  if (!text) return;
  static const struct {
    const char *entity;
    char character;
  } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  char *write = text;
  const char *read = text;
  while (*read) {
    if (*read == '&') {
      bool decoded = false;
      for (const auto &e : entities) {
        const size_t n = strlen(e.entity);
        if (strncmp(read, e.entity, n) == 0) {
          *write++ = e.character;
          read += n;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
      // An unknown '&' is reported and then copied like an ordinary character.
      notify_warning("Warning in zarn_xml_reader::compact_string(), unknown '&' conversion found?");
    }
    *write++ = *read++;
  }
  *write = 0;
}

// Reads up to the next bracket of either kind and consumes it. In tag mode the caller has already
// taken the '<'; in data mode the block normally ends at the '<' of the closing tag, so the next
// read starts with that tag's text. Returns 0 at the end of input or when a stored character lies
// outside 32 to 126.
int zarn_xml_reader::read_block(char *dest, int size, int tag_mode) {
  if (!dest) {
    notify_misuse("Error in zarn_xml_reader::read_block(), NULL dest?");
    return 0;
  }
  if (size <= 0) {
    notify_misuse("Error in zarn_xml_reader::read_block(), dest is too small?");
    return 0;
  }
  int stored = 0;
  bool bad = false;
  for (;;) {
    const int c = internal_get_character_function();
    if (c < 0) {
      notify_warning("Warning in zarn_xml_reader::read_block(), file corruption - got EOF before trailing bracket.");
      dest[stored] = 0;
      return 0;
    }
    if (c == '<' || c == '>') {
      if (tag_mode && c == '<') notify_warning("Warning in zarn_xml_reader::read_block(), got second open bracket?");
      if (!tag_mode && c == '>')
        notify_warning("Warning in zarn_xml_reader::read_block(), got second closing bracket?");
      // Even a refused block is read up to its bracket and terminated, so callers may still use
      // the text as a string.
      dest[stored] = 0;
      if (bad) return 0;
      // Entities are decoded after the bracket has been found, so a decoded '<' cannot end the
      // block.
      compact_string(dest);
      return 1;
    }
    // Characters that do not fit are dropped without failing the block; one slot is kept for the
    // terminator.
    if (stored < size - 1) {
      dest[stored++] = static_cast<char>(c);
      if (c < 32 || c > 126) bad = true;
    }
  }
}

// Takes the closing tag with its '/' and pops one element even when the name differs, so the stack
// depth follows the number of closing tags.
void zarn_xml_reader::pop_stack_entry(const char *closing_tag) {
  if (!closing_tag) closing_tag = "";
  const char *name = closing_tag;
  if (*name == '/') {
    ++name;
  } else {
    Buffer message;
    message.append("Warning in zarn_xml_reader::pop_stack_entry() - got bad closing tag '");
    message.append(closing_tag);
    message.append("'?");
    notify_warning(message.text());
  }
  if (!stack_head) {
    // A closing tag with nothing open: reported and ignored.
    Buffer message;
    message.append("Warning in zarn_xml_reader::pop_stack_entry() - closing tag '");
    message.append(name);
    message.append("' found with no open tag.");
    notify_warning(message.text());
    return;
  }
  zarn_xml_stack_node *node = stack_head;
  stack_head = node->next;
  if (strcmp(node->text, name) != 0) {
    Buffer message;
    message.append("Warning in zarn_xml_reader::pop_stack_entry() - popped tag '");
    message.append(name);
    message.append("' did not match expected tag '");
    message.append(node->text);
    message.append("'.");
    notify_warning(message.text());
  }
  delete node;
}

// Returns 1 for an opening tag. A closing tag gives 0 with dest starting with '/', which can end a
// loop over child elements. For an element a that holds b with the data 5, two calls enter a and
// b, read_data takes the 5 and leaves b, and the next call gets "/a" and returns 0.
int zarn_xml_reader::read_tag(char *dest, int size) {
  if (!dest) {
    notify_misuse("Error in zarn_xml_reader::read_tag(), NULL dest?");
    return 0;
  }
  if (size <= 0) {
    notify_misuse("Error in zarn_xml_reader::read_tag(), dest is too small?");
    return 0;
  }
  if (!skip_to_open_bracket()) return 0;
  if (!read_block(dest, size, 1)) return 0;
  if (dest[0] == '/') {
    pop_stack_entry(dest);
    return 0;
  }
  push(dest);
  return 1;
}

int zarn_xml_reader::skip_to_open_bracket() {
  for (;;) {
    const int c = internal_get_character_function();
    if (c < 0) return 0;
    if (c == '<') return 1;
  }
}

void zarn_xml_reader::read_closing_tag() {
  char closing[zarn_xml_stack_node::text_size];
  // The '<' was consumed by the data block before it. The result is not tested because `closing`
  // is terminated either way, and pop_stack_entry reports a name that does not fit.
  read_block(closing, sizeof closing, 1);
  pop_stack_entry(closing);
}

int zarn_xml_reader::read_data(char *dest, int size) {
  if (!dest) {
    notify_misuse("Error in zarn_xml_reader::read_data(char[]), NULL dest?");
    return 0;
  }
  if (size <= 0) {
    notify_misuse("Error in zarn_xml_reader::read_data(char[]), dest is too small?");
    return 0;
  }
  if (!read_block(dest, size, 0)) return 0;
  read_closing_tag();
  return 1;
}

int zarn_xml_reader::read_data(int *dest) {
  if (!dest) {
    notify_misuse("Error in zarn_xml_reader::read_data(int), NULL dest?");
    return 0;
  }
  char text[100];
  if (!read_block(text, sizeof text, 0)) return 0;
  int value = 0;
  // `dest` is written only for a number. A non-number still has its closing tag consumed below, so
  // the next read starts after the element.
  if (is_int(text, &value)) {
    *dest = value;
    read_closing_tag();
    return 1;
  }
  Buffer message;
  message.append("Warning in zarn_xml_reader::read_data(int) - got non-number'");
  message.append(text);
  message.append("'.");
  notify_warning(message.text());
  read_closing_tag();
  return 0;
}

// Decodes hex digits as written by write_cdata and returns the number of bytes stored, 0 on
// failure. The enclosing tag must have been read before, as skip_data needs it on the stack to
// find the end of the element.
int zarn_xml_reader::read_cdata(unsigned char *dest, int size) {
  if (!dest) {
    notify_misuse("Error in zarn_xml_reader::read_cdata(), NULL dest?");
    return 0;
  }
  if (size < 1) {
    notify_misuse("Error in zarn_xml_reader::read_cdata(), dest is too small?");
    return 0;
  }
  if (!skip_to_open_bracket()) return 0;
  // The section marker is read into its own array, so a destination of any
  // size can receive a section.
  static const char marker[] = "![CDATA[";
  char header[sizeof marker];
  for (size_t i = 0; i < sizeof marker - 1; ++i) {
    const int c = internal_get_character_function();
    if (c < 0) return 0;
    header[i] = static_cast<char>(c);
  }
  header[sizeof marker - 1] = 0;
  if (strcmp(header, marker) != 0) {
    notify_warning("Warning in zarn_xml_reader::read_cdata(), did not get ![CDATA[ header.");
    return 0;
  }
  for (int stored = 0; stored < size; ++stored) {
    int byte = 0;
    // Two digits make a byte: '4' and '1' give 4 * 16 + 1 = 65. Other characters are passed over,
    // which covers line breaks and the "]]" before the closing '>'.
    for (int half = 0; half < 2;) {
      const int c = internal_get_character_function();
      if (c < 0) return 0;
      if (c == '<' || c == '>') {
        // A byte of which just one digit was read is not stored.
        skip_data();
        return stored;
      }
      const int v = hex_value(c);
      if (v < 0) continue;
      byte = byte * 16 + v;
      ++half;
    }
    dest[stored] = static_cast<unsigned char>(byte);
  }
  // The array is full, so further digits are discarded up to the element's closing tag.
  skip_data();
  return size;
}

// Consumes the rest of the innermost element, children included, through its closing tag. If a is
// open and a child b follows, b is pushed and popped on the way, and the closing tag of a ends the
// loop.
void zarn_xml_reader::skip_data() {
  if (!stack_head) {
    notify_misuse(
        "Error in zarn_xml_reader::skip_data() - you must read at least the opening tag before skipping data.");
    return;
  }
  // The node's address marks the element, so a nested element of the same name is not mistaken for
  // it.
  const zarn_xml_stack_node *entry_top = stack_head;
  for (;;) {
    const int c = internal_get_character_function();
    if (c < 0) {
      notify_warning("Warning in zarn_xml_reader::skip_data() - unable to read chunk?");
      return;
    }
    if (c == '>') {
      notify_warning("Warning in zarn_xml_reader::skip_chunk(), got closing bracket?");
      continue;
    }
    if (c != '<') continue;
    char block[zarn_xml_stack_node::text_size];
    if (!read_block(block, sizeof block, 1)) {
      notify_warning("Warning in zarn_xml_reader::skip_data() - unable to read block?");
      return;
    }
    // Blocks that start with '!', such as comments, have no closing tag and must not be pushed.
    if (block[0] == '!') continue;
    if (block[0] == '/') {
      // Compared before the pop, because the pop deletes the node.
      const bool closes_entry_element = stack_head == entry_top;
      pop_stack_entry(block);
      if (closes_entry_element) return;
      continue;
    }
    push(block);
  }
}

// Differs from skip_to_open_bracket in reporting each stray '>' on the way.
int zarn_xml_reader::skip_chunk() {
  for (;;) {
    const int c = internal_get_character_function();
    if (c < 0) return 0;
    if (c == '<') return 1;
    if (c == '>') notify_warning("Warning in zarn_xml_reader::skip_chunk(), got closing bracket?");
  }
}

int zarn_xml_reader::check_xml_header_string(const char *line) {
  if (!line || !wordcmp(line, "<?xml")) {
    library_code_notify("Warning in zarn_xml_reader::check_xml_header_string(), missing opening '<?xml' tag.",
                        report_protocol_alert, report_from_xml);
    return 0;
  }
  const char *p = next_arg(line);
  bool version = false;
  bool encoding = false;
  while (p && *p && strncmp(p, "?>", 2) != 0) {
    if (strncmp(p, "version", 7) == 0) {
      p = scan_header_attribute(p + 7, "version");
      version = true;
    } else if (strncmp(p, "encoding", 8) == 0) {
      p = scan_header_attribute(p + 8, "encoding");
      encoding = true;
    } else {
      library_code_notify("Warning in zarn_xml_reader::check_xml_header_string(), unknown tag found.",
                          report_protocol_alert, report_from_xml);
      return 0;
    }
    if (!p) return 0;
  }
  if (version && encoding) return 1;
  const char *message =
      version    ? "Warning in zarn_xml_reader::check_xml_header_string(), didn't get encoding."
      : encoding ? "Warning in zarn_xml_reader::check_xml_header_string(), didn't get version."
                 : "Warning in zarn_xml_reader::check_xml_header_string(), didn't get either version or encoding.";
  library_code_notify(message, report_protocol_alert, report_from_xml);
  return 0;
}

zarn_xml_file_reader::zarn_xml_file_reader(FILE *stream) : stream(stream) {
  if (!stream)
    library_code_notify("Error in zarn_xml_file_reader::zarn_xml_file_reader(), NULL file handle.", report_allocation,
                        report_from_xml);
}

// The stream stays open; closing it is left to the caller.
zarn_xml_file_reader::~zarn_xml_file_reader() { stream = nullptr; }

// fgetc returns bytes as 0 to 255 and EOF as a negative value, which is what the c < 0 tests in
// the reader rely on.
int zarn_xml_file_reader::internal_get_character_function() { return stream ? fgetc(stream) : -1; }

// ---------------------------------------------------------------- writer

zarn_xml_writer::~zarn_xml_writer() { free_stack(&stack_head); }

// Escapes the same three characters that compact_string restores.
void zarn_xml_writer::print_escaped(const char *text) {
  for (const char *c = text; *c; ++c) {
    switch (*c) {
      case '&':
        internal_print_function("&amp;");
        break;
      case '<':
        internal_print_function("&lt;");
        break;
      case '>':
        internal_print_function("&gt;");
        break;
      default: {
        // The print function takes strings, so a single character needs its own terminator.
        const char one[2] = {*c, 0};
        internal_print_function(one);
      }
    }
  }
}

// Carries both attributes that check_xml_header_string asks for.
int zarn_xml_writer::print_standard_header() {
  return internal_print_function("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
}

int zarn_xml_writer::print_blank_line() { return internal_print_function("\n"); }

void zarn_xml_writer::print_indent() {
  for (int i = 0; i < depth; ++i) internal_print_function("  ");
}

// Pass newline as 0 when data follows directly, because read_block refuses a block with a line
// break in it. Attributes are printed as given, so the caller must escape them. A null name
// changes neither stack nor depth.
void zarn_xml_writer::start_tag(const char *name, int newline, const char *attributes) {
  if (!name) {
    notify_misuse("Error in zarn_xml_writer::write_tag(), NULL tag.\n");
    return;
  }
  stack_head = new_node(name, stack_head);
  print_indent();
  internal_print_function("<");
  print_escaped(name);
  if (attributes) {
    internal_print_function(" ");
    internal_print_function(attributes);
  }
  internal_print_function(newline ? ">\n" : ">");
  ++depth;
}

void zarn_xml_writer::end_tag(const char *name, int indent) {
  // Lowered first, so that the closing tag lines up with its opening tag. Indentation suits a tag
  // that follows child elements; after data on the same line the spaces would become part of the
  // data.
  --depth;
  if (indent && depth > 0) print_indent();
  internal_print_function("</");
  if (!stack_head) {
    notify_misuse("Error in zarn_xml_writer::end_tag(), tag stack empty.\n");
    internal_print_function("_BOGUS_ENDING_TAG_");
    internal_print_function(">\n");
    return;
  }
  zarn_xml_stack_node *node = stack_head;
  stack_head = node->next;
  if (name && strcmp(name, node->text) != 0)
    notify_warning("Warning in zarn_xml_writer::end_tag(), tried to close wrong tag.\n");
  // The name printed is the one from the stack, not the argument, so the output stays nested after
  // a wrong call. A null argument skips the check.
  print_escaped(node->text);
  delete node;
  internal_print_function(">\n");
}

void zarn_xml_writer::write_string(const char *text) {
  if (!text) {
    notify_misuse("Error in zarn_xml_writer::write_string(), NULL data.\n");
    return;
  }
  print_escaped(text);
}

// The tag closes itself, so it is not pushed, depth stays the same and no end_tag belongs to it.
void zarn_xml_writer::write_isolated_tag(const char *name, const char *attributes) {
  print_indent();
  internal_print_function("<");
  write_string(name);
  if (attributes) {
    internal_print_function(" ");
    internal_print_function(attributes);
  }
  internal_print_function(" />\n");
}

void zarn_xml_writer::write_cdata(const unsigned char *bytes, int length) {
  internal_print_function("<![CDATA[\n");
  if (!bytes) length = 0;
  for (int i = 0; i < length; ++i) {
    char digits[3];
    zarn_hex_text(bytes + i, 1, digits);
    internal_print_function(digits);
    if ((i + 1) % 32 == 0) internal_print_function("\n");
  }
  if (length > 0 && length % 32 != 0) internal_print_function("\n");
  internal_print_function("]]>\n");
}

zarn_xml_file_writer::zarn_xml_file_writer(FILE *stream) : stream(stream) {
  if (!stream)
    library_code_notify("Error in zarn_xml_file_writer::zarn_xml_file_writer(), NULL file handle.\n", report_allocation,
                        report_from_xml);
}

zarn_xml_file_writer::~zarn_xml_file_writer() { stream = nullptr; }

int zarn_xml_file_writer::internal_print_function(const char *text) {
  // The "%s" keeps a '%' in the text from being taken as a format. The result is that of fprintf,
  // or 0 without a stream.
  return stream ? fprintf(stream, "%s", text) : 0;
}
