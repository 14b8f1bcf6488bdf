// Choosing the old builds to remove from a long local manifest: the choice
// (kvu_choose_builds_to_remove) over 1,000 to 1,000,000 installed builds of
// both kinds, with its fitted complexity; and beside it, in the same run, the
// shape it had before (each record counting its newer builds over the whole
// list), at 1,000 and 10,000 records. scripts/bench-cost.sh runs this program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater/build_cleanup.h"
#include "updater/manifest_names.h"

namespace {

// count builds, every fourth a beta, in no order, all installed, none pulled.
struct builds {
  std::vector<std::string> text;
  std::vector<const char *> names;
  std::vector<int> installed, goes;

  explicit builds(int count) : text(count), names(count), installed(count, 1), goes(count) {
    char name[64];
    for (int i = 0; i < count; ++i) {
      unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
      snprintf(name, sizeof name, "tamsel_1.%010u%s", scrambled, i % 4 == 0 ? "_beta" : "");
      text[i] = name;
    }
    for (int i = 0; i < count; ++i) names[i] = text[i].c_str();
  }
};

// The earlier choice: for each record, the newer builds of its kind counted
// over the whole list.
int choose_quadratic(const char *const *names, const int *installed, int count, const char *keep_name, int *goes) {
  auto counts = [&](int i) { return installed[i] && names[i] && kvu_is_safe_manifest_name(names[i]); };
  int going = 0;
  for (int i = 0; i < count; ++i) {
    goes[i] = 0;
    if (!counts(i) || (keep_name && strcmp(names[i], keep_name) == 0)) continue;
    const int beta = kvu_is_beta_manifest_name(names[i]);
    int newer = 0;
    for (int j = 0; j < count; ++j)
      if (counts(j) && kvu_is_beta_manifest_name(names[j]) == beta && strcmp(names[j], names[i]) > 0) ++newer;
    if (newer < kvu_builds_kept_per_kind) continue;
    goes[i] = 1;
    ++going;
  }
  return going;
}

void BM_choose_builds_to_remove(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  builds b(count);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kvu_choose_builds_to_remove(b.names.data(), b.installed.data(), count, b.names[count / 2], b.goes.data()));
  state.SetComplexityN(count);
}

void BM_choose_builds_to_remove_quadratic(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  builds b(count);
  std::vector<int> expected(count);
  kvu_choose_builds_to_remove(b.names.data(), b.installed.data(), count, b.names[count / 2], expected.data());
  for (auto _ : state)
    benchmark::DoNotOptimize(choose_quadratic(b.names.data(), b.installed.data(), count, b.names[count / 2],
                                              b.goes.data()));
  if (b.goes != expected) state.SkipWithError("the two choices differ");
}

}  // namespace

BENCHMARK(BM_choose_builds_to_remove)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_choose_builds_to_remove_quadratic)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
