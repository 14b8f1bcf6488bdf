/*
 * Text and pointer containers with explicit limits, plus helpers for heap strings. Buffer tracks
 * its end in length_counter, which the append functions use both as write position and as the test
 * for remaining room. VoidPointerArray starts on slots inside the object and moves to the heap
 * when they run out, so storage tells which of the two is in use. The string helpers pair strdup
 * with free.
 */
#include "util/buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/report_sink.h"

Buffer::~Buffer() {
  // Leaves a recognisable marker behind in case a dangling pointer reads it.
  // Written through volatile so the compiler keeps these end-of-life stores.
  volatile char *c = characters;
  c[0] = 'd';
  c[1] = 'e';
  c[2] = 'a';
  c[3] = 'd';
  c[4] = 0;
  *static_cast<volatile int *>(&length_counter) = 4;
}

void Buffer::append(const char *text) {
  if (!text) text = "(null)";
  if (length_counter >= capacity) return;
  // The room includes the terminator. At length 5990 it is 10, so nine characters fit and leave
  // the counter at 5999; with ten or more, nine are kept.
  const size_t room = capacity - length_counter;
  const char *end = static_cast<const char *>(memchr(text, 0, room));
  if (end) {
    const size_t n = end - text;
    memcpy(characters + length_counter, text, n + 1);
    length_counter += static_cast<int>(n);
    return;
  }
  // Does not fit: keep what fits up to position 5998 and mark the cut.
  memcpy(characters + length_counter, text, room);
  // A counter equal to capacity marks the text as cut: later calls to append and append_char
  // return at once, so nothing is added after the gap.
  length_counter = capacity;
  characters[capacity - 1] = 0;
}

void Buffer::append_char(char c) {
  if (length_counter > capacity - 2) return;
  characters[length_counter++] = c;
  characters[length_counter] = 0;
}

void buffer_append_format(Buffer *buffer, const char *format, ...) {
  char scratch[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(scratch, sizeof scratch, format, arguments);
  va_end(arguments);
  buffer->append(scratch);
}

VoidPointerArray::VoidPointerArray() : storage(in_object), slot_capacity(inline_slots), stored(0) {
  in_object[0] = nullptr;
}

VoidPointerArray::~VoidPointerArray() {
  if (storage != in_object) free(storage);
  storage = nullptr;
}

int VoidPointerArray::push(void *pointer) {
  // The 65th push makes the first move, from 64 slots to 128. The pointers are copied by hand
  // because the first block is part of the object and cannot go to realloc or free.
  if (stored >= slot_capacity) {
    const int bigger = slot_capacity * 2;
    void **block = static_cast<void **>(malloc(sizeof(void *) * static_cast<size_t>(bigger)));
    if (!block) {
      fputs("Error in VoidPointerArray::push(), out of memory.\n", stderr);
      exit(1);
    }
    memcpy(block, storage, sizeof(void *) * static_cast<size_t>(stored));
    if (storage != in_object) free(storage);
    storage = block;
    slot_capacity = bigger;
  }
  storage[stored++] = pointer;
  return stored;
}

void *VoidPointerArray::operator[](int index) const {
  if (index < 0 || index >= stored) return nullptr;
  return storage[index];
}

char *zarn_string_dup(const char *text) { return text ? strdup(text) : nullptr; }

void zarn_string_free(char **pointer) {
  if (!pointer || !*pointer) return;
  free(*pointer);
  *pointer = nullptr;
}

void sfree(char **pointer) { zarn_string_free(pointer); }

int safe_strcpy(char *destination, const char *source, int size) {
  if (!destination) {
    library_code_notify("Error in safe_strcpy(), NULL dest.", report_error, report_from_general);
    return 0;
  }
  if (size < 1) {
    library_code_notify("Error in safe_strcpy(), dest too short.", report_error, report_from_general);
    return 0;
  }
  if (!source) {
    destination[0] = 0;
    library_code_notify("Error in safe_strcpy(), NULL src.", report_error, report_from_general);
    return 0;
  }
  // The search covers the terminator too: with size 4, "abc" fits and returns 1, while "abcd"
  // leaves "abc" and returns 0.
  const char *end = static_cast<const char *>(memchr(source, 0, static_cast<size_t>(size)));
  if (end) {
    memcpy(destination, source, static_cast<size_t>(end - source) + 1);
    return 1;
  }
  memcpy(destination, source, static_cast<size_t>(size) - 1);
  destination[size - 1] = 0;
  Buffer b;
  b.append("Error in safe_strcpy(), src overflow. String was: ->");
  b.append(source);
  b.append("<-");
  library_code_notify(b.text(), report_error, report_from_general);
  return 0;
}
