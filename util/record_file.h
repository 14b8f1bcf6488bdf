// Readers and writers of line- and field-oriented text files on C stdio
// streams. The caller owns the stream and every array passed in.
#pragma once

#include <cstdio>

struct fblock {
  int value[12];
};
struct dblock {
  double value[12];
};

// Bounds of the readers that take no size: fget_pound_string and fget_tag
// store at most record_unbounded_limit characters (array of limit + 1 bytes)
// and skip the rest of the line or word.
enum { record_unbounded_limit = 4095 };

int fget_line(FILE *stream, char *array, int size);
int fget_tilde_string(FILE *stream, char *array);
int fget_semi_string(FILE *stream, char *array);
int fget_pound_string(FILE *stream, char *array);
int fget_tag(FILE *stream, char *array);
int fget_long(FILE *stream, char *array);
int file_header_cmp(const char *text, const char *header);
int file_header_cmp(FILE *stream, const char *header);
int fget_block(FILE *stream, fblock *block);
int fget_dblock(FILE *stream, dblock *block);
void file_array_write(FILE *stream, const char *prefix, const int *values, int count);
void file_array_write(FILE *stream, const char *prefix, const char *values, int count);
int file_array_read(FILE *stream, const char *line_number_text, int *values, int count);
int file_array_read(FILE *stream, const char *line_number_text, char *values, int count);
