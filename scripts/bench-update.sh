#!/usr/bin/env bash
# Update engine benchmarks: builds bench/download_bench.cpp, runs it (nginx on
# 127.0.0.1, started and stopped by the program) and prints the ratios.
#   bash scripts/bench-update.sh          # 512 MiB file
#   OSTRAND_BENCH_MIB=64 bash scripts/bench-update.sh
# Targets: download throughput >= 0.9 of curl's; peak resident memory of the
# downloader < 16 MiB above idle; list fetch+parse <= 1.5x curl | gzip -dc.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
bench_build_targets download_bench
# The ratios use the medians, the memory figure the maximum.
bench_repeat 3 "$bench_build/bench/download_bench"
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "scripts")
from bench_results import runs as read_runs, median_ms
runs = read_runs(sys.argv[1])
ms = lambda name: median_ms(runs, name)
throughput = ms("BM_large_file_curl") / ms("BM_large_file_downloader")
rss = max(r.get("peak_rss_above_idle_MiB", float("nan")) for r in runs["BM_large_file_downloader"])
manifest = ms("BM_manifest_fetch_and_parse") / ms("BM_manifest_curl_gunzip")
print(f"download throughput vs curl:      {throughput:.2f}  (target >= 0.90)")
print(f"downloader peak RSS above idle:   {rss:.2f} MiB  (target < 16)")
print(f"list fetch+parse time vs curl|gz: {manifest:.2f}  (target <= 1.50)")
PY
