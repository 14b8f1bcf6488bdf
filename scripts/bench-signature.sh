#!/usr/bin/env bash
# Signature check benchmark: builds bench/signature_bench.cpp, runs the
# launcher's check of a signed 200,000-record list beside `minisign -V` of
# the same files, and prints the ratio (target <= 1.0).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OSTRAND_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAND_BUILD_BENCH=ON -DOSTRAND_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target signature_bench >/dev/null
out=$(mktemp /tmp/ostrand-bench-XXXXXX.json)
trap 'rm -f "$out"' EXIT
"$build/bench/signature_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["name"].split("/")[0], []).append(b["real_time"])
ours, peer = statistics.median(runs["BM_signature_check"]), statistics.median(runs["BM_minisign_verify"])
print(f"signature check: {ours:.2f} ms, minisign -V: {peer:.2f} ms, ratio {ours / peer:.2f}  (target <= 1.00)")
PY
