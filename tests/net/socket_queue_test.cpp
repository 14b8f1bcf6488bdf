/*
 * Exercises a byte queue that keeps its data in a chain of fixed-size blocks. Stores append at the
 * tail, while block reads and line reads consume from the front, and a full block that has been
 * read out goes back to a free list shared by all queues. The tests check the bytes that come out
 * together with the block count, data size and remaining space, mostly at block edges and at the
 * capacity of the destination Buffer.
 */
#include "net/socket_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/report_capture.h"
#include "util/buffer.h"

namespace {
// Some tests also use literal sizes around 4072 (4071, 8144, index 4071), which meet the block
// edges only while data_size is 4072.
const int block = private_socket_queue_buffer::data_size;

// The values repeat every 251 bytes, which does not divide the block size, so a lost or swapped
// block shows up: with seed 0, byte 0 is 0 and byte 4072 is 141. Zeros occur too, so this data
// needs the stores that take a count.
std::vector<unsigned char> pattern(int n, int seed = 0) {
  std::vector<unsigned char> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + seed) % 251);
  return v;
}

std::vector<unsigned char> drain(zarn_socket_data_queue &q, int piece) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> chunk(static_cast<size_t>(piece));
  // The bound keeps a queue that never runs dry from hanging the test. The longest drain here,
  // 20000 bytes one at a time, needs 20001 calls.
  for (int guard = 0; guard < 100000; guard++) {
    int n = q.read_block(chunk.data(), piece);
    if (n <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  return out;
}
}  // namespace

TEST(socket_queue, BlockFillsAtExactly4072AndNextByteAddsBlock) {
  zarn_socket_data_queue q;
  // -1 stands for "no limit", which is how a new queue starts.
  EXPECT_EQ(q.get_remaining_space(), -1);
  EXPECT_EQ(q.is_empty(), 1);
  auto data = pattern(block);
  EXPECT_EQ(q.store(data.data(), block), block);
  EXPECT_EQ(q.get_block_count(), 1);
  EXPECT_EQ(q.get_data_size(), block);
  EXPECT_EQ(q.store('x'), 1);
  EXPECT_EQ(q.get_block_count(), 2);
  EXPECT_EQ(q.get_data_size(), block + 1);

  // Reading the whole first block gives it back at once; the second stays.
  std::vector<unsigned char> out(block);
  EXPECT_EQ(q.read_block(out.data(), block), block);
  EXPECT_EQ(out, data);
  EXPECT_EQ(q.get_block_count(), 1);
  char c = 0;
  EXPECT_EQ(q.read_block(&c, 1), 1);
  EXPECT_EQ(c, 'x');
  // A partly filled only block stays after it is read out and takes more stores.
  EXPECT_EQ(q.get_block_count(), 1);
  // Emptiness goes by unread bytes, not by blocks: one block is still held here.
  EXPECT_EQ(q.is_empty(), 1);
  EXPECT_EQ(q.read_block(&c, 1), 0);
  EXPECT_EQ(q.store("yz"), 2);
  EXPECT_EQ(q.get_block_count(), 1);
  EXPECT_EQ(q.get_data_size(), 2);
}

TEST(socket_queue, BytesComeOutInOrderWhateverThePieceSizes) {
  // Stores and reads of sizes that straddle block edges in every way.
  const int sizes[] = {1, 7, 4071, 4072, 4073, 8144, 9000};
  for (int store_piece : sizes) {
    for (int read_piece : sizes) {
      zarn_socket_data_queue q;
      auto data = pattern(20000, store_piece);
      for (int at = 0; at < 20000; at += store_piece) {
        int n = std::min(store_piece, 20000 - at);
        ASSERT_EQ(q.store(data.data() + at, n), n);
      }
      EXPECT_EQ(q.get_data_size(), 20000);
      EXPECT_EQ(drain(q, read_piece), data) << store_piece << "/" << read_piece;
      EXPECT_EQ(q.is_empty(), 1);
      // 20000 bytes fill four blocks and put 3712 bytes in a fifth. The full ones are released as
      // they are read; the partly filled one may stay.
      EXPECT_LE(q.get_block_count(), 1);
    }
  }
}

