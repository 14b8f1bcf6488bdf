// Deltas and resume, each figure beside its peer in one run:
// - delta size over full size (counters) and apply time of zarn_apply_delta
//   beside "zstd -d --patch-from" of the same patch, for the release
//   ostrand-launcher built from two commits, two sample-client builds that
//   differ in one function, and a synthetic pair (OSTRAND_BENCH_DELTA_MIB,
//   default 64) large enough that the tool's start-up does not count;
// - time to update the launcher pair (and the synthetic one) through
//   zarn_file_updater from nginx rate-limited to 10 MB/s: by delta, and by
//   whole download;
// - bytes transferred on the second start after a download cut at 90 %.
// The build pairs come from OSTRAND_DELTA_{LAUNCHER,SAMPLE}_{OLD,NEW};
// scripts/bench-delta.sh builds them, runs this program and prints the ratios.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/http_downloader.h"
#include "publish/delta_builder.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"
#include "updater/file_updater.h"

// The nginx fixture and fault server of the tests, built into this program.
#include "tests/support/nginx_server.cpp"
#include "tests/support/server_process.cpp"
#include "tests/updater/fault_server.h"
#include "tests/updater/update_test_support.h"

namespace {

struct build_pair {
  std::string name, old_path, new_path, patch_path;
  long long new_size = 0, patch_size = 0;
  bool ready = false;
};

long long size_of(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Everything the benchmarks share: the pairs with their patches (made by the
// publisher's builder at its default level) and a scratch directory.
struct bench_data {
  temp_dir scratch;
  build_pair pairs[3];

  bench_data() {
    const char *names[] = {"launcher", "sample", "synthetic"};
    const char *olds[] = {getenv("OSTRAND_DELTA_LAUNCHER_OLD"), getenv("OSTRAND_DELTA_SAMPLE_OLD"), nullptr};
    const char *news[] = {getenv("OSTRAND_DELTA_LAUNCHER_NEW"), getenv("OSTRAND_DELTA_SAMPLE_NEW"), nullptr};
    make_synthetic();
    for (int i = 0; i < 3; ++i) {
      build_pair &p = pairs[i];
      p.name = names[i];
      p.old_path = i == 2 ? scratch / "synthetic_old" : (olds[i] ? olds[i] : "");
      p.new_path = i == 2 ? scratch / "synthetic_new" : (news[i] ? news[i] : "");
      p.patch_path = scratch / (p.name + ".zst");
      p.new_size = size_of(p.new_path);
      if (p.new_size < 0 || size_of(p.old_path) < 0) continue;
      p.ready = publish_build_delta(p.old_path.c_str(), p.new_path.c_str(), p.patch_path.c_str()) == 1;
      p.patch_size = size_of(p.patch_path);
    }
  }
  // A pseudo-random old file and a new one with a few hundred scattered edits.
  void make_synthetic() {
    const char *text = getenv("OSTRAND_BENCH_DELTA_MIB");
    long long mib = text ? atoll(text) : 64;
    size_t size = static_cast<size_t>(mib > 0 ? mib : 64) << 20;
    std::string data(size, 0);
    unsigned seed = 1;
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      data[i] = static_cast<char>(seed >> 16);
    }
    write_file(scratch / "synthetic_old", data);
    for (size_t at = 4096; at + 64 < size; at += size / 300) data.replace(at, 64, std::string(64, 'e'));
    write_file(scratch / "synthetic_new", data);
  }
};

bench_data &data() {
  static bench_data instance;
  return instance;
}

build_pair *pair_or_skip(benchmark::State &state) {
  build_pair &p = data().pairs[state.range(0)];
  if (!p.ready) {
    state.SkipWithError("build pair missing (set OSTRAND_DELTA_* or run scripts/bench-delta.sh)");
    return nullptr;
  }
  state.SetLabel(p.name);
  state.counters["full_bytes"] = static_cast<double>(p.new_size);
  state.counters["delta_bytes"] = static_cast<double>(p.patch_size);
  state.counters["delta_over_full"] = static_cast<double>(p.patch_size) / static_cast<double>(p.new_size);
  return &p;
}

void BM_apply_launcher(benchmark::State &state) {
  build_pair *p = pair_or_skip(state);
  if (!p) return;
  std::string out = data().scratch / "applied";
  for (auto _ : state) {
    if (zarn_apply_delta(p->old_path.c_str(), p->patch_path.c_str(), out.c_str(), p->new_size) != zarn_delta_ok)
      state.SkipWithError("apply failed");
  }
  state.SetBytesProcessed(state.iterations() * p->new_size);
}

void BM_apply_zstd_tool(benchmark::State &state) {
  build_pair *p = pair_or_skip(state);
  if (!p) return;
  std::string command = "zstd -q -d -f --patch-from='" + p->old_path + "' '" + p->patch_path + "' -o '" +
                        data().scratch / "applied_tool" + "'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("zstd failed");
  }
  state.SetBytesProcessed(state.iterations() * p->new_size);
}

// A player's executables folder with the old launcher build installed.
struct client_folder {
  temp_dir dir;
  std::string target = dir / "exe";

