#include "net/transfer_pace.h"

#include <cstring>

namespace {

// Rules 2 and 3 judge a transfer only once it has run this long: before, a
// rate says more about the request's round trip than about the server.
const long long settle_ms = 1000;

// "1 KiB/s" or "700 bytes/s".
void append_rate(Buffer *out, int rate) {
  if (rate % 1024 == 0)
    buffer_append_format(out, "%d KiB/s", rate / 1024);
  else
    buffer_append_format(out, "%d bytes/s", rate);
}

// 1 when `bytes` over `ms` is below `rate` bytes per second.
bool below(long long bytes, long long ms, long long rate) { return bytes * 1000 < rate * ms; }

// Past the slow deadline: starts the first span, or ends the one that has
// lasted span_ms (its rate kept) and starts the next from here. 1 when a
// span ended.
int advance_span(zarn_transfer_pace *pace, long long now, long long bytes) {
  if (pace->span_start_ms == 0) {
    pace->span_start_ms = now;
    pace->span_bytes = bytes;
    return 0;
  }
  const long long lasted = now - pace->span_start_ms;
  if (lasted < zarn_transfer_pace::span_ms) return 0;
  pace->span_rate = (bytes - pace->span_bytes) * 1000 / lasted;
  pace->span_start_ms = now;
  pace->span_bytes = bytes;
  return 1;
}

// Rule 3: the measured rate must bring the rest in by the end of the overtime.
bool ends_too_late(const zarn_transfer_pace &pace, const zarn_transfer_bounds &bounds, long long now,
                   long long bytes, long long remaining) {
  if (bounds.overtime_ms <= 0 || remaining < 0) return false;
  if (remaining == 0) return false;
  const long long running = now - pace.start_ms;
  const long long rate = pace.span_rate >= 0 ? pace.span_rate : bytes * 1000 / running;
  const long long left_ms = bounds.slow_deadline_ms + bounds.overtime_ms - now;
  return rate <= 0 || left_ms <= 0 || remaining * 1000 > rate * left_ms;
}

// Rule 4: one sample per step (a sixteenth of the window); the oldest kept
// sample is the newest one that is at least a window old.
bool slow_over_window(zarn_transfer_pace *pace, const zarn_transfer_bounds &bounds, long long now, long long bytes) {
  const long long step = bounds.rate_window_ms / 16 > 0 ? bounds.rate_window_ms / 16 : 1;
  zarn_transfer_pace::sample *samples = pace->samples;
  if (pace->sample_count == 0 || now - samples[pace->sample_count - 1].at_ms >= step) {
    if (pace->sample_count == zarn_transfer_pace::sample_capacity) {
      memmove(samples, samples + 1, sizeof samples[0] * (zarn_transfer_pace::sample_capacity - 1));
      --pace->sample_count;
    }
    samples[pace->sample_count++] = {now, bytes};
  }
  while (pace->sample_count >= 2 && now - samples[1].at_ms >= bounds.rate_window_ms) {
    memmove(samples, samples + 1, sizeof samples[0] * (pace->sample_count - 1));
    --pace->sample_count;
  }
  const long long span = now - samples[0].at_ms;
  return span >= bounds.rate_window_ms && below(bytes - samples[0].bytes, span, bounds.minimum_rate);
}

}  // namespace

zarn_transfer_bounds zarn_default_transfer_bounds() {
  zarn_transfer_bounds bounds;
  bounds.deadline_ms = 0;
  bounds.minimum_rate = 1024;
  bounds.rate_window_ms = 30000;
  return zarn_without_installed_wait(bounds);
}

zarn_transfer_bounds zarn_without_installed_wait(zarn_transfer_bounds bounds) {
  bounds.slow_deadline_ms = 0;
  bounds.overtime_ms = 0;
  bounds.cancelled = nullptr;
  bounds.overtime = nullptr;
  bounds.hook_context = nullptr;
  return bounds;
}

long long zarn_transfer_open_deadline(const zarn_transfer_bounds &bounds) {
  if (bounds.deadline_ms > 0 && bounds.slow_deadline_ms > 0)
    return bounds.deadline_ms < bounds.slow_deadline_ms ? bounds.deadline_ms : bounds.slow_deadline_ms;
  return bounds.deadline_ms > 0 ? bounds.deadline_ms : bounds.slow_deadline_ms;
}

