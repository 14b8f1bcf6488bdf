#!/usr/bin/env bash
# Update engine benchmarks: builds bench/download_bench.cpp, runs it (nginx on
# 127.0.0.1, started and stopped by the program) and prints the ratios.
#   bash scripts/bench-update.sh          # 512 MiB file
#   OSTRAND_BENCH_MIB=64 bash scripts/bench-update.sh
# Targets: download throughput >= 0.9 of curl's; peak resident memory of the
# downloader < 16 MiB above idle; list fetch+parse <= 1.5x curl | gzip -dc.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${OSTRAND_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAND_BUILD_BENCH=ON -DOSTRAND_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target download_bench >/dev/null
out=$(mktemp /tmp/ostrand-bench-XXXXXX.json)
trap 'rm -f "$out"' EXIT
# Repetitions in random interleaving, so that a change in machine load hits
# both peers alike; the ratios use the medians, the memory figure the maximum.
"$build/bench/download_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json
python3 - "$out" <<'PY'
import json, sys
import statistics
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["name"].split("/")[0], []).append(b)
def ms(name):
    return statistics.median(r["real_time"] for r in runs[name])
throughput = ms("BM_large_file_curl") / ms("BM_large_file_downloader")
rss = max(r.get("peak_rss_above_idle_MiB", float("nan")) for r in runs["BM_large_file_downloader"])
manifest = ms("BM_manifest_fetch_and_parse") / ms("BM_manifest_curl_gunzip")
print(f"download throughput vs curl:      {throughput:.2f}  (target >= 0.90)")
print(f"downloader peak RSS above idle:   {rss:.2f} MiB  (target < 16)")
print(f"list fetch+parse time vs curl|gz: {manifest:.2f}  (target <= 1.50)")
PY
