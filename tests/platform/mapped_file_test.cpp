// zarn_scratch_memory: the block a delta's result is built in.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every size gets that many zero bytes, all writable, on either side of the
// huge-page threshold and of a 2 MiB boundary; a second allocation is refused.
TEST(scratch_memory, gives_the_size_asked_for_zero_filled_and_writable) {
  const size_t sizes[] = {0, 1, 4095, (256 << 10) - 1, 256 << 10, (2 << 20) - 1, (2 << 20) + 1, (5 << 20) + 12345};
  for (size_t size : sizes) {
    zarn_scratch_memory memory;
    ASSERT_EQ(1, memory.allocate(size)) << size;
    unsigned char *bytes = memory.data();
    ASSERT_NE(nullptr, bytes) << size;
    const size_t usable = size ? size : 1;
    size_t nonzero = 0;
    for (size_t i = 0; i < usable; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(0u, nonzero) << size;
    memset(bytes, 0xa5, usable);
    EXPECT_EQ(0xa5, bytes[usable - 1]) << size;
    EXPECT_EQ(0, memory.allocate(size)) << size;
  }
}

}  // namespace
