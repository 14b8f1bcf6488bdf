/*
 * Gets memory straight from mmap, as a read-only view of a regular file or as a writable anonymous
 * block; the destructors unmap what was obtained.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

zarn_mapped_file::~zarn_mapped_file() {
  if (bytes) munmap(bytes, length);
}

int zarn_mapped_file::map(const char *path, long long max_size) {
  if (!path || bytes) return 0;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  struct stat info;
  int ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= max_size;
  // mmap refuses a zero length, so an empty file succeeds with bytes still null.
  if (ok && info.st_size > 0) {
    void *mapped = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ok = 0;
    } else {
      bytes = mapped;
      length = static_cast<size_t>(info.st_size);
    }
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return ok;
}

zarn_scratch_memory::~zarn_scratch_memory() {
  if (mapping) munmap(mapping, mapping_size);
}

int zarn_scratch_memory::allocate(size_t size) {
  const size_t huge_page = 2 << 20;
  if (mapping) return 0;
  if (size == 0) size = 1;
  const bool huge = size >= huge_page / 8;
  // Room to start at a 2 MiB boundary, where the kernel can place huge pages.
  if (huge && size > SIZE_MAX - 2 * huge_page) return 0;
  // Whole 2 MiB pages plus one spare for alignment: 3 MiB gives 4 + 2 = 6 MiB.
  mapping_size = huge ? (size + huge_page - 1) / huge_page * huge_page + huge_page : size;
  void *mapped = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 0;
  mapping = mapped;
  bytes = static_cast<unsigned char *>(mapped);
  if (huge) {
    // A mapping 1 MiB past a boundary moves up 1 MiB; the outer remainder turns a full-page step
    // into 0. The destructor needs the unshifted address, kept in mapping.
    bytes += (huge_page - reinterpret_cast<uintptr_t>(mapped) % huge_page) % huge_page;
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the memory works the same.
    madvise(bytes, (size + huge_page - 1) / huge_page * huge_page, MADV_HUGEPAGE);
#endif
  }
  return 1;
}
