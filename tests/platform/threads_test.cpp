/*
 * Tests detached threads, the counting blocker, millisecond sleeps and running a function under a
 * time limit. Threads report through shared state or a copied argument block, and the timing
 * checks use the monotonic clock, which is unaffected by changes to the system time.
 */
#include "platform/threads.h"

#include <cerrno>
#include <ctime>

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/report_capture.h"

namespace {
struct shared_state {
  std::atomic<int> runs{0};
  zarn_thread_blocker done;
};

int count_and_signal(void *argument) {
  shared_state *state = static_cast<shared_state *>(argument);
  // Counts before unblocking, so that a waiter that wakes up already sees this run.
  state->runs++;
  state->done.unblock_thread();
  return 7;
}
}  // namespace

TEST(threads, DetachedThreadsRunTheirFunction) {
  shared_state state;
  for (int i = 0; i < 3; i++) ASSERT_EQ(zarn_thread_create("worker", count_and_signal, &state), 1);
  // One wait per thread; state lives on this stack, so the test must not return while a thread has
  // still to signal.
  for (int i = 0; i < 3; i++) state.done.block_wait();
  EXPECT_EQ(state.runs.load(), 3);
  // Start records are freed by the threads; the leak checker of the
  // sanitizer build proves it.
}

TEST(threads, BlockerCountsUnblocksGivenBeforeTheWait) {
  report_capture reports;
  {
    zarn_thread_blocker blocker;
    blocker.unblock_thread();
    blocker.unblock_thread();
    blocker.block_wait();
    blocker.block_wait();
  }
  EXPECT_EQ(reports.text(), "");
  {
    // Three unblocks and two waits leave the counter at 1. The inner scope runs the destructor,
    // which reports it, before the check.
    zarn_thread_blocker blocker;
    for (int i = 0; i < 3; i++) blocker.unblock_thread();
    blocker.block_wait();
    blocker.block_wait();
  }
  EXPECT_TRUE(reports.has_line("Error in ~zarn_thread_blocker(), unblock counter was nonzero on destruct?"));
}

TEST(threads, SleepMilliseconds) {
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  EXPECT_EQ(zarn_sleep_ms(30), 0);
  clock_gettime(CLOCK_MONOTONIC, &after);
  double elapsed = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_GE(elapsed, 29.0);
  EXPECT_EQ(zarn_sleep_ms(0), 0);
  errno = 0;
  EXPECT_EQ(zarn_sleep_ms(-1), -1);
  EXPECT_EQ(errno, EINVAL);
}

namespace {
struct timed_input {
  int sleep_ms;
  int value;
};
int slow_double(void *argument) {
  timed_input *job = static_cast<timed_input *>(argument);
  zarn_sleep_ms(job->sleep_ms);
  job->value *= 2;
  return 0;
}
}  // namespace

TEST(threads, RunWithTimeLimitCopiesBackOnlyWhatEndedInTime) {
  timed_input quick = {0, 21};
  EXPECT_EQ(1, zarn_run_with_time_limit(slow_double, &quick, sizeof quick, 5000));
  EXPECT_EQ(42, quick.value);

  timed_input late = {600, 21};
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(0, zarn_run_with_time_limit(slow_double, &late, sizeof late, 50));
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_EQ(21, late.value);  // untouched: the thread works on its own copy
  const double waited = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  // The late job sleeps 0.6 seconds, so a wait under 0.5 shows that the call returned at its limit
  // and not when the thread ended.
  EXPECT_LT(waited, 0.5);
  zarn_sleep_ms(700);  // the late thread ends and frees its copy (ASan sees a leak or a bad free)
}
