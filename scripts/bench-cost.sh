#!/usr/bin/env bash
# Costs that grow with the size of the list or the manifest: builds
# bench/list_choice_bench.cpp and bench/build_cleanup_bench.cpp and runs them.
#   bash scripts/bench-cost.sh
#   OSTRAND_BENCH_RECORDS=200000 bash scripts/bench-cost.sh
# Prints: a 1M-record list fetched, parsed and chosen from (the game folder
# read once, and the earlier stat per record) against curl | gzip -dc | wc -l;
# the old-build choice over 10,000 records against its earlier quadratic
# shape, and its fitted complexity from 1,000 to 1,000,000 records.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
bench_build_targets list_choice_bench build_cleanup_bench
bench_repeat 3 "$bench_build/bench/list_choice_bench"
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "scripts")
from bench_results import runs as read_runs, median_ms
runs = read_runs(sys.argv[1])
ms = lambda name: median_ms(runs, name)
peer = ms("BM_list_curl_gunzip_wc")
for name, label in (("BM_list_choice_folder_read", "folder read once"), ("BM_list_choice_stat_per_record", "stat per record")):
    stats = runs[name][0].get("stats_per_choice", float("nan"))
    print(f"list choice, {label:17s} {ms(name):8.0f} ms, {stats:9.0f} stats, {ms(name) / peer:5.2f}x curl|gzip -dc|wc -l ({peer:.0f} ms)")
PY
"$bench_build/bench/build_cleanup_bench" --benchmark_out="$bench_out" --benchmark_out_format=json >/dev/null
python3 - "$bench_out" <<'PY'
import json, sys
results = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
fast = results["BM_choose_builds_to_remove/10000"]["real_time"]
slow = results["BM_choose_builds_to_remove_quadratic/10000/iterations:3"]["real_time"]
big_o = results["BM_choose_builds_to_remove_BigO"]
rms = results["BM_choose_builds_to_remove_RMS"]["rms"] * 100
print(f"old-build choice, 10,000 records: {fast:.2f} ms, earlier shape {slow:.0f} ms ({slow / fast:.0f}x)")
print(f"old-build choice, 1,000 to 1,000,000 records: fitted {big_o['big_o']} (rms {rms:.0f} %)")
PY
