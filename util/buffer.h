// Fixed-capacity text buffer, growable pointer arrays and heap-string helpers.
// A Buffer owns its 6000 characters and never allocates; pointer arrays never
// own what they point to; heap strings belong to whoever holds the pointer.
#pragma once

#include <cstddef>

class Buffer {
 public:
  enum { capacity = 6000 };

  Buffer() { reset(); }
  ~Buffer();
  Buffer(const Buffer &) = default;
  Buffer &operator=(const Buffer &) = default;

  void reset() {
    length_counter = 0;
    characters[0] = 0;
  }
  // Appends the text, cut silently at 5999 characters; null appends "(null)".
  void append(const char *text);
  // Appends one character while the counter is at most 5998.
  void append_char(char c);
  const char *text() const { return characters; }
  int length() const { return length_counter; }

 private:
  char characters[capacity];
  int length_counter;
};

// Formats with printf rules into a 1024-byte scratch array (longer results are
// cut at 1023 characters) and appends that text to the buffer.
void buffer_append_format(Buffer *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Growable array of pointers: 64 slots inside the object, doubling on the heap
// beyond that. If a larger block cannot be allocated the process ends with a
// message on standard error: writing through a null block is never an option.
class VoidPointerArray {
 public:
  enum { inline_slots = 64 };

  VoidPointerArray();
  ~VoidPointerArray();
  VoidPointerArray(const VoidPointerArray &) = delete;
  VoidPointerArray &operator=(const VoidPointerArray &) = delete;

  // Appends the pointer and returns the new count.
  int push(void *pointer);
  // The pointer at the index, or null for an index outside 0..count-1.
  void *operator[](int index) const;
  int count() const { return stored; }
  int get_capacity() const { return slot_capacity; }
  bool uses_heap_storage() const { return storage != in_object; }

 private:
  void *in_object[inline_slots];
  void **storage;
  int slot_capacity;
  int stored;
};

// Typed face of VoidPointerArray; adds nothing but the element type.
template <class T>
class PointerArray {
 public:
  int push(T *pointer) { return array.push(const_cast<void *>(static_cast<const void *>(pointer))); }
  T *operator[](int index) const { return static_cast<T *>(array[index]); }
  int count() const { return array.count(); }

 private:
  VoidPointerArray array;
};

// A heap copy of the text (strdup); null gives null.
char *zarn_string_dup(const char *text);
// Frees *pointer and sets it to null; a null pointer or null *pointer is left alone.
void zarn_string_free(char **pointer);
void sfree(char **pointer);

// Bounded copy: returns 1 when the source with its terminator fitted in size
// bytes, else 0 with a report (category 4, source 1). Never writes past size.
int safe_strcpy(char *destination, const char *source, int size);
