// The choice over a long list, beside its peer in one run: a gzip list of
// 1,000,000 records (OSTRAND_BENCH_RECORDS overrides; 20-character hash texts,
// so that the list stays within the fetch's 64 MiB) from nginx on 127.0.0.1,
// fetched, parsed and put through zarn_choose_downloads for a game folder
// holding a few builds, with the folder read once (as the update run does
// now) and with a stat per listed record (as it did); and
// curl | gzip -dc | wc -l over the same list. The stat count of each way is a
// counter. scripts/bench-cost.sh runs this program and prints the ratios.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updater/download_choice.h"
#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "updater/remote_manifest.h"
#include "util/buffer.h"

// The nginx fixture of the tests, built into this program as well.
#include "tests/support/nginx_server.cpp"
#include "tests/support/server_process.cpp"

namespace {

// Records "<hash> <size> builds/<n>/client_<n>".
std::string list_text(int records) {
  std::string text;
  text.reserve(static_cast<size_t>(records) * 64);
  char line[256];
  for (int i = 0; i < records; ++i) {
    snprintf(line, sizeof line, "%020x %d builds/%06d/client_%d\n", i * 2654435761u, 5, i, i);
    text += line;
  }
  return text;
}

int list_records() {
  const char *text = getenv("OSTRAND_BENCH_RECORDS");
  int records = text ? atoi(text) : 0;
  return records > 0 ? records : 1000000;
}

// One nginx with the list, and a game folder holding three of its builds.
struct bench_setup {
  nginx_server nginx;
  std::string folder;
  bool ready = false;

  bench_setup() {
    if (!nginx.running()) return;
    if (!nginx.put_file("list.gz", compress_text(list_text(list_records()), true))) return;
    char dir[] = "/tmp/ostrand-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    folder = dir;
    if (mkdir((folder + "/builds").c_str(), 0700) != 0) return;
    for (int i : {0, 1, 2}) {
      char name[128];
      snprintf(name, sizeof name, "/builds/%06d", i);
      if (mkdir((folder + name).c_str(), 0700) != 0) return;
      snprintf(name + strlen(name), sizeof name - strlen(name), "/client_%d", i);
      FILE *build = fopen((folder + name).c_str(), "wb");
      if (!build) return;
      fputs("build", build);
      fclose(build);
    }
    ready = true;
  }
  ~bench_setup() {
    if (!folder.empty() && system(("rm -rf '" + folder + "'").c_str()) != 0) return;
  }
};

bench_setup &setup() {
  static bench_setup instance;
  return instance;
}

// The size on disk as the update run asks it, counting the questions.
struct disk {
  const char *folder;
  long long stats;
};

long long size_on_disk(const char *name, void *context) {
  disk *d = static_cast<disk *>(context);
  ++d->stats;
  Buffer path;
  kvu_managed_file_path(&path, d->folder, name);
  struct stat info;
  return stat(path.text(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Fetch, parse and choose; with_folder: the folder read once first.
void fetch_and_choose(benchmark::State &state, bool with_folder) {
  bench_setup &s = setup();
  if (!s.ready) {
    state.SkipWithError("nginx or the list could not be set up");
    return;
  }
  disk d = {s.folder.c_str(), 0};
  for (auto _ : state) {
    http_fetch_remote_manifest_data fetch;
    if (fetch.fetch("127.0.0.1", s.nginx.port(), 0, "/list.gz") != list_records()) {
      state.SkipWithError("fetch failed");
      return;
    }
    kvu_file_manifest installed;
    zarn_folder_entries folder;
    if (with_folder) folder.read(s.folder.c_str());
    zarn_choice_inputs inputs = {fetch.first(), &installed, 0, size_on_disk, nullptr, &d,
                                 with_folder ? &folder : nullptr};
    std::vector<zarn_download_choice> choices;
    zarn_choose_downloads(inputs, &choices);
    benchmark::DoNotOptimize(choices.data());
  }
  state.counters["stats_per_choice"] = static_cast<double>(d.stats) / static_cast<double>(state.iterations());
}

void BM_list_choice_folder_read(benchmark::State &state) { fetch_and_choose(state, true); }
void BM_list_choice_stat_per_record(benchmark::State &state) { fetch_and_choose(state, false); }

void BM_list_curl_gunzip_wc(benchmark::State &state) {
  bench_setup &s = setup();
  if (!s.ready) {
    state.SkipWithError("nginx or the list could not be set up");
    return;
  }
  const std::string command =
      "curl -s -f 'http://" + s.nginx.host_port() + "/list.gz' | gzip -dc | wc -l > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

}  // namespace

BENCHMARK(BM_list_choice_folder_read)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_list_choice_stat_per_record)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_list_curl_gunzip_wc)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