TEST(socket_queue, BlockLimitRefusesAndReadingClearsTheOverflow) {
  zarn_socket_data_queue q;
  q.set_block_limit(2);
  EXPECT_EQ(q.get_remaining_space(), 2 * block);
  auto data = pattern(10000);
  // A store may be partial: 8144 of the 10000 bytes fit in two blocks, and the return value tells
  // the caller where to resume.
  EXPECT_EQ(q.store(data.data(), 10000), 2 * block);
  EXPECT_EQ(q.get_overflow_flag(), 1);
  EXPECT_EQ(q.get_remaining_space(), 0);
  EXPECT_EQ(q.store('a'), 0);
  EXPECT_EQ(q.store("abc"), 0);

  std::vector<unsigned char> out(block);
  EXPECT_EQ(q.read_block(out.data(), block), block);
  EXPECT_EQ(q.get_overflow_flag(), 0);
  EXPECT_EQ(q.get_block_count(), 1);
  // The remaining 1856 bytes fit in the one block that the read made available.
  EXPECT_EQ(q.store(data.data() + 2 * block, 10000 - 2 * block), 10000 - 2 * block);
  std::vector<unsigned char> rest = drain(q, 5000);
  // Bytes 4072 to 9999, 5928 in all, show that resuming from the returned count neither loses nor
  // repeats data.
  EXPECT_EQ(rest, std::vector<unsigned char>(data.begin() + block, data.end()));
}

TEST(socket_queue, ALimitOfZeroIsNoLimit) {
  report_capture cap(1);
  zarn_socket_data_queue q;
  q.set_block_limit(0);
  auto data = pattern(3 * block);
  EXPECT_EQ(q.store(data.data(), 3 * block), 3 * block);
  EXPECT_EQ(q.get_overflow_flag(), 0);
  EXPECT_EQ(q.get_remaining_space(), -1);
  EXPECT_EQ(cap.text(), "");
}

TEST(socket_queue, ReadBytesStillCountAsUsedSpace) {
  zarn_socket_data_queue q;
  q.set_block_limit(3);
  q.store("hello");
  char out[3];
  q.read_block(out, 3);
  EXPECT_EQ(q.get_data_size(), 2);
  // Space is counted from what was written: 3 * 4072 - 5 = 12211, although 3 of the 5 bytes have
  // been read. The front of a block is not refilled while the block is in use.
  EXPECT_EQ(q.get_remaining_space(), 3 * block - 5);
}

TEST(socket_queue, GetLineSplitsAtLineFeedsAndKeepsCarriageReturns) {
  zarn_socket_data_queue q;
  Buffer line;
  EXPECT_EQ(q.get_line(&line), 0);
  q.store("abc\r\ndef");
  EXPECT_EQ(q.get_line(&line), 4);
  EXPECT_STREQ(line.text(), "abc\r");
  // Text without a line feed is handed out as a line as well. When its line feed arrives later, it
  // yields the empty line expected below.
  EXPECT_EQ(q.get_line(&line), 3);
  EXPECT_STREQ(line.text(), "def");
  EXPECT_EQ(q.is_empty(), 1);

  q.store("\nx\n");
  EXPECT_EQ(q.get_line(&line), 0);  // an empty line
  EXPECT_EQ(q.get_line(&line), 1);
  EXPECT_STREQ(line.text(), "x");
  // The same 0 as for an empty line, so the return value alone cannot tell the two apart;
  // is_empty() asked before the call can.
  EXPECT_EQ(q.get_line(&line), 0);
}

TEST(socket_queue, GetLineAcrossBlocksAndWhenTheBufferFills) {
  zarn_socket_data_queue q;
  std::string longline(7000, 'q');
  longline[4071] = 'Z';  // last byte of the first block
  q.store(longline.c_str());
  q.store("\ntail\n");
  report_capture cap(1);
  Buffer line;
  // The Buffer holds 5999 characters, so the 7000-character line comes in two parts, and the other
  // 1001 stay queued as the next line.
  EXPECT_EQ(q.get_line(&line), 5999);
  EXPECT_EQ(std::string(line.text()), longline.substr(0, 5999));
  EXPECT_TRUE(cap.has_line("Warning in zarn_socket_data_queue::get_line(), dest buffer full."));
  EXPECT_EQ(q.get_block_count(), 1);  // the full first block went back on the way
  EXPECT_EQ(q.get_line(&line), 1001);
  EXPECT_EQ(q.get_line(&line), 4);
  EXPECT_STREQ(line.text(), "tail");
  EXPECT_EQ(q.get_data_size(), 0);
}

