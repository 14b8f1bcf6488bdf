#include "util/record_file.h"

#include <cstdlib>
#include <cstring>

#include "util/report_sink.h"

namespace {

const int tilde_string_limit = 3990;
// Lengths are without the terminator: a semi string needs an array of 4000 bytes, a long string
// one of 4201.
const int semi_string_limit = 3999;
const int long_string_limit = 4200;

void report_overflow(const char *message, const char *stored) {
  library_code_notify(message, report_warning, report_from_general);
  library_code_notify(stored, report_warning, report_from_general);
}

// Reads up to the next '#'; false when the input ends first.
bool skip_to_pound(FILE *stream) {
  for (int c = getc(stream); c != EOF; c = getc(stream))
    if (c == '#') return true;
  return false;
}

// Stores characters until one of `stops` (or the end of input), which is
// consumed and not stored. Beyond record_unbounded_limit characters the rest
// is read and dropped. Returns the stored length + 1.
int read_until(FILE *stream, char *array, const char *stops) {
  int n = 0;
  // strchr also finds the terminator of `stops`, so a zero byte is tested first and stored like
  // other characters instead of ending the text.
  for (int c = getc(stream); c != EOF && (c == 0 || !strchr(stops, c)); c = getc(stream))
    if (n < record_unbounded_limit) array[n++] = static_cast<char>(c);
  array[n] = 0;
  return n + 1;
}

template <class T>
int read_block(FILE *stream, T *slots, const char *format, const char *eof_message) {
  int count = 0;
  while (count < 12) {
    const int c = getc(stream);
    if (c == '\n' || c == '\r') break;
    if (c != EOF) ungetc(c, stream);
    T value;
    const int got = fscanf(stream, format, &value);
    if (got == EOF) {
      library_code_notify(eof_message, report_warning, report_from_general);
      break;
    }
    if (got != 1) break;
    slots[count++] = value;
  }
  if (count == 12) {
    for (int c = getc(stream); c != EOF && c != '\n' && c != 0; c = getc(stream)) {
    }
    return 12;
  }
  for (int i = count; i < 12; i++) slots[i] = 0;
  return count;
}

// Puts ten values in a row, led by the prefix and the row number: 23 values give rows 0, 1 and 2,
// the last with three. An empty line closes the array and is all that null values produce.
template <class T>
void write_array(FILE *stream, const char *prefix, const T *values, int count) {
  if (!stream) return;
  if (!prefix) prefix = "";
  for (int i = 0; values && i < count; i += 10) {
    fprintf(stream, "%s%d", prefix, i / 10);
    for (int j = i; j < count && j < i + 10; j++) fprintf(stream, " %d", static_cast<int>(values[j]));
    fputc('\n', stream);
  }
  fputc('\n', stream);
}

template <class T>
int read_array(FILE *stream, const char *line_number_text, T *values, int count) {
  if (!stream) return 0;
  fblock block;
  // The row is taken off the stream before the other arguments are checked, so a refused row is
  // not read again as the next one.
  fget_block(stream, &block);
  if (!line_number_text || !values) return 0;
  // Row text "2" starts at index 20, and with a count of 23 three values are stored. The wide type
  // keeps the multiplication from overflowing.
  const long long first = static_cast<long long>(atoi(line_number_text)) * 10;
  if (first < 0 || first >= count) return 0;
  const long long n = count - first < 10 ? count - first : 10;
  for (long long i = 0; i < n; i++) values[first + i] = static_cast<T>(block.value[i]);
  return 1;
}

}  // namespace

int fget_line(FILE *stream, char *array, int size) {
  if (!stream || !array || size < 1) return 0;
  int c = getc(stream);
  if (c == EOF) return 0;
  int n = 0;
  for (;; c = getc(stream)) {
    if (c == '\r') continue;
    if (c == '\n' || c == 0 || c == EOF) break;
    // The line end is tested before this, so a line of exactly size - 1 characters still fits.
    if (n >= size - 1) {
      // Does not fit: this character is dropped, the rest stays in the stream.
      array[n] = 0;
      report_overflow("Warning in fget_line(), string overflow.  String was:", array);
      return size;
    }
    array[n++] = static_cast<char>(c);
  }
  array[n] = 0;
  return n + 1;
}

