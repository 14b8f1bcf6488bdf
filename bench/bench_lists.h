// Benchmark helpers: the text of a remote list of the given number of
// records, shaped like the update server's (SHA-256 hash, size, path),
// uncompressed; and the size of a benchmark's large file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// OSTRAND_BENCH_MIB from the environment when it is a positive number, else
// the benchmark's own default.
inline long long bench_file_mib(long long fallback) {
  const char *text = getenv("OSTRAND_BENCH_MIB");
  long long mib = text ? atoll(text) : fallback;
  return mib > 0 ? mib : fallback;
}

inline std::string bench_list_text(int records) {
  std::string text;
  text.reserve(static_cast<size_t>(records) * 100);
  char line[256];
  for (int i = 0; i < records; ++i) {
    snprintf(line, sizeof line, "%064x %d client/build_%06d/ostrand_client_%d.exe\n", i * 2654435761u, 1000 + i, i,
             i);
    text += line;
  }
  return text;
}
