// Threads of the platform layer: detached POSIX threads running a plain
// function, a counting block/unblock primitive, and a millisecond sleep.
// A started thread owns its start record and frees it when its function ends.
#pragma once

#include <pthread.h>

#include <cstddef>

typedef int (*zarn_thread_function)(void *argument);

// Starts a detached thread running function(argument). The name is only
// informational. 1 started, 0 not (reported, category 1, source 7; the
// start record is freed then).
int zarn_thread_create(const char *name, zarn_thread_function function, void *argument);
void *zarn_thread_linkage_function(void *start_record);

// Runs function(job) on a detached thread of its own and waits at most
// wait_ms for it: for a call that may block far longer than its caller can
// wait (a name lookup, the desktop's proxy settings). The thread works on a
// copy of the job's job_size bytes; when it ends in time the copy, as the
// function left it, is copied back into job and 1 is returned. Otherwise 0,
// job untouched: the thread finishes on its own and frees its copy, so the
// job must hold its inputs by value, never pointers into the caller's
// stack. 0 also when no thread can be started.
int zarn_run_with_time_limit(zarn_thread_function function, void *job, size_t job_size, int wait_ms);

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