const char *zarn_pace_verdict_text(int verdict) {
  switch (verdict) {
    case zarn_pace_go_on: return "within its bounds";
    case zarn_pace_deadline: return "the time for this step ran out";
    case zarn_pace_slow_while_waited: return "below the minimum rate while the installed game waits";
    case zarn_pace_too_long_while_waited: return "too slow to end in time while the installed game waits";
    case zarn_pace_too_slow: return "below the minimum rate over the rate window";
    default: return "unknown verdict";
  }
}

void zarn_pace_append_duration(Buffer *out, int ms) {
  if (ms % 1000 == 0)
    buffer_append_format(out, "%d s", ms / 1000);
  else
    buffer_append_format(out, "%d ms", ms);
}

void zarn_pace_stop_line(Buffer *out, int verdict, const zarn_transfer_bounds &bounds) {
  if (verdict == zarn_pace_deadline) {
    out->append("Download stopped: the time for this step ran out.");
  } else if (verdict == zarn_pace_too_long_while_waited) {
    out->append("Download stopped: at the server's speed it would take more than ");
    zarn_pace_append_duration(out, bounds.overtime_ms);
    out->append(" more, and the installed game is waiting.");
  } else {
    out->append("Download stopped: the server sent less than ");
    append_rate(out, bounds.minimum_rate);
    if (verdict == zarn_pace_slow_while_waited) {
      out->append(", and the installed game is waiting.");
    } else {
      out->append(" for ");
      zarn_pace_append_duration(out, bounds.rate_window_ms);
      out->append(".");
    }
  }
}

void zarn_pace_start(zarn_transfer_pace *pace, long long now_ms) {
  pace->samples[0] = {now_ms, 0};
  pace->sample_count = 1;
  pace->start_ms = now_ms;
  pace->span_start_ms = 0;
  pace->span_bytes = 0;
  pace->span_rate = -1;
}

int zarn_pace_past_slow_deadline(const zarn_transfer_bounds &bounds, long long now_ms) {
  return bounds.slow_deadline_ms > 0 && now_ms >= bounds.slow_deadline_ms;
}

int zarn_pace_check(zarn_transfer_pace *pace, const zarn_transfer_bounds &bounds, long long now_ms, long long bytes,
                    long long remaining) {
  if (bounds.deadline_ms > 0 && now_ms >= bounds.deadline_ms) return zarn_pace_deadline;
  if (bounds.minimum_rate <= 0 || bounds.rate_window_ms <= 0) return zarn_pace_go_on;
  if (zarn_pace_past_slow_deadline(bounds, now_ms)) {
    // Over short spans too: a transfer that came fast and then trickles
    // would keep a good average since its start for a long time.
    const bool slow_lately = advance_span(pace, now_ms, bytes) && pace->span_rate < bounds.minimum_rate;
    const long long running = now_ms - pace->start_ms;
    if (running >= settle_ms) {
      if (slow_lately || below(bytes, running, bounds.minimum_rate)) return zarn_pace_slow_while_waited;
      if (ends_too_late(*pace, bounds, now_ms, bytes, remaining)) return zarn_pace_too_long_while_waited;
    }
  }
  return slow_over_window(pace, bounds, now_ms, bytes) ? zarn_pace_too_slow : zarn_pace_go_on;
}

int zarn_pace_wait_ms(const zarn_transfer_bounds &bounds, long long now_ms, int longest_ms) {
  long long wait = longest_ms;
  if (bounds.minimum_rate > 0 && bounds.rate_window_ms > 0) {
    long long step = bounds.rate_window_ms / 16;
    if (step < 10) step = 10;
    if (step < wait) wait = step;
  }
  if (bounds.deadline_ms > 0 && bounds.deadline_ms - now_ms < wait) wait = bounds.deadline_ms - now_ms;
  if (bounds.slow_deadline_ms > 0) {
    const long long left = bounds.slow_deadline_ms - now_ms;
    if (left > 0 && left < wait) wait = left;
    // Past it, the short spans are judged promptly.
    if (left <= 0 && wait > zarn_transfer_pace::span_ms / 6) wait = zarn_transfer_pace::span_ms / 6;
  }
  return wait > 0 ? static_cast<int>(wait) : 1;
}
