#include "platform/threads.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/debug_log.h"

namespace {
struct thread_start_record {
  zarn_thread_function function;
  void *argument;
};
}  // namespace

void *zarn_thread_linkage_function(void *start_record) {
  thread_start_record *record = static_cast<thread_start_record *>(start_record);
  record->function(record->argument);
  delete record;
  return nullptr;
}

int zarn_thread_create(const char *name, zarn_thread_function function, void *argument) {
  (void)name;
  thread_start_record *record = new thread_start_record{function, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, zarn_thread_linkage_function, record);
  pthread_attr_destroy(&attributes);
  if (result == 0) return 1;
  delete record;
  library_code_notify("Error in zarn_thread_create(), thread create failed?", report_allocation, report_from_threads);
  return 0;
}

namespace {

// A job shared by the waiting thread and the one that does it; whichever
// lets go last frees it.
struct timed_job {
  pthread_mutex_t mutex;
  pthread_cond_t finished;
  int holders;
  int done;
  zarn_thread_function function;
  size_t size;
  unsigned char data[1];  // size bytes
};

void let_go(timed_job *job) {
  pthread_mutex_lock(&job->mutex);
  int left = --job->holders;
  pthread_mutex_unlock(&job->mutex);
  if (left > 0) return;
  pthread_cond_destroy(&job->finished);
  pthread_mutex_destroy(&job->mutex);
  free(job);
}

int run_timed_job(void *argument) {
  timed_job *job = static_cast<timed_job *>(argument);
  job->function(job->data);
  pthread_mutex_lock(&job->mutex);
  job->done = 1;
  pthread_cond_signal(&job->finished);
  pthread_mutex_unlock(&job->mutex);
  let_go(job);
  return 0;
}

}  // namespace

int zarn_run_with_time_limit(zarn_thread_function function, void *job, size_t job_size, int wait_ms) {
  timed_job *shared = static_cast<timed_job *>(calloc(1, sizeof(timed_job) + job_size));
  if (!shared) return 0;
  pthread_mutex_init(&shared->mutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&shared->finished, &attributes);
  pthread_condattr_destroy(&attributes);
  shared->function = function;
  shared->size = job_size;
  memcpy(shared->data, job, job_size);
  shared->holders = 2;
  if (!zarn_thread_create("timed job", run_timed_job, shared)) {
    shared->holders = 1;
    let_go(shared);
    return 0;
  }
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  if (wait_ms < 0) wait_ms = 0;
  until.tv_sec += wait_ms / 1000;
  until.tv_nsec += static_cast<long>(wait_ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&shared->mutex);
  while (!shared->done && pthread_cond_timedwait(&shared->finished, &shared->mutex, &until) == 0) {
  }
  int done = shared->done;
  if (done) memcpy(job, shared->data, job_size);
  pthread_mutex_unlock(&shared->mutex);
  let_go(shared);
  return done;
}

zarn_thread_blocker::zarn_thread_blocker() : counter(0) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

zarn_thread_blocker::~zarn_thread_blocker() {
  if (counter != 0) {
    library_code_notify("Error in ~zarn_thread_blocker(), unblock counter was nonzero on destruct?", report_warning,
                        report_from_threads);
    return;
  }
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
}

// The counter holds unblocks not yet consumed: two given early let the next two waits return at
// once. The loop tests it again after each wakeup because pthread_cond_wait may return spuriously.
void zarn_thread_blocker::block_wait() {
  pthread_mutex_lock(&mutex);
  while (counter <= 0) pthread_cond_wait(&condition, &mutex);
  counter--;
  pthread_mutex_unlock(&mutex);
}

void zarn_thread_blocker::unblock_thread() {
  pthread_mutex_lock(&mutex);
  // Signalling before the increment works because the mutex is held: a woken waiter cannot test
  // the counter until the unlock.
  pthread_cond_signal(&condition);
  counter++;
  pthread_mutex_unlock(&mutex);
}

int zarn_sleep_ms(int milliseconds) {
  struct timespec t;
  // Split because tv_nsec must stay below one second: 1500 gives 1 s and 500000000 ns.
  t.tv_sec = milliseconds / 1000;
  t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return nanosleep(&t, nullptr);
}
