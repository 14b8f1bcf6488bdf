// Benchmark helper: the text of a remote list of the given number of records,
// shaped like the update server's (SHA-256 hash, size, path), uncompressed.
#pragma once

#include <cstdio>
#include <string>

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
