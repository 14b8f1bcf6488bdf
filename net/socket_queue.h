// First-in, first-out byte queue made of fixed 4072-byte blocks, for data
// waiting to go out on (or coming in from) a socket. A queue owns the blocks
// in it; blocks are never given back to the heap but kept on one process-wide
// free list, so a queue in steady use allocates nothing. Not thread-safe: the
// free list is shared, so all queues must be used from one thread.
#pragma once

#include <cstdint>

class Buffer;

class private_socket_queue_buffer {
 public:
  enum { data_size = 4072 };

  int32_t write_count;    // bytes stored, 0..data_size
  int32_t read_position;  // bytes already taken out, 0..write_count
  private_socket_queue_buffer *next;
  unsigned char data[data_size];

  // Head of the free list shared by every queue in the process.
  static private_socket_queue_buffer *empty_buffer_list;

  // A block from the free list, else a new heap block; counts 0, next null,
  // first data byte 0. Null only when the heap is exhausted.
  static private_socket_queue_buffer *get_buffer();
  // Moves every block of the list at *head to the free list; *head becomes null.
  static void free_buffer_list(private_socket_queue_buffer **head);
};

class zarn_socket_data_queue {
 public:
  zarn_socket_data_queue();
  ~zarn_socket_data_queue();
  zarn_socket_data_queue(const zarn_socket_data_queue &) = delete;
  zarn_socket_data_queue &operator=(const zarn_socket_data_queue &) = delete;

  // 1 stored, 0 refused at the block limit (the overflow flag is then set).
  int store(char c);
  // Bytes stored; stops at the first byte the block limit refuses.
  int store(const void *data, int count);
  // Characters of the NUL-terminated text stored, the NUL not included.
  int store(const char *text);

  // Moves up to max bytes to destination and removes them; 0 when empty.
  int read_block(void *destination, int max);
  // Takes out one line (up to a line feed, which is removed but not placed;
  // a carriage return is kept). Returns the characters placed in the Buffer.
  int get_line(Buffer *destination);
  // Copies the queued text into the Buffer without removing it; 1 when all of
  // it was copied, 0 at a zero byte or when the Buffer is full.
  int copy_text_without_remove(Buffer *destination);

  int get_data_size();
  // Bytes that may still be stored under the limit; -1 without a limit.
  int get_remaining_space();
  int is_empty() const;
  void clear();
  // Adds an empty block at the end as the write block; 0 when the limit refuses.
  int try_create_new_buffer();

  // Most blocks the queue may hold; 0 or less means no limit (the default is -1).
  void set_block_limit(int limit) { block_limit = limit; }
  int get_block_limit() const { return block_limit; }
  int get_block_count() const { return block_count; }
  int get_overflow_flag() const { return overflow_flag; }

 private:
  // Unlinks the fully read first block and puts it on the free list.
  void release_first_block();
  // Shared start of read_block, get_line and get_data_size: 1 when the first
  // block has something to read, else 0 (with the consistency warning).
  int first_block_readable(const char *operation);

  private_socket_queue_buffer *first_block;
  private_socket_queue_buffer *write_block;
  int32_t block_limit;
  int32_t block_count;
  int32_t overflow_flag;
};
