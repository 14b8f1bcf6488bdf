// Signature check of a signed update list of 200,000 records (gzip, about
// the size the update server publishes), beside `minisign -V` of the same
// file and signature in the same run. Both read the list and signature from
// disk; minisign also pays for starting its process, which is part of what
// an admin's check costs. scripts/bench-signature.sh prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_lists.h"
#include "tests/support/minisign_tool.h"
#include "updater/list_signature.h"

// The compression helper of the tests' nginx fixture.
#include "tests/support/nginx_server.cpp"
#include "tests/support/server_process.cpp"

namespace {

const int list_records = 200000;

struct signed_list {
  temp_dir dir;
  minisign_key key{dir.path(), "bench"};
  std::string list_path = dir / "manifest_macos_executables.txt.gz";
  zarn_minisign_public_key public_key;
  bool ready = false;

  signed_list() {
    std::string line_text = key.public_line();
    ready = key.ok() && write_file(list_path, compress_text(bench_list_text(list_records), true)) &&
            key.sign(list_path, "serial:1 expires:4102444800") &&
            zarn_parse_public_key(line_text.data(), line_text.size(), &public_key) == zarn_list_signature_ok;
  }
};

signed_list &fixture() {
  static signed_list instance;
  return instance;
}

void BM_signature_check(benchmark::State &state) {
  signed_list &f = fixture();
  if (!f.ready) {
    state.SkipWithError("could not make the signed list");
    return;
  }
  for (auto _ : state) {
    std::string list = read_file(f.list_path);
    std::string signature = read_file(f.list_path + ".minisig");
    int result = zarn_check_signed_list(reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                                        reinterpret_cast<const unsigned char *>(list.data()), list.size(),
                                        &f.public_key, 1, 0, nullptr, nullptr, nullptr, nullptr);
    if (result != zarn_list_signature_ok) state.SkipWithError("the check refused the list");
    state.counters["list_MiB"] = static_cast<double>(list.size()) / (1024 * 1024);
  }
}
BENCHMARK(BM_signature_check)->Unit(benchmark::kMillisecond);

void BM_minisign_verify(benchmark::State &state) {
  signed_list &f = fixture();
  if (!f.ready) {
    state.SkipWithError("could not make the signed list");
    return;
  }
  std::string command = "minisign -V -q -p " + shell_quote(f.key.public_path) + " -m " + shell_quote(f.list_path);
  for (auto _ : state)
    if (system(command.c_str()) != 0) state.SkipWithError("minisign -V refused the list");
}
BENCHMARK(BM_minisign_verify)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
