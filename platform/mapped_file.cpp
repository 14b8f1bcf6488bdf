/*
 * Maps a file in one call and unmaps it in the destructor; a non-null bytes marks a live mapping.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

zarn_mapped_file::~zarn_mapped_file() {
  if (bytes) munmap(bytes, length);
}

int zarn_mapped_file::map(const char *path, long long max_size) {
  if (!path || bytes) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  struct stat info;
  int ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= max_size;
  // mmap rejects length 0, so an empty file succeeds with bytes still null.
  if (ok && info.st_size > 0) {
    void *mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ok = 0;
    } else {
      bytes = mapped;
      length = static_cast<size_t>(info.st_size);
    }
  }
  // The mapping stays valid without the descriptor.
  close(fd);
  return ok;
}
