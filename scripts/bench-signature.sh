#!/usr/bin/env bash
# Signature check benchmark: builds bench/signature_bench.cpp, runs the
# launcher's check of a signed 200,000-record list beside `minisign -V` of
# the same files, and prints the ratio (target <= 1.0).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
bench_build_targets signature_bench
bench_repeat 5 "$bench_build/bench/signature_bench"
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "scripts")
from bench_results import runs as read_runs, median_ms
runs = read_runs(sys.argv[1])
ours, peer = median_ms(runs, "BM_signature_check"), median_ms(runs, "BM_minisign_verify")
print(f"signature check: {ours:.2f} ms, minisign -V: {peer:.2f} ms, ratio {ours / peer:.2f}  (target <= 1.00)")
PY
