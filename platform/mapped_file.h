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

// A writable, zero-filled block of memory for one large result built in
// place (a delta's new build), taken straight from the system; the object
// owns it and releases it when destroyed; it belongs to one thread. Blocks
// of 256 KiB or more are marked for transparent huge pages (Linux, where the
// system's setting is "madvise" or "always"): the first write to each 4 KiB
// page is a fault, and on a virtual machine the faults for a build of a few
// MB can cost more than decoding the delta; a 2 MiB page takes one.
class zarn_scratch_memory {
 public:
  zarn_scratch_memory() : mapping(nullptr), mapping_size(0), bytes(nullptr) {}
  ~zarn_scratch_memory();
  zarn_scratch_memory(const zarn_scratch_memory &) = delete;
  zarn_scratch_memory &operator=(const zarn_scratch_memory &) = delete;

  // Provides size bytes (at least one): 1, or 0 when the system has no room.
  // Only call once per object.
  int allocate(size_t size);
  unsigned char *data() const { return bytes; }

 private:
  void *mapping;
  size_t mapping_size;
  unsigned char *bytes;
};