int fget_tilde_string(FILE *stream, char *array) {
  if (!stream || !array) return 0;
  int n = 0;
  // An escaped pair may take the count one past the limit: 3992 bytes in all.
  while (n < tilde_string_limit) {
    const int c = getc(stream);
    if (c == EOF) break;
    if (c == '~') {
      const int next = getc(stream);
      // A '~' before a capital letter or another '~' is kept as a pair; before anything else it
      // ends the text, and both characters are consumed.
      if (next != '~' && !(next >= 'A' && next <= 'Z')) break;
      array[n++] = '~';
      array[n++] = static_cast<char>(next);
      continue;
    }
    array[n++] = static_cast<char>(c);
  }
  array[n] = 0;
  return n + 1;
}

int fget_semi_string(FILE *stream, char *array) {
  if (!stream || !array) return 0;
  // The first character is dropped unseen, as is the one after ';': "\nabc;\n" stores "abc" and
  // returns 4.
  getc(stream);
  int n = 0;
  while (n < semi_string_limit) {
    const int c = getc(stream);
    if (c == EOF) break;
    if (c == ';') {
      getc(stream);
      break;
    }
    array[n++] = static_cast<char>(c);
  }
  array[n] = 0;
  return n + 1;
}

int fget_pound_string(FILE *stream, char *array) {
  if (!stream || !array) return 0;
  array[0] = 0;
  if (!skip_to_pound(stream)) return 0;
  return read_until(stream, array, "\n\r");
}

// From "#name 5" this stores "name", returns 5 and leaves the stream at the '5'.
int fget_tag(FILE *stream, char *array) {
  if (!stream || !array) return 0;
  array[0] = 0;
  if (!skip_to_pound(stream)) return 0;
  return read_until(stream, array, "\t\n\r ");
}

int fget_long(FILE *stream, char *array) {
  if (!stream || !array) return 0;
  int n = 0;
  for (int c = getc(stream); c != EOF; c = getc(stream)) {
    if (c == 0 || c == ';') {
      getc(stream);
      break;
    }
    if (n >= long_string_limit) {
      array[n] = 0;
      report_overflow("Warning in fget_long(), string overflow.  String was:", array);
      return n + 1;
    }
    array[n++] = static_cast<char>(c);
  }
  array[n] = 0;
  return n + 1;
}

// Returns 1 when the text starts with the header; whatever follows is ignored.
int file_header_cmp(const char *text, const char *header) {
  if (!text || !header) return 0;
  return strncmp(text, header, strlen(header)) == 0;
}

int file_header_cmp(FILE *stream, const char *header) {
  if (!stream || !header) return 0;
  char line[2048];
  // fget_line leaves the array untouched at the end of input, so it must already hold a string for
  // the comparison.
  line[0] = 0;
  fget_line(stream, line, sizeof line);
  return file_header_cmp(line, header);
}

int fget_block(FILE *stream, fblock *block) {
  if (!stream || !block) return 0;
  return read_block(stream, block->value, "%20d", "Error in fget_block(), EOF encountered.");
}

int fget_dblock(FILE *stream, dblock *block) {
  if (!stream || !block) return 0;
  return read_block(stream, block->value, "%20lf", "Error in fget_dblock(), EOF encountered.");
}

void file_array_write(FILE *stream, const char *prefix, const int *values, int count) {
  write_array(stream, prefix, values, count);
}

void file_array_write(FILE *stream, const char *prefix, const char *values, int count) {
  write_array(stream, prefix, values, count);
}

int file_array_read(FILE *stream, const char *line_number_text, int *values, int count) {
  return read_array(stream, line_number_text, values, count);
}

int file_array_read(FILE *stream, const char *line_number_text, char *values, int count) {
  return read_array(stream, line_number_text, values, count);
}
