// The download line: the speed smoothed over the last seconds of a transfer
// (fed with a fake clock) and shown only once it means something, and the
// line's amounts in the unit that suits their size.
#include "launcher/download_line.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/buffer.h"

namespace {

std::string line_for(const char *name, int delta, long long received, long long total, long long rate) {
  launcher_download_status status = {"", delta, received, total, rate};
  snprintf(status.name, sizeof status.name, "%s", name);
  Buffer line;
  launcher_append_download_line(status, &line);
  return line.text();
}

}  // namespace

TEST(download_line, names_the_build_and_tells_how_much_of_how_much_how_fast_and_how_long) {
  struct {
    const char *name;
    int delta;
    long long received, total, rate;
    const char *line;
  } cases[] = {
      {"tamsel_1.100", 0, 8400000, 20000000, 2100000, "Downloading tamsel_1.100: 8.4 of 20.0 MB, 2.1 MB/s, 6 s left"},
      // No speed yet: the amounts alone.
      {"tamsel_1.100", 0, 0, 20000000, -1, "Downloading tamsel_1.100: 0.0 of 20.0 MB"},
      {"tamsel_1.100", 1, 120000, 900000, 300000, "Downloading tamsel_1.100 as a delta: 120 of 900 kB, 300 kB/s, 3 s left"},
      {"big", 0, 1500000000, 4200000000LL, 12500000, "Downloading big: 1.5 of 4.2 GB, 12.5 MB/s, 4 min left"},
      {"slow", 0, 0, 4200000000LL, 100000, "Downloading slow: 0.0 of 4.2 GB, 100 kB/s, 12 h left"},
      // Without a size from the server: what came so far.
      {"x", 0, 2500000, -1, 500000, "Downloading x: 2.5 MB, 500 kB/s"},
      // Done: no time left to tell.
      {"x", 0, 900000, 900000, 500000, "Downloading x: 900 of 900 kB, 500 kB/s"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.line, line_for(c.name, c.delta, c.received, c.total, c.rate));
}

TEST(download_line, the_speed_is_smoothed_over_the_last_seconds_and_shown_after_two) {
  launcher_rate_meter meter;
  EXPECT_EQ(-1, meter.rate());
  // 100 kB/s for 10 s, sampled every 100 ms.
  long long bytes = 0;
  for (int ms = 0; ms <= 10000; ms += 100, bytes += 10000) {
    meter.add(1000000 + ms, bytes);
    if (ms < launcher_rate_meter::shown_after_ms) {
      ASSERT_EQ(-1, meter.rate()) << ms;
    }
  }
  EXPECT_NEAR(100000, meter.rate(), 2000);
  // The speed drops to 20 kB/s: within the window the figure moves towards
  // it, and after the window it is the new speed alone.
  long long at = 1010000;
  for (int step = 1; step <= 25; step++) meter.add(at + step * 100, bytes += 2000);
  long long halfway = meter.rate();
  EXPECT_LT(halfway, 100000);
  EXPECT_GT(halfway, 20000);
  for (int step = 26; step <= 80; step++) meter.add(at + step * 100, bytes += 2000);
  EXPECT_NEAR(20000, meter.rate(), 1000);
  // A stalled transfer has no speed to tell.
  for (int step = 81; step <= 160; step++) meter.add(at + step * 100, bytes);
  EXPECT_EQ(-1, meter.rate());
  // A new transfer starts from nothing.
  meter.reset();
  meter.add(5000000, 0);
  meter.add(5001000, 50000);
  EXPECT_EQ(-1, meter.rate());
}
