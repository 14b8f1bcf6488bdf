/*
 * Runs the thread helpers for real: detached threads, a counting blocker and a millisecond sleep.
 * Started threads share one shared_state with the test, which waits on the blocker once per thread
 * before it reads the run counter. Errors that go through the report channel are caught by
 * report_capture and compared as text.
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
  state->runs++;
  // The unblock must follow the increment: the test reads the counter right after its third wait
  // and expects 3.
  state->done.unblock_thread();
  return 7;
}
}  // namespace

TEST(Threads, DetachedThreadsRunTheirFunction) {
  shared_state state;
  for (int i = 0; i < 3; i++) ASSERT_EQ(zarn_thread_create("worker", count_and_signal, &state), 1);
  for (int i = 0; i < 3; i++) state.done.block_wait();
  EXPECT_EQ(state.runs.load(), 3);
  // Start records are freed by the threads; the leak checker of the
  // sanitizer build proves it.
}

TEST(Threads, BlockerCountsUnblocksGivenBeforeTheWait) {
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
    zarn_thread_blocker blocker;
    // Three unblocks against two waits leave the counter at 1. The inner scope ends before the
    // check, so the destructor has reported by then.
    for (int i = 0; i < 3; i++) blocker.unblock_thread();
    blocker.block_wait();
    blocker.block_wait();
  }
  EXPECT_TRUE(reports.has_line("Error in ~zarn_thread_blocker(), unblock counter was nonzero on destruct?"));
}

TEST(Threads, SleepMilliseconds) {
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
