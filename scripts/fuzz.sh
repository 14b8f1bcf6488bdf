#!/usr/bin/env bash
# Builds the HTTP engine's libFuzzer targets with clang and runs each for a
# bounded time (OSTRAND_FUZZ_SECONDS, 30 by default): once as a client after a
# GET, once as a server. Any crash, leak, timeout or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
seconds=${OSTRAND_FUZZ_SECONDS:-30}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTRAND_FUZZ=ON -DOSTRAND_BUILD_TESTS=OFF -DOSTRAND_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target http_engine_fuzz_client http_engine_fuzz_server

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for mode in client server; do
  work=$(mktemp -d)
  mkdir -p "$work/artifacts"
  echo "== fuzzing the HTTP engine in $mode mode for ${seconds}s"
  # New inputs go to a scratch corpus; the seeds in fuzz/corpus stay as they are.
  if ! "$build/fuzz/http_engine_fuzz_$mode" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work" "fuzz/corpus/$mode" 2>"$work/log"; then
    tail -n 60 "$work/log"
    echo "Fuzzing failed in $mode mode; the input is kept in $work/artifacts" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$work/log" || true
  rm -rf "$work"
done
