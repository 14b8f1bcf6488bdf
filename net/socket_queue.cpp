/*
 * Holds bytes in a linked list of fixed-size blocks: storing fills write_block, and reading
 * advances read_position in first_block. A block that becomes full stops being the write block,
 * and once it is also read to its end it goes to the shared free list, where get_buffer looks
 * first for the next one. A partly filled block stays in the queue after its data is read, so a
 * queue can be empty and still hold a block.
 */
#include "net/socket_queue.h"

#include <cstdlib>
#include <cstring>

#include "platform/debug_log.h"
#include "util/buffer.h"

namespace {
const int block_size = private_socket_queue_buffer::data_size;
const int line_capacity = Buffer::capacity - 1;  // characters a Buffer holds

void report(const char *message) { library_code_notify(message, report_error, report_from_socket); }

void report_operation(const char *operation, const char *what) {
  Buffer b;
  b.append("Warning in zarn_socket_data_queue::");
  b.append(operation);
  b.append("(), ");
  b.append(what);
  report(b.text());
}
}  // namespace

private_socket_queue_buffer *private_socket_queue_buffer::empty_buffer_list = nullptr;

// Takes the head of the free list and calls malloc only when that list is empty. A reused block
// keeps its old bytes beyond the first, so readers must stop at write_count.
private_socket_queue_buffer *private_socket_queue_buffer::get_buffer() {
  private_socket_queue_buffer *block = empty_buffer_list;
  if (block) {
    empty_buffer_list = block->next;
  } else {
    block = static_cast<private_socket_queue_buffer *>(malloc(sizeof(private_socket_queue_buffer)));
    if (!block) {
      library_code_notify("Error in private_socket_queue_buffer::get_buffer(), out of memory.", report_allocation,
                          report_from_socket);
      return nullptr;
    }
  }
  block->write_count = 0;
  block->read_position = 0;
  block->next = nullptr;
  block->data[0] = 0;
  return block;
}

void private_socket_queue_buffer::free_buffer_list(private_socket_queue_buffer **head) {
  if (!head || !*head) return;
  private_socket_queue_buffer *last = *head;
  while (last->next) last = last->next;
  // The whole chain goes in front of the free list by linking its last block to the old head,
  // which is why the loop above has to find the end first.
  last->next = empty_buffer_list;
  empty_buffer_list = *head;
  *head = nullptr;
}

zarn_socket_data_queue::zarn_socket_data_queue()
    : first_block(nullptr), write_block(nullptr), block_limit(-1), block_count(0), overflow_flag(0) {}

zarn_socket_data_queue::~zarn_socket_data_queue() { clear(); }

// The block limit is kept, so the queue goes on under the same limit after a clear.
void zarn_socket_data_queue::clear() {
  private_socket_queue_buffer::free_buffer_list(&first_block);
  write_block = nullptr;
  block_count = 0;
  overflow_flag = 0;
}

int zarn_socket_data_queue::try_create_new_buffer() {
  // A refusal here does not touch the overflow flag; store sets it when it gets no block.
  if (block_limit > 0 && block_count >= block_limit) return 0;
  private_socket_queue_buffer *block = private_socket_queue_buffer::get_buffer();
  if (!block) return 0;
  if (first_block) {
    private_socket_queue_buffer *last = first_block;
    while (last->next) last = last->next;
    last->next = block;
  } else {
    first_block = block;
  }
  write_block = block;
  block_count++;
  overflow_flag = 0;
  return 1;
}

int zarn_socket_data_queue::store(char c) { return store(&c, 1); }

int zarn_socket_data_queue::store(const char *text) {
  if (!text) return 0;
  // The cap keeps the length within the range of the int count.
  return store(text, static_cast<int>(strnlen(text, 0x7fffffff)));
}

int zarn_socket_data_queue::store(const void *data, int count) {
  if (!data || count <= 0) return 0;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  int stored = 0;
  // Each pass fills one block. Storing 5000 bytes in an empty queue puts 4072 in the first block
  // and 928 in a second; with a limit of one block it returns 4072 and sets the overflow flag.
  while (stored < count) {
    if (!write_block && !try_create_new_buffer()) {
      overflow_flag = 1;
      break;
    }
    int room = block_size - write_block->write_count;
    int n = count - stored < room ? count - stored : room;
    memcpy(write_block->data + write_block->write_count, bytes + stored, static_cast<size_t>(n));
    write_block->write_count += n;
    stored += n;
    // Null means that the next byte needs a new block. The block is made only when that byte
    // comes, so exactly 4072 bytes take one block and not two.
    if (write_block->write_count == block_size) write_block = nullptr;
  }
  return stored;
}

// Needs a first block to be present. Clearing the overflow flag fits the lower block count, which
// gives store room for a new block again.
void zarn_socket_data_queue::release_first_block() {
  private_socket_queue_buffer *block = first_block;
  first_block = block->next;
  if (write_block == block) write_block = nullptr;
  // free_buffer_list takes a whole chain, so without this cut the rest of the queue would land on
  // the free list too.
  block->next = nullptr;
  private_socket_queue_buffer::free_buffer_list(&block);
  block_count--;
  overflow_flag = 0;
}