TEST(socket_queue, GetLineOfExactlyTheBufferSizeComesOutWhole) {
  zarn_socket_data_queue q;
  q.store(std::string(5999, 'w').c_str());
  q.store("\nnext\n");
  report_capture cap(1);
  Buffer line;
  EXPECT_EQ(q.get_line(&line), 5999);
  EXPECT_FALSE(cap.contains("dest buffer full"));
  // The line feed was consumed along with the full line; left behind, it would give an empty line
  // here.
  EXPECT_EQ(q.get_line(&line), 4);
  EXPECT_STREQ(line.text(), "next");
}

TEST(socket_queue, CopyWithoutRemove) {
  report_capture cap(1);
  zarn_socket_data_queue q;
  Buffer b;
  b.append("unchanged");
  EXPECT_EQ(q.copy_text_without_remove(&b), 1);
  // An empty queue counts as success and leaves the Buffer alone, whereas the copy below replaces
  // its old text.
  EXPECT_STREQ(b.text(), "unchanged");

  q.store("GET / HTTP/1.1\r\n");
  EXPECT_EQ(q.copy_text_without_remove(&b), 1);
  EXPECT_STREQ(b.text(), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(q.get_data_size(), 16);

  const char with_zero[] = {'a', 'b', 0, 'c'};
  q.store(with_zero, 4);
  EXPECT_EQ(q.copy_text_without_remove(&b), 0);
  // The text before the zero is delivered despite the return value of 0, so a caller must check
  // the result before using the Buffer. The queue keeps all 20 bytes.
  EXPECT_STREQ(b.text(), "GET / HTTP/1.1\r\nab");
  EXPECT_TRUE(cap.has_line("Warning in zarn_socket_data_queue::copy_text_without_remove(), bailing on data zero."));
  EXPECT_EQ(q.get_data_size(), 20);

  zarn_socket_data_queue big;
  std::string text(5999, 'k');
  big.store(text.c_str());
  EXPECT_EQ(big.copy_text_without_remove(&b), 1);  // exactly fills the Buffer
  EXPECT_EQ(b.length(), 5999);
  big.store('k');
  cap.clear();
  EXPECT_EQ(big.copy_text_without_remove(&b), 0);
  EXPECT_TRUE(cap.has_line("Warning in zarn_socket_data_queue::copy_text_without_remove(), dest buffer full."));
  EXPECT_EQ(big.get_data_size(), 6000);
}

TEST(socket_queue, ReleasedBlocksAreReusedFromTheFreeList) {
  zarn_socket_data_queue q;
  auto data = pattern(block);
  q.store(data.data(), block);
  std::vector<unsigned char> out(block);
  q.read_block(out.data(), block);
  // The released block is now the head of the free list, and the next block
  // any queue needs is that one, cleared.
  private_socket_queue_buffer *released = private_socket_queue_buffer::empty_buffer_list;
  ASSERT_NE(released, nullptr);
  zarn_socket_data_queue other;
  other.store('z');
  // Only the pointers are compared: the list's head moved on because the other queue took the
  // released block.
  EXPECT_NE(private_socket_queue_buffer::empty_buffer_list, released);
  private_socket_queue_buffer *taken = private_socket_queue_buffer::get_buffer();
  // A block taken directly belongs to the caller until it is given back here; the call also nulls
  // the caller's pointer.
  private_socket_queue_buffer::free_buffer_list(&taken);
  EXPECT_EQ(taken, nullptr);

  // clear() gives every block back and the queue starts afresh.
  q.store(data.data(), block);
  q.store(data.data(), 10);
  EXPECT_EQ(q.get_block_count(), 2);
  q.clear();
  EXPECT_EQ(q.get_block_count(), 0);
  EXPECT_EQ(q.is_empty(), 1);
  EXPECT_EQ(q.get_data_size(), 0);
  private_socket_queue_buffer *fresh = private_socket_queue_buffer::get_buffer();
  // Both positions must start at zero, or a queue given a reused block would begin partway into
  // it.
  EXPECT_EQ(fresh->write_count, 0);
  EXPECT_EQ(fresh->read_position, 0);
  EXPECT_EQ(fresh->next, nullptr);
  EXPECT_EQ(fresh->data[0], 0);
  private_socket_queue_buffer::free_buffer_list(&fresh);
}
