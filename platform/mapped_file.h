// A whole regular file mapped read-only into memory, for readers that need
// random access to all of it (the old build a binary delta copies from). The
// object owns the mapping and releases it when destroyed; it belongs to one
// thread. The file may be replaced on disk afterwards: the mapping keeps the
// old content, since a managed file is only ever replaced by rename.
#pragma once

#include <cstddef>

class zarn_mapped_file {
 public:
  zarn_mapped_file() : bytes(nullptr), length(0) {}
  ~zarn_mapped_file();
  zarn_mapped_file(const zarn_mapped_file &) = delete;
  zarn_mapped_file &operator=(const zarn_mapped_file &) = delete;

  // Maps the file: 1 on success (an empty file maps to no bytes), 0 when it
  // cannot be opened, is not a regular file, is larger than max_size bytes or
  // cannot be mapped. Only call once per object.
  int map(const char *path, long long max_size);
  const void *data() const { return bytes; }
  size_t size() const { return length; }

 private:
  void *bytes;
  size_t length;
};
