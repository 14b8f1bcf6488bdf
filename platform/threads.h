// Threads of the platform layer: detached POSIX threads running a plain
// function, a counting block/unblock primitive, and a millisecond sleep.
// A started thread owns its start record and frees it when its function ends.
#pragma once

#include <pthread.h>

typedef int (*zarn_thread_function)(void *argument);

// Starts a detached thread running function(argument). The name is only
// informational. 1 started, 0 not (reported, category 1, source 7; the
// start record is freed then).
int zarn_thread_create(const char *name, zarn_thread_function function, void *argument);
void *zarn_thread_linkage_function(void *start_record);

class zarn_thread_blocker {
 public:
  zarn_thread_blocker();
  ~zarn_thread_blocker();
  zarn_thread_blocker(const zarn_thread_blocker &) = delete;
  zarn_thread_blocker &operator=(const zarn_thread_blocker &) = delete;

  // Returns after consuming one unblock (unblocks given earlier are counted).
  void block_wait();
  void unblock_thread();

 private:
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  int counter;
};

// One nanosleep of the given milliseconds; its result (0, or -1 with errno).
int zarn_sleep_ms(int milliseconds);