int zarn_socket_data_queue::first_block_readable(const char *operation) {
  if (!first_block) return 0;
  if (first_block->read_position < first_block->write_count) return 1;
  // A single block that has been read out is the normal empty state and gives no warning; only one
  // with blocks behind it does.
  if (first_block->next) report_operation(operation, "top buffer empty in list of other buffers.");
  return 0;
}

int zarn_socket_data_queue::read_block(void *destination, int max) {
  if (!destination || max <= 0) return 0;
  if (!first_block_readable("read_block")) return 0;
  unsigned char *out = static_cast<unsigned char *>(destination);
  int moved = 0;
  while (first_block && moved < max) {
    private_socket_queue_buffer *block = first_block;
    int available = block->write_count - block->read_position;
    // With 5000 bytes queued and a max of 4500, the first pass moves 4072 and releases the block,
    // and the second moves 428 of the 928 left, so 500 stay queued.
    int n = max - moved < available ? max - moved : available;
    memcpy(out + moved, block->data + block->read_position, static_cast<size_t>(n));
    block->read_position += n;
    moved += n;
    if (block->read_position < block->write_count) break;  // stopped by max
    if (block->write_count == block_size) {
      release_first_block();
      continue;
    }
    // The data ends in a block that is not full: it stays first and keeps
    // receiving stores.
    if (block->next) report_operation("read_block", "more buffers in list than expected.");
    break;
  }
  return moved;
}

// Data that runs out before a line feed is still taken out and returned as a line. A result of 0
// may be an empty line or an empty queue.
int zarn_socket_data_queue::get_line(Buffer *destination) {
  if (!destination) return 0;
  if (!first_block_readable("get_line")) return 0;
  // Reset comes after the check for data, so an empty queue leaves the Buffer's old content alone.
  destination->reset();
  int placed = 0;
  while (first_block) {
    private_socket_queue_buffer *block = first_block;
    if (block->read_position == block->write_count) break;  // data ran out
    unsigned char c = block->data[block->read_position];
    if (c != '\n') {
      // Full only when one more character has to go in: a line of exactly
      // 5999 characters comes out whole, its line feed taken with it.
      if (placed >= line_capacity) {
        report_operation("get_line", "dest buffer full.");
        // read_position has not moved past the character that did not fit, so the next call goes
        // on with the rest of the line.
        return placed;
      }
      destination->append_char(static_cast<char>(c));
      placed++;
    }
    block->read_position++;
    if (block->read_position == block->write_count) {
      if (block->write_count == block_size) {
        release_first_block();
      } else if (block->next) {
        report_operation("get_line", "more buffers in list than expected.");
      }
    }
    if (c == '\n') break;
  }
  return placed;
}

int zarn_socket_data_queue::copy_text_without_remove(Buffer *destination) {
  if (!destination) return 0;
  if (!first_block) return 1;
  if (!first_block_readable("copy_text_without_remove")) return 0;
  destination->reset();
  int placed = 0;
  for (private_socket_queue_buffer *block = first_block; block; block = block->next) {
    for (int i = block->read_position; i < block->write_count; i++) {
      if (block->data[i] == 0) {
        report_operation("copy_text_without_remove", "bailing on data zero.");
        // What was copied before the zero byte stays in the Buffer, so a result of 0 can come with
        // partial text.
        return 0;
      }
      if (placed >= line_capacity) {
        report_operation("copy_text_without_remove", "dest buffer full.");
        return 0;
      }
      destination->append_char(static_cast<char>(block->data[i]));
      placed++;
    }
  }
  return 1;
}

int zarn_socket_data_queue::get_data_size() {
  if (!first_block_readable("read_block")) return 0;
  int size = 0;
  for (private_socket_queue_buffer *block = first_block; block; block = block->next)
    size += block->write_count - block->read_position;
  return size;
}

int zarn_socket_data_queue::get_remaining_space() {
  // A limit of 0 means no limit as well: answer -1 (unbounded), not the 0
  // and negative-space warning that 0 x block size would give.
  if (block_limit <= 0) return -1;
  // Worked out in 64 bits, because a large limit times 4072 does not fit an int; the result is
  // capped on return.
  long long space = static_cast<long long>(block_limit) * block_size;
  // Subtracts the bytes written, not those unread, since space in a block is not reused after
  // reading. With a limit of 2, 5000 bytes stored and 1000 of them read, 8144 - 5000 leaves 3144.
  for (private_socket_queue_buffer *block = first_block; block; block = block->next) space -= block->write_count;
  if (space < 0) {
    report("Warning in zarn_socket_data_queue::get_remaining_space(), negative available space?");
    return 0;
  }
  return space > 0x7fffffff ? 0x7fffffff : static_cast<int>(space);
}

// One block read to its end counts as empty. With a second block behind the first the answer is 0,
// without a look at what either holds.
int zarn_socket_data_queue::is_empty() const {
  if (!first_block) return 1;
  return !first_block->next && first_block->read_position == first_block->write_count;
}
