# Shared by the bench-*.sh scripts (sourced from the repository root): the
# benchmark build, and a Google Benchmark run whose JSON results land in
# $bench_out (removed when the script ends). scripts/bench_results.py reads
# them.
bench_build=${OSTRAND_BENCH_BUILD_DIR:-build-bench}
bench_out=$(mktemp /tmp/ostrand-bench-XXXXXX.json)
trap 'rm -f "$bench_out"' EXIT

# Configures the benchmark build and builds the named targets.
bench_build_targets() {
  cmake -S . -B "$bench_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAND_BUILD_BENCH=ON -DOSTRAND_BUILD_TESTS=OFF >/dev/null
  cmake --build "$bench_build" -j2 --target "$@" >/dev/null
}

# Runs a benchmark program (and its arguments) REPETITIONS times in random
# interleaving, so that a change in machine load hits both peers alike.
bench_repeat() {
  local repetitions=$1
  shift
  "$@" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true --benchmark_out="$bench_out" --benchmark_out_format=json
}

# bench_repeat on a virtual X display (Xvfb) when none is set, for programs
# that start the launcher.
bench_repeat_with_display() {
  if [ -z "${DISPLAY:-}" ]; then
    local repetitions=$1
    shift
    bench_repeat "$repetitions" xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    bench_repeat "$@"
  fi
}
