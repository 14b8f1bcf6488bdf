// The download as the player reads it: the build's name, how much of how
// much, the speed and the time left ("Downloading tamsel_1.100: 8.4 of
// 20.0 MB, 2.1 MB/s, 6 s left"). The speed is smoothed over the last few
// seconds of the transfer and shown, with the time left, only once the
// transfer has run long enough for it to mean something. A delta says it is
// one and counts its own bytes. The meter is a value fed with (time, bytes)
// and read as a pure function of its samples, so its tests need no clock;
// the line is a pure function of the status. The meter belongs to one thread
// at a time (the updater thread feeds it); the status is a plain value.
#pragma once

class Buffer;

struct launcher_download_status {
  char name[128];      // the build's name; empty while no build downloads
  int delta;           // 1 while a delta for it downloads
  long long received;  // bytes of this transfer so far
  long long total;     // its size in bytes, or -1 when not known
  long long rate;      // smoothed bytes per second, or -1 while not yet meaningful
};

class launcher_rate_meter {
 public:
  // The speed is taken over the last window_ms and told only after the
  // transfer has run for shown_after_ms.
  enum { window_ms = 5000, shown_after_ms = 2000, sample_spacing_ms = 200, capacity = 32 };

  // Forgets every sample (a new transfer begins).
  void reset() { count = 0; }
  // The transfer had received bytes at ms (a monotonic clock).
  void add(long long ms, long long bytes);
  // Bytes per second over the last window_ms, or -1 before shown_after_ms
  // or when nothing moved.
  long long rate() const;

 private:
  struct sample {
    long long ms, bytes;
  };
  sample samples[capacity];
  int count = 0;
  long long started_ms = 0;
};

// Appends value with the given number of decimals, the decimal point in the
// chosen language's form ("8.4", "8,4").
void launcher_append_decimal(Buffer *out, double value, int decimals);

// Appends the player's line for the status (launcher/player_messages' words);
// the amounts in kB, MB or GB by the size, the speed by its own.
void launcher_append_download_line(const launcher_download_status &status, Buffer *out);
