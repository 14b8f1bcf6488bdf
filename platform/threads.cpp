#include "platform/threads.h"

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

void zarn_thread_blocker::block_wait() {
  pthread_mutex_lock(&mutex);
  while (counter <= 0) pthread_cond_wait(&condition, &mutex);
  counter--;
  pthread_mutex_unlock(&mutex);
}

void zarn_thread_blocker::unblock_thread() {
  pthread_mutex_lock(&mutex);
  pthread_cond_signal(&condition);
  counter++;
  pthread_mutex_unlock(&mutex);
}

int zarn_sleep_ms(int milliseconds) {
  struct timespec t;
  t.tv_sec = milliseconds / 1000;
  t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  return nanosleep(&t, nullptr);
}
