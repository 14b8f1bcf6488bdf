#!/usr/bin/env bash
# Network benchmarks: builds bench/network_bench.cpp with the launcher and the
# sample client, runs it (nginx over HTTPS on 127.0.0.1 behind
# scripts/latency-relay.py, fault servers and a blackholed listener, all
# started and stopped by the program; Xvfb when no display is set) and prints
# the figures beside curl's from the same run.
#   bash scripts/bench-network.sh          # a 4 MiB build
#   OSTRAND_BENCH_MIB=16 bash scripts/bench-network.sh
# Targets, at 100 ms round trip: the up-to-date run <= 1.0x of curl fetching
# the signature and the list in one invocation; an update of one build <=
# 1.0x of curl fetching signature, list and build in one invocation; time to
# play with a silent, trickling or blackholed server (or one that trickles
# the new build), with the list coming late and the next mirror's name
# server silent, with a build just above the minimum rate, and with a first
# mirror whose name server is silent <= 15 s. The silent name server cases
# run the launcher in a mount namespace of its own (unshare; root).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
bench_build_targets network_bench ostrand-launcher ostrand-sample-client
bench_repeat_with_display 3 "$bench_build/bench/network_bench"
python3 - "$bench_out" <<'PY'
import sys
sys.path.insert(0, "scripts")
from bench_results import runs as read_runs, median_ms
runs = read_runs(sys.argv[1])
ms = lambda name: median_ms(runs, name)
print(f"up to date, launcher run:          {ms('BM_up_to_date_launcher'):.0f} ms")
print(f"up to date, curl (2 URLs):         {ms('BM_up_to_date_curl'):.0f} ms")
print(f"up to date ratio:                  {ms('BM_up_to_date_launcher') / ms('BM_up_to_date_curl'):.2f}  (target <= 1.0)")
print(f"one build, launcher run:           {ms('BM_one_build_launcher'):.0f} ms")
print(f"one build, curl (3 URLs):          {ms('BM_one_build_curl'):.0f} ms")
print(f"one build ratio:                   {ms('BM_one_build_launcher') / ms('BM_one_build_curl'):.2f}  (target <= 1.0)")
for case in ("good", "silent", "trickling", "blackholed", "trickling_build", "late_list_then_silent_name",
             "build_just_above_the_minimum_rate", "silent_name_then_good_address"):
    name = "BM_time_to_play_" + case
    if name not in runs:
        print(f"time to play, {case}: not measured (skipped)")
        continue
    worst = max(r["real_time"] for r in runs[name])
    print(f"time to play, {case + ':':17s}   {ms(name) / 1000:.1f} s (worst {worst / 1000:.1f} s)" +
          ("" if case == "good" else "  (target <= 15 s)"))
PY
