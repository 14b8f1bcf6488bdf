// The rate and deadline rule of one transfer: from the bytes that have
// arrived, when they arrived and the transfer's bounds, whether it may go on,
// and how long its next wait may last. Nothing here reads a clock or a
// socket: the caller passes the time (tests pass a fake one), and the state
// is a plain value that the transfer owns. Any thread; one state per
// transfer.
//
// The rules, in the order they are judged:
//  1. past deadline_ms the transfer stops;
//  2. past slow_deadline_ms (an installed game is waiting), a transfer that
//     has run for a second stops when its average since its start, or over
//     the last 3 s span, is below minimum_rate;
//  3. past slow_deadline_ms, with overtime_ms set and the bytes still to
//     come known, it stops unless its measured rate (over the last 3 s span,
//     or since its start before a span has ended) brings it to its end by
//     slow_deadline_ms + overtime_ms;
//  4. at any time, it stops when its average over the last rate_window_ms
//     stays below minimum_rate.
#pragma once

#include "util/buffer.h"

// The bounds of a transfer, as values the caller passes in.
struct zarn_transfer_bounds {
  long long deadline_ms;  // absolute time on zarn_monotonic_ms() for connect and transfer; 0: none
  int minimum_rate;       // bytes per second; 0 or less: no minimum
  int rate_window_ms;     // a transfer whose average over this long stays below minimum_rate is aborted
  // Absolute time on zarn_monotonic_ms() (0: none) when an installed game
  // stops waiting for the transfer: every connection opened for it gets only
  // the time left until then, and past it the transfer goes on only by rules
  // 2 and 3 above.
  long long slow_deadline_ms;
  // How long past slow_deadline_ms a transfer may still take, judged by its
  // measured rate (rule 3); 0: no such bound.
  int overtime_ms;
  // The owner's hooks, called on the transfer's thread; each may be null.
  // cancelled: asked at every step; nonzero stops the transfer at once.
  int (*cancelled)(void *context);
  // overtime: told 1 once when a transfer goes on past slow_deadline_ms, and
  // 0 when that transfer ends.
  void (*overtime)(void *context, int going_on);
  void *hook_context;
};

// No deadline; at least 1 KiB/s on average over any 30 s (curl's
// --speed-limit 1024 --speed-time 30); no hooks.
zarn_transfer_bounds zarn_default_transfer_bounds();

// The same bounds without the installed game's wait (slow deadline,
// overtime and the player's hooks): for a transfer nobody is waiting on.
zarn_transfer_bounds zarn_without_installed_wait(zarn_transfer_bounds bounds);

// The earliest of deadline_ms and slow_deadline_ms (0: neither): the time by
// which a connection for the transfer must stand.
long long zarn_transfer_open_deadline(const zarn_transfer_bounds &bounds);

enum zarn_pace_verdict {
  zarn_pace_go_on = 1,
  zarn_pace_deadline = 2,          // rule 1
  zarn_pace_slow_while_waited = 3, // rule 2
  zarn_pace_too_long_while_waited = 4,  // rule 3
  zarn_pace_too_slow = 5           // rule 4
};
const char *zarn_pace_verdict_text(int verdict);

// Appends the player's status line for a verdict that stops the transfer
// ("Download stopped: the server sent less than 1 KiB/s for 30 s.").
void zarn_pace_stop_line(Buffer *out, int verdict, const zarn_transfer_bounds &bounds);
// Appends a duration as the stop lines write it: "30 s", or "1500 ms" when
// not whole seconds.
void zarn_pace_append_duration(Buffer *out, int ms);

// The state of one transfer's rule: byte counts at recent moments.
struct zarn_transfer_pace {
  enum { sample_capacity = 20, span_ms = 3000 };
  struct sample {
    long long at_ms;
    long long bytes;
  };
  sample samples[sample_capacity];
  int sample_count;
  long long start_ms;
  // Past slow_deadline_ms: the span being measured, and the rate (bytes per
  // second) of the last one that ended, or -1.
  long long span_start_ms;
  long long span_bytes;
  long long span_rate;
};

// A transfer that begins at now_ms with no bytes.
void zarn_pace_start(zarn_transfer_pace *pace, long long now_ms);

// Judges the transfer at now_ms with `bytes` received since it began and
// `remaining` still to come (-1: not known): a zarn_pace_verdict.
int zarn_pace_check(zarn_transfer_pace *pace, const zarn_transfer_bounds &bounds, long long now_ms, long long bytes,
                    long long remaining);

// 1 when now_ms is past the bounds' slow deadline.
int zarn_pace_past_slow_deadline(const zarn_transfer_bounds &bounds, long long now_ms);

// The longest the next wait may last at now_ms: longest_ms, cut to a step of
// the rate window (a sixteenth), to the time left to the deadline and to the
// slow deadline, and past the slow deadline to a sixth of a span. At least 1.
int zarn_pace_wait_ms(const zarn_transfer_bounds &bounds, long long now_ms, int longest_ms);
