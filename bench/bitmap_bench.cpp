// Fill and copy rates of zarn_bitmap on a 480 x 300 image (the launcher's
// window), in megapixels per second, beside a plain memcpy of the same pixel
// bytes measured in the same run. Needs an X display:
//   xvfb-run -a <build>/bench/bitmap_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "gui/bitmap.h"

namespace {

// 480 x 300 is 144,000 pixels, or 576,000 bytes at the four bytes per pixel that memcpy_pixels
// uses.
const int width = 480, height = 300;

// Call this after the timed loop, once the iteration count is final. kIsRate divides the total by
// the measured time: 1000 passes give 144 megapixels, so 2 seconds show as 72 Mpixel/s.
void count_pixels(benchmark::State &state) {
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * width * height / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void memcpy_pixels(benchmark::State &state) {
  std::vector<unsigned char> from(4 * width * height, 7), to(4 * width * height);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    // Nothing reads the copy, so without this and the clobber the compiler could drop the memcpy.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  count_pixels(state);
}

void clear(benchmark::State &state) {
  zarn_bitmap b(width, height);
  int i = 0;
  // The red value runs 0 to 255 and wraps, so no pass repeats the colour of the one before it.
  for (auto _ : state) b.Clear(zarn_color{i++ & 255, 40, 50});
  count_pixels(state);
}

void filled_rectangle(benchmark::State &state) {
  zarn_bitmap b(width, height);
  int i = 0;
  for (auto _ : state) b.DrawFilledRectangle(0, 0, width - 1, height - 1, zarn_color{i++ & 255, 40, 50});
  count_pixels(state);
}

void bitmap_ignore_alpha(benchmark::State &state) {
  zarn_bitmap source(width, height), dest(width, height);
  // Painted once outside the loop, so only the copy is timed.
  source.Clear(zarn_color{1, 2, 3});
  for (auto _ : state) dest.DrawBitmapIgnoreAlpha(source, 0, 0);
  count_pixels(state);
}

void bitmap_use_alpha(benchmark::State &state) {
  zarn_bitmap source(width, height), dest(width, height);
  source.Clear(zarn_color{100, 150, 200});
  for (auto _ : state) dest.DrawBitmapUseAlpha(source, 0, 0);
  count_pixels(state);
}

}  // namespace

BENCHMARK(memcpy_pixels);
BENCHMARK(clear);
BENCHMARK(filled_rectangle);
BENCHMARK(bitmap_ignore_alpha);
BENCHMARK(bitmap_use_alpha);

int main(int argc, char **argv) {
  // Runs first to take the --benchmark_ flags out of argv before wxWidgets parses what is left.
  benchmark::Initialize(&argc, argv);
  // Must precede wxEntryStart, which would otherwise have no GUI application object to initialise.
  // wxEntryCleanup deletes it, hence the plain new.
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "could not start the GUI toolkit (no display?)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  wxEntryCleanup();
  return 0;
}
