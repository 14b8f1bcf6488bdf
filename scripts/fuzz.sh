#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (OSTRAND_FUZZ_SECONDS, 30 by default): the HTTP engine once as a client
# after a GET and once as a server, then the signature file and trusted
# comment parsers, then the approximate-match delta decoder and the finder
# of references in DWARF debug sections, then the delta decoder undoing the
# executable transform on a hostile new build against a real ELF (inputs up
# to 64 KiB, the others up to 16 KiB, each within 2 GiB). Any crash, leak,
# timeout or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
seconds=${OSTRAND_FUZZ_SECONDS:-30}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTRAND_FUZZ=ON -DOSTRAND_BUILD_TESTS=OFF -DOSTRAND_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target http_engine_fuzz_client http_engine_fuzz_server \
  list_signature_fuzz_signature list_signature_fuzz_comment odx_patch_fuzz dwarf_references_fuzz \
  odx_transform_fuzz

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# target, seed corpus (fuzz/corpus/<name>) and input size limit of each run
for run in http_engine_fuzz_client:client:16384 http_engine_fuzz_server:server:16384 \
    list_signature_fuzz_signature:signature:16384 list_signature_fuzz_comment:comment:16384 \
    odx_patch_fuzz:odx:16384 dwarf_references_fuzz:dwarf:16384 odx_transform_fuzz:transform:65536; do
  IFS=: read -r target mode max_len <<<"$run"
  work=$(mktemp -d)
  mkdir -p "$work/artifacts"
  echo "== fuzzing $target for ${seconds}s"
  # New inputs go to a scratch corpus; the seeds in fuzz/corpus stay as they are.
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work" "fuzz/corpus/$mode" 2>"$work/log"; then
    tail -n 60 "$work/log"
    echo "Fuzzing $target failed; the input is kept in $work/artifacts" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$work/log" || true
  rm -rf "$work"
done
