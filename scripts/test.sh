#!/usr/bin/env bash
# Installs dependencies, checks the layering of includes, builds and runs
# every test; builds the Debian packages and tests them
# (tests/package/package_test.sh); then builds and runs the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the programs that start
# threads with ThreadSanitizer. Window tests get a virtual X server when no
# DISPLAY is set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

# The tests talk to servers on loopback only; the machine's proxy settings
# would send that traffic elsewhere. The proxy tests set their own.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

passed=0
failed=0
run_tests() {
  local dir=$1 log status=0
  log=$(mktemp)
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j2 2>&1 | tee "$log" || status=1
  else
    ctest --test-dir "$dir" --output-on-failure -j2 2>&1 | tee "$log" || status=1
  fi
  # "N% tests passed, F tests failed out of T"
  local line total bad
  line=$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + ${total:-0} - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  return $status
}

# Runs one test program directly (a build that holds only some of the test
# programs has no complete ctest list) and adds its counts.
run_program() {
  local program=$1 log status=0 ran bad
  log=$(mktemp)
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$program" 2>&1 | tee "$log" || status=1
  else
    "$program" 2>&1 | tee "$log" || status=1
  fi
  # "[==========] N tests from M test suites ran." and "[  FAILED  ] F tests, listed below:"
  ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$log" | tail -n 1)
  bad=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:.*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  [ -n "$ran" ] || { ran=0; bad=1; status=1; }
  passed=$((passed + ran - ${bad:-0}))
  failed=$((failed + ${bad:-0}))
  return $status
}

echo "== layering"
bash scripts/check-layers.sh

echo "== build (RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2
echo "== tests"
run_tests build || { echo "tests: $passed passed, $failed failed"; exit 1; }

echo "== Debian packages"
package_log=$(mktemp)
package_status=0
bash tests/package/package_test.sh 2>&1 | tee "$package_log" || package_status=1
package_passed=$(sed -nE 's/^package checks: ([0-9]+) passed, [0-9]+ failed$/\1/p' "$package_log" | tail -n 1)
package_failed=$(sed -nE 's/^package checks: [0-9]+ passed, ([0-9]+) failed$/\1/p' "$package_log" | tail -n 1)
rm -f "$package_log"
passed=$((passed + ${package_passed:-0}))
failed=$((failed + ${package_failed:-1}))
[ "$package_status" -eq 0 ] || { echo "tests: $passed passed, $failed failed"; exit 1; }

if [ "${OSTRAND_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOSTRAND_SANITIZE=ON -DOSTRAND_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j2
  echo "== tests under sanitizers"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
  run_tests build-asan || { echo "tests: $passed passed, $failed failed"; exit 1; }
fi

if [ "${OSTRAND_SKIP_TSAN:-0}" != 1 ]; then
  # Only the programs whose code starts threads: the platform layer (debug log,
  # threads), the update engine (downloads against servers on threads) and the
  # launcher (updater thread beside the window).
  echo "== build (ThreadSanitizer)"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRAND_TSAN=ON -DOSTRAND_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j2 --target test_platform test_updater test_launcher
  echo "== tests under ThreadSanitizer"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
  for program in test_platform test_updater test_launcher; do
    run_program "build-tsan/tests/$program" || { echo "tests: $passed passed, $failed failed"; exit 1; }
  done
fi

if [ -x scripts/fuzz.sh ] && [ "${OSTRAND_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh
fi
echo "tests: $passed passed, $failed failed"
