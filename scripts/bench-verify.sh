#!/usr/bin/env bash
# Verified boot benchmarks: builds bench/verify_bench.cpp with the launcher and
# the sample client, runs it (nginx on 127.0.0.1 started and stopped by the
# program, Xvfb when no display is set) and prints the ratios.
#   bash scripts/bench-verify.sh          # 200 MiB client
#   OSTRAND_BENCH_MIB=64 bash scripts/bench-verify.sh
# Targets: time to play with verification <= 1.05x of the same launch that
# only checks the size; digest throughput >= 1.0x of sha256sum's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OSTRAND_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAND_BUILD_BENCH=ON -DOSTRAND_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target verify_bench ostrand-launcher ostrand-sample-client >/dev/null
out=$(mktemp /tmp/ostrand-bench-XXXXXX.json)
trap 'rm -f "$out"' EXIT
run=("$build/bench/verify_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
     --benchmark_display_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json)
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a "${run[@]}"
else
  "${run[@]}"
fi
python3 - "$out" <<'PY'
import json, sys
import statistics
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["name"].split("/")[0], []).append(b)
def ms(name):
    return statistics.median(r["real_time"] for r in runs[name])
print(f"time to play, verified:           {ms('BM_time_to_play_verified'):.0f} ms")
print(f"time to play, size only:          {ms('BM_time_to_play_size_only'):.0f} ms")
print(f"time to play ratio:               {ms('BM_time_to_play_verified') / ms('BM_time_to_play_size_only'):.3f}  (target <= 1.05)")
print(f"digest of the client:             {ms('BM_digest_verify'):.0f} ms")
print(f"sha256sum of the client:          {ms('BM_digest_sha256sum'):.0f} ms")
print(f"digest throughput vs sha256sum:   {ms('BM_digest_sha256sum') / ms('BM_digest_verify'):.2f}  (target >= 1.0)")
PY
