/*
 * Turns timed byte counts into a smoothed speed, and a transfer's status into the line the player
 * reads. The meter keeps a short, time-ordered list of samples: add thins and trims it, and rate
 * divides the bytes moved by the time between an early sample and the newest. The line is built
 * from the inside out, first numbers, then amounts with units, then the whole sentence, with the
 * wording taken from the player texts.
 */
#include "launcher/download_line.h"

#include "launcher/player_messages.h"
#include "util/buffer.h"

void launcher_rate_meter::add(long long ms, long long bytes) {
  // Kept apart from the samples, so the start of the transfer is still known after the first
  // sample is dropped.
  if (count == 0) started_ms = ms;
  // Close samples add nothing but noise; the latest one replaces the last.
  if (count > 1 && ms - samples[count - 2].ms < sample_spacing_ms) {
    // The spacing is measured from the sample before the last. Measured from the last itself, a
    // steady run of close calls would keep replacing it and never add a sample.
    samples[count - 1] = {ms, bytes};
    return;
  }
  // Samples older than the window go, but one stays before it as the anchor.
  int drop = 0;
  while (drop + 1 < count && ms - samples[drop + 1].ms >= window_ms) drop++;
  // Calls 100 ms apart are all kept, so 32 samples fill up after about 3 s, before any leaves the
  // window; the oldest then makes room.
  if (count == capacity && drop == 0) drop = 1;
  for (int i = drop; i < count; i++) samples[i - drop] = samples[i];
  count -= drop;
  samples[count++] = {ms, bytes};
}

long long launcher_rate_meter::rate() const {
  if (count < 2) return -1;
  const sample &last = samples[count - 1];
  if (last.ms - started_ms < shown_after_ms) return -1;
  // The oldest sample within the window (or the anchor just before it).
  int first = 0;
  while (first + 1 < count - 1 && last.ms - samples[first + 1].ms >= window_ms) first++;
  long long span = last.ms - samples[first].ms;
  long long moved = last.bytes - samples[first].bytes;
  // Also keeps the division below from a zero span.
  if (span <= 0 || moved <= 0) return -1;
  return moved * 1000 / span;
}

void launcher_append_decimal(Buffer *out, double value, int decimals) {
  Buffer number;
  buffer_append_format(&number, "%.*f", decimals, value);
  for (const char *c = number.text(); *c; c++) {
    if (*c == '.')
      out->append(launcher_player_text(player_decimal_point));
    else
      out->append_char(*c);
  }
}

namespace {

// "8.4" in the unit that suits scale bytes: 1000 (kB, no decimals), 1000000
// (MB) or 1000000000 (GB), with one decimal.
void append_number(Buffer *out, long long bytes, long long scale) {
  launcher_append_decimal(out, static_cast<double>(bytes) / static_cast<double>(scale), scale == 1000 ? 0 : 1);
}

// Picks the divisor that append_number and unit_text both expect; sizes under 1000000 bytes, even
// tiny ones, count in kB.
long long unit_for(long long bytes) { return bytes >= 1000000000 ? 1000000000 : bytes >= 1000000 ? 1000000 : 1000; }

int unit_text(long long scale) {
  return scale == 1000000000 ? player_gigabytes : scale == 1000000 ? player_megabytes : player_kilobytes;
}

// "20.0 MB"
void append_amount(Buffer *out, long long bytes, long long scale) {
  Buffer number;
  append_number(&number, bytes, scale);
  launcher_append_player_text(out, unit_text(scale), number.text());
}

// "6 s left", "3 min left", "2 h left", rounded up.
void append_time_left(Buffer *out, long long seconds) {
  Buffer number;
  int reason = player_seconds_left;
  long long value = seconds;
  // The switch comes at one and a half units, so rounding up never gives "1 min" or "1 h": 89
  // stays seconds, 90 gives 2 min, 5399 gives 90 min and 5400 gives 2 h.
  if (seconds >= 5400) {
    reason = player_hours_left;
    value = (seconds + 3599) / 3600;
  } else if (seconds >= 90) {
    reason = player_minutes_left;
    value = (seconds + 59) / 60;
  }
  buffer_append_format(&number, "%lld", value);
  launcher_append_player_text(out, reason, number.text());
}

}  // namespace

void launcher_append_download_line(const launcher_download_status &status, Buffer *out) {
  Buffer amounts;
  long long received = status.received > 0 ? status.received : 0;
  if (status.total > 0) {
    // The total sets the unit for both numbers, so 300000 of 20000000 bytes reads 0.3 of 20.0 MB.
    long long scale = unit_for(status.total);
    Buffer done, total;
    append_number(&done, received, scale);
    append_amount(&total, status.total, scale);
    const char *parts[] = {done.text(), total.text()};
    launcher_append_player_text_with(&amounts, player_amount_of, parts, 2);
  } else {
    append_amount(&amounts, received, unit_for(received));
  }
  if (status.rate > 0) {
    Buffer speed;
    append_amount(&speed, status.rate, unit_for(status.rate));
    amounts.append(", ");
    launcher_append_player_text(&amounts, player_per_second, speed.text());
    // False for an unknown total of -1 too, since received is at least 0 here.
    if (status.total > received) {
      amounts.append(", ");
      // Rounds up: 11600000 bytes left at 2100000 a second gives 6, and the result is at least 1.
      append_time_left(&amounts, (status.total - received + status.rate - 1) / status.rate);
    }
  }
  const char *parts[] = {status.name, amounts.text()};
  launcher_append_player_text_with(out, status.delta ? player_downloading_delta : player_downloading, parts, 2);
}
