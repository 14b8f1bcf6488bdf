// The rate and deadline rule on a fake clock: each case feeds the byte count
// a transfer has at given moments and expects the verdict at each one.
#include "net/transfer_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct moment {
  long long at_ms;
  long long bytes;
  long long remaining;  // -1: not known
  int verdict;
};

zarn_transfer_bounds waited_bounds(int overtime_ms) {
  zarn_transfer_bounds bounds = zarn_default_transfer_bounds();
  bounds.slow_deadline_ms = 1000;
  bounds.overtime_ms = overtime_ms;
  return bounds;
}

TEST(transfer_pace, verdicts_on_a_fake_clock) {
  zarn_transfer_bounds deadline = zarn_default_transfer_bounds();
  deadline.deadline_ms = 5000;
  zarn_transfer_bounds short_window = zarn_default_transfer_bounds();
  short_window.rate_window_ms = 800;
  zarn_transfer_bounds none = zarn_default_transfer_bounds();
  none.minimum_rate = 0;
  struct row {
    const char *name;
    zarn_transfer_bounds bounds;
    std::vector<moment> moments;
  } rows[] = {
      {"the deadline ends even a fast transfer", deadline,
       {{4999, 10000000, -1, zarn_pace_go_on}, {5000, 20000000, -1, zarn_pace_deadline}}},
      {"below the minimum over a whole window", short_window,
       {{400, 100, -1, zarn_pace_go_on}, {799, 200, -1, zarn_pace_go_on}, {850, 300, -1, zarn_pace_too_slow}}},
      {"at the minimum over the window goes on", short_window,
       {{400, 500, -1, zarn_pace_go_on}, {850, 900, -1, zarn_pace_go_on}, {1700, 1800, -1, zarn_pace_go_on}}},
      {"no minimum: only the deadline counts", none, {{60000, 0, -1, zarn_pace_go_on}}},
      // Past the wait, over 3 s spans: a burst in the first span, then a
      // trickle; the count starts afresh with each span, so the second one
      // stops the transfer although the average since the start is high.
      {"a burst after the wait, then a trickle, stops at the end of the second span", waited_bounds(0),
       {{1000, 2000, -1, zarn_pace_go_on},
        {2000, 200000, -1, zarn_pace_go_on},
        {4000, 200000, -1, zarn_pace_go_on},  // the first span: 198000 bytes
        {5500, 200010, -1, zarn_pace_go_on},
        {6999, 200020, -1, zarn_pace_go_on},
        {7000, 200030, -1, zarn_pace_slow_while_waited}}},
      {"past the wait, below the minimum since the start stops at once", waited_bounds(0),
       {{900, 500, -1, zarn_pace_go_on}, {1000, 600, -1, zarn_pace_slow_while_waited}}},
      // The case: a 50 MB build at 1,100 bytes/s, just above the
      // minimum, would take 12.6 h.
      {"past the wait, just above the minimum but hours from the end, stops", waited_bounds(180000),
       {{500, 550, 50000000, zarn_pace_go_on}, {1000, 1100, 50000000, zarn_pace_too_long_while_waited}}},
      {"past the wait, a transfer that ends within the overtime goes on", waited_bounds(180000),
       {{1000, 100000, 17000000, zarn_pace_go_on},  // 100 KB/s: 170 s to go
        {4000, 400000, 16700000, zarn_pace_go_on},
        {7000, 700000, 16400000, zarn_pace_go_on}}},
      // 100 KB/s since the start, then the last span slows to 10 KB/s: the
      // rest no longer fits in what is left of the overtime.
      {"the last span's rate is the measured one", waited_bounds(180000),
       {{1000, 100000, 5000000, zarn_pace_go_on},
        {4000, 400000, 4700000, zarn_pace_go_on},  // the first span: 100 KB/s
        {4100, 400000, 4700000, zarn_pace_go_on},
        // the second: 10 KB/s, 467 s to go (at the average since the start, 77 s)
        {7000, 430000, 4670000, zarn_pace_too_long_while_waited}}},
      {"the end of the overtime is the limit, not the moment of asking", waited_bounds(10000),
       {{1000, 20000, 60000, zarn_pace_go_on},  // 20 KB/s: 3 s to go, 10 s left
        {4000, 80000, 60000, zarn_pace_go_on},
        {7000, 140000, 50000, zarn_pace_go_on},
        {10000, 140000 + 30000, 40000, zarn_pace_too_long_while_waited}}},  // 10 KB/s: 4 s to go, 1 s left
      {"unknown remaining: only the minimum rate counts", waited_bounds(1000),
       {{1000, 100000, -1, zarn_pace_go_on}, {30000, 30000000, -1, zarn_pace_go_on}}},
  };
  for (const row &r : rows) {
    zarn_transfer_pace pace;
    zarn_pace_start(&pace, 0);
    for (const moment &m : r.moments)
      EXPECT_EQ(m.verdict, zarn_pace_check(&pace, r.bounds, m.at_ms, m.bytes, m.remaining))
          << r.name << " at " << m.at_ms << " ms";
  }
}

TEST(transfer_pace, waits_are_cut_to_the_deadlines_and_the_window_step) {
  zarn_transfer_bounds bounds = zarn_default_transfer_bounds();  // a 30 s window: steps of 1875 ms
  EXPECT_EQ(1875, zarn_pace_wait_ms(bounds, 0, 5000));
  EXPECT_EQ(1000, zarn_pace_wait_ms(bounds, 0, 1000));
  bounds.deadline_ms = 300;
  EXPECT_EQ(300, zarn_pace_wait_ms(bounds, 0, 5000));
  EXPECT_EQ(1, zarn_pace_wait_ms(bounds, 400, 5000));
  bounds.deadline_ms = 0;
  bounds.slow_deadline_ms = 700;
  EXPECT_EQ(700, zarn_pace_wait_ms(bounds, 0, 5000));
  EXPECT_EQ(500, zarn_pace_wait_ms(bounds, 800, 5000));  // past it: a sixth of a span
}

TEST(transfer_pace, a_connection_must_stand_by_the_earlier_deadline) {
  zarn_transfer_bounds bounds = zarn_default_transfer_bounds();
  EXPECT_EQ(0, zarn_transfer_open_deadline(bounds));
  bounds.slow_deadline_ms = 9000;
  EXPECT_EQ(9000, zarn_transfer_open_deadline(bounds));
  bounds.deadline_ms = 8000;
  EXPECT_EQ(8000, zarn_transfer_open_deadline(bounds));
  bounds.deadline_ms = 12000;
  EXPECT_EQ(9000, zarn_transfer_open_deadline(bounds));
  bounds.slow_deadline_ms = 0;
  EXPECT_EQ(12000, zarn_transfer_open_deadline(bounds));
}

}  // namespace
