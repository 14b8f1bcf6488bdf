// Verified boot, each figure beside its peer in one run:
// - time to play: ostrand-launcher started with an up-to-date client of
//   200 MiB (OSTRAND_BENCH_MIB overrides) until the client it boots has run,
//   once with a SHA-256 record (the file is read and digested before the
//   boot) and once with a hash text that is no digest (only its size is
//   looked at), everything else alike: nginx on 127.0.0.1 serving the same
//   list, the same window and the same boot wait;
// - digest throughput: zarn_verify_file_digest over the same client file
//   and sha256sum of it, both from the page cache.
// Needs an X display (scripts/bench-verify.sh starts Xvfb when none is set).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_lists.h"
#include "updater/file_digest.h"

// The fixtures of the tests, built into this program as well.
#include "tests/launcher/child_process.h"
#include "tests/support/nginx_server.cpp"
#include "tests/support/server_process.cpp"
#include "tests/support/temp_dir.h"
#include "tests/updater/update_test_support.h"

namespace {

const std::string launcher_program = OSTRAND_BINARY_DIR "/launcher/ostrand-launcher";
const std::string sample_client = OSTRAND_BINARY_DIR "/tools/ostrand-sample-client";
const char no_digest[] = "0123456789abcdef0123";

long long client_mib() { return bench_file_mib(200); }

// A configuration directory holding the installed client and nginx serving
// the list that names it, for the whole run.
struct bench_setup {
  nginx_server nginx;
  temp_dir home;
  std::string client_path;
  std::string digest;
  size_t size = 0;
  bool ready = false;

  bench_setup() {
    if (!nginx.running() || !getenv("DISPLAY")) return;
    // The sample client, padded with varied bytes to the wanted size: it
    // still runs, and the digest sees real data.
    std::string bytes = read_file(sample_client);
    if (bytes.empty()) return;
    size_t wanted = static_cast<size_t>(client_mib()) * 1024 * 1024;
    unsigned state = 1;
    while (bytes.size() < wanted) {
      state = state * 1103515245u + 12345u;
      bytes.push_back(static_cast<char>(state >> 16));
    }
    digest = hex_digest("SHA256", bytes);
    size = bytes.size();
    std::string executables = home / "Library/Ostrand/executables";
    if (system(("mkdir -p '" + executables + "'").c_str()) != 0) return;
    client_path = executables + "/tamsel_1.099";
    if (!write_file(client_path, bytes) || chmod(client_path.c_str(), 0700) != 0) return;
    ready = true;
  }

  // Local manifest and server list both record the client with this hash.
  bool record(const std::string &hash) {
    std::string line = hash + " " + std::to_string(size) + " tamsel_1.099\n";
    return write_file(home / "Library/Ostrand/executables/update_manifest.lst", line) &&
           nginx.put_file("downloads/tamsel_v3/manifest_macos_executables.txt.gz", compress_text(line, true));
  }

  // One launch until the booted client has run and ended; false when the
  // client did not run.
  bool launch() {
    std::string record_path = home / "record.txt";
    unlink(record_path.c_str());
    pid_t pid = start_program(launcher_program, {},
                              {{"HOME", home.path()},
                               {"OSTRAND_UPDATE_SERVER", nginx.host_port()},
                               {"OSTRAND_CLIENT_RECORD", record_path}},
                              home / "output.txt");
    child_outcome outcome = pid > 0 ? wait_for_child(pid, 60000) : child_outcome();
    return outcome.finished && outcome.exit_status == 0 && !read_file(record_path).empty();
  }
};

bench_setup &setup() {
  static bench_setup instance;
  return instance;
}

void time_to_play(benchmark::State &state, const std::string &hash) {
  bench_setup &s = setup();
  if (!s.ready || !s.record(hash)) {
    state.SkipWithError("nginx, the display or the client could not be set up");
    return;
  }
  for (auto _ : state)
    if (!s.launch()) state.SkipWithError("the client did not start");
}

void BM_time_to_play_verified(benchmark::State &state) { time_to_play(state, setup().digest); }
void BM_time_to_play_size_only(benchmark::State &state) { time_to_play(state, no_digest); }

void BM_digest_verify(benchmark::State &state) {
  bench_setup &s = setup();
  if (!s.ready) {
    state.SkipWithError("the client could not be set up");
    return;
  }
  for (auto _ : state)
    if (zarn_verify_file_digest(s.client_path.c_str(), static_cast<long long>(s.size), s.digest.c_str()) !=
        zarn_digest_ok)
      state.SkipWithError("the client did not verify");
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(s.size));
}

void BM_digest_sha256sum(benchmark::State &state) {
  bench_setup &s = setup();
  if (!s.ready) {
    state.SkipWithError("the client could not be set up");
    return;
  }
  std::string command = "sha256sum '" + s.client_path + "' >/dev/null";
  for (auto _ : state)
    if (system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(s.size));
}

}  // namespace

BENCHMARK(BM_time_to_play_verified)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_time_to_play_size_only)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_digest_verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_digest_sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
