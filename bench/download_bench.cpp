// Update engine throughput against curl, each beside its peer in one run:
// - a large file (512 MiB; OSTRAND_BENCH_MIB overrides) from nginx on
//   127.0.0.1 to disk through zarn_http_downloader, and with curl -o; the
//   downloader's peak resident memory above its idle level is a counter;
// - a gzip list of 200,000 records fetched and parsed by
//   http_fetch_remote_manifest_data, and curl piped into gzip -dc.
// scripts/bench-update.sh runs this program and prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_lists.h"
#include "net/http_downloader.h"
#include "updater/remote_manifest.h"

// The nginx fixture of the tests, built into this program as well.
#include "tests/support/nginx_server.cpp"
#include "tests/support/server_process.cpp"

namespace {

const int manifest_records = 200000;

long long file_mib() { return bench_file_mib(512); }

// One nginx for the whole run, with the large file and the list in place.
struct bench_server {
  nginx_server nginx;
  std::string out_dir;
  long long big_size = file_mib() * 1024 * 1024;
  bool ready = false;

  bench_server() {
    if (!nginx.running()) return;
    std::string big_path = nginx.document_root() + "/big.bin";
    FILE *big = fopen(big_path.c_str(), "wb");
    if (!big) return;
    std::string block(1024 * 1024, 0);
    for (long long i = 0; i < big_size / static_cast<long long>(block.size()); ++i) {
      for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
      if (fwrite(block.data(), 1, block.size(), big) != block.size()) return;
    }
    if (fclose(big) != 0) return;

    if (!nginx.put_file("list.gz", compress_text(bench_list_text(manifest_records), true))) return;

    char dir[] = "/tmp/ostrand-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    out_dir = dir;
    ready = true;
  }
  ~bench_server() {
    unlink((out_dir + "/out.bin").c_str());
    rmdir(out_dir.c_str());
  }
  std::string url(const char *path) const { return "http://" + nginx.host_port() + path; }
};

bench_server &server() {
  static bench_server instance;
  return instance;
}

// Resident set size figures of this process in KiB ("VmRSS", "VmHWM").
long status_kib(const char *field) {
  FILE *status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long value = -1;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, status))
    if (strncmp(line, field, length) == 0 && line[length] == ':') value = atol(line + length + 1);
  fclose(status);
  return value;
}

// Restarts the peak resident size measurement from the current size.
void reset_peak_rss() {
  if (FILE *refs = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", refs);
    fclose(refs);
  }
}

void BM_large_file_downloader(benchmark::State &state) {
  bench_server &s = server();
  if (!s.ready) {
    state.SkipWithError("nginx or the files could not be set up");
    return;
  }
  std::string out = s.out_dir + "/out.bin";
  zarn_http_downloader downloader;
  downloader.set_connection("127.0.0.1", s.nginx.port(), 0);
  Buffer host;
  zarn_http_host_field(&host, "127.0.0.1", s.nginx.port());
  reset_peak_rss();
  long idle = status_kib("VmRSS");
  for (auto _ : state) {
    if (!downloader.download(host.text(), "/big.bin", out.c_str())) state.SkipWithError("download failed");
  }
  long peak = status_kib("VmHWM");
  state.counters["peak_rss_above_idle_MiB"] = (peak - idle) / 1024.0;
  state.SetBytesProcessed(state.iterations() * s.big_size);
}

void BM_large_file_curl(benchmark::State &state) {
  bench_server &s = server();
  if (!s.ready) {
    state.SkipWithError("nginx or the files could not be set up");
    return;
  }
  std::string command = "curl -s -f -o '" + s.out_dir + "/out.bin' '" + s.url("/big.bin") + "'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * s.big_size);
}

void BM_manifest_fetch_and_parse(benchmark::State &state) {
  bench_server &s = server();
  if (!s.ready) {
    state.SkipWithError("nginx or the files could not be set up");
    return;
  }
  for (auto _ : state) {
    http_fetch_remote_manifest_data fetch;
    if (fetch.fetch("127.0.0.1", s.nginx.port(), 0, "/list.gz") != manifest_records)
      state.SkipWithError("fetch failed");
  }
}

void BM_manifest_curl_gunzip(benchmark::State &state) {
  bench_server &s = server();
  if (!s.ready) {
    state.SkipWithError("nginx or the files could not be set up");
    return;
  }
  std::string command = "curl -s -f '" + s.url("/list.gz") + "' | gzip -dc > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

}  // namespace

BENCHMARK(BM_large_file_downloader)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_large_file_curl)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_manifest_fetch_and_parse)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_manifest_curl_gunzip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