  // Puts back the old build (recorded with SHA-256 for a delta, MD5 for none).
  void reset(const std::string &old_content, const char *digest) {
    if (system(("rm -rf '" + target + "' && mkdir -p '" + target + "'").c_str()) != 0) return;
    write_file(target + "/launcher_1", old_content);
    write_file(target + "/update_manifest.lst", record_for("launcher_1", old_content, digest) + "\n");
  }
  int update(int port, const kvu_file_manifest_entry *entry) {
    zarn_file_updater updater;
    updater.set_download_target_directory(target.c_str());
    updater.set_download_tmp_filename((target + "/download.tmp").c_str());
    updater.use_local_manifest((target + "/update_manifest.lst").c_str());
    PointerArray<const kvu_file_manifest_entry> list;
    list.push(entry);
    updater.update(("127.0.0.1:" + std::to_string(port)).c_str(), "/root", list);
    return updater.files_updated;
  }
};

// nginx serving the new build of a pair and its delta at 10 MB/s.
struct limited_server {
  nginx_server nginx{"location /root/ { limit_rate 10m; }"};
  std::string old_content, new_content;
  std::unique_ptr<kvu_file_manifest_entry> entry;
  bool ready = false;

  explicit limited_server(int pair) {
    build_pair &p = data().pairs[pair];
    if (!nginx.running() || !p.ready) return;
    old_content = read_file(p.old_path);
    new_content = read_file(p.new_path);
    std::string delta = "root/deltas/launcher_2/" + hex_digest("SHA256", old_content) + ".zst";
    kvu_file_manifest_entry *parsed = nullptr;
    parse_manifest_entry("bench", record_for("launcher_2", new_content).c_str(), &parsed);
    entry.reset(parsed);
    ready = parsed && nginx.put_file("root/launcher_2", new_content) &&
            nginx.put_file(delta, read_file(p.patch_path));
  }
};

// One server per pair, kept for the whole run.
limited_server &limited(int pair) {
  static std::unique_ptr<limited_server> servers[3];
  if (!servers[pair]) servers[pair].reset(new limited_server(pair));
  return *servers[pair];
}

void update_over_limited(benchmark::State &state, const char *digest) {
  limited_server &s = limited(static_cast<int>(state.range(0)));
  if (!s.ready) {
    state.SkipWithError("build pair or nginx missing");
    return;
  }
  state.SetLabel(data().pairs[state.range(0)].name);
  client_folder client;
  for (auto _ : state) {
    state.PauseTiming();
    client.reset(s.old_content, digest);
    state.ResumeTiming();
    if (client.update(s.nginx.port(), s.entry.get()) != 1) state.SkipWithError("update failed");
  }
}

void BM_update_10MBps_by_delta(benchmark::State &state) { update_over_limited(state, "SHA256"); }
void BM_update_10MBps_whole(benchmark::State &state) { update_over_limited(state, "MD5"); }

// Body bytes nginx logged for the last request of the path.
long last_logged_bytes(const nginx_server &nginx, const std::string &path) {
  std::istringstream in(nginx.access_log());
  std::string line;
  long bytes = -1;
  while (std::getline(in, line)) {
    size_t at = line.find("GET " + path + " ");
    if (at == std::string::npos) continue;
    std::istringstream rest(line.substr(line.find('"', at) + 1));
    int status = 0;
    rest >> status >> bytes;
  }
  return bytes;
}

// A first start is cut at 90 % by the fault server; the measured second
// start resumes from nginx.
void BM_resume_after_cut_at_90_percent(benchmark::State &state) {
  limited_server &s = limited(0);
  if (!s.ready) {
    state.SkipWithError("build pair or nginx missing");
    return;
  }
  nginx_server plain;
  if (!plain.running() || !plain.put_file("root/launcher_2", s.new_content)) {
    state.SkipWithError("nginx missing");
    return;
  }
  const size_t cut = s.new_content.size() * 9 / 10;
  client_folder client;
  long second = 0;
  for (auto _ : state) {
    state.PauseTiming();
    client.reset(s.old_content, "MD5");
    {
      fault_server cutting({fault_step::send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                             std::to_string(s.new_content.size()) + "\r\n\r\n" +
                                             s.new_content.substr(0, cut)),
                            fault_step::close()});
      client.update(cutting.port(), s.entry.get());
    }
    state.ResumeTiming();
    if (client.update(plain.port(), s.entry.get()) != 1) state.SkipWithError("resumed update failed");
    second = last_logged_bytes(plain, "/root/launcher_2");
  }
  state.counters["second_start_bytes"] = static_cast<double>(second);
  state.counters["second_start_over_full"] = static_cast<double>(second) / static_cast<double>(s.new_content.size());
}

}  // namespace

BENCHMARK(BM_apply_launcher)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_apply_zstd_tool)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
// The launcher pair, and the synthetic pair where the transfer outweighs the
// fixed cost of an update (connections, hashing, fsync). nginx's limit_rate
// budgets per whole second, so a response under 10 MB may leave unthrottled:
// the synthetic pair shows the 10 MB/s link, the launcher row mostly the
// fixed cost.
BENCHMARK(BM_update_10MBps_by_delta)->Arg(0)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_update_10MBps_whole)->Arg(0)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_resume_after_cut_at_90_percent)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
