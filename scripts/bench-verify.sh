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
source scripts/bench-lib.sh
bench_build_targets verify_bench ostrand-launcher ostrand-sample-client
bench_repeat_with_display 3 "$bench_build/bench/verify_bench"
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "scripts")
from bench_results import runs as read_runs, median_ms
runs = read_runs(sys.argv[1])
ms = lambda name: median_ms(runs, name)
print(f"time to play, verified:           {ms('BM_time_to_play_verified'):.0f} ms")
print(f"time to play, size only:          {ms('BM_time_to_play_size_only'):.0f} ms")
print(f"time to play ratio:               {ms('BM_time_to_play_verified') / ms('BM_time_to_play_size_only'):.3f}  (target <= 1.05)")
print(f"digest of the client:             {ms('BM_digest_verify'):.0f} ms")
print(f"sha256sum of the client:          {ms('BM_digest_sha256sum'):.0f} ms")
print(f"digest throughput vs sha256sum:   {ms('BM_digest_sha256sum') / ms('BM_digest_verify'):.2f}  (target >= 1.0)")
PY
