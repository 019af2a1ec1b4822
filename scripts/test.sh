#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# and runs every test; then the threaded tests once more under ThreadSanitizer. Says which phase
# it is in, and ends with one line for both. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

phase() { printf '\n== %s\n' "$*"; }
# One line for the whole run, whichever way it ends.
asan_result="not run"
tsan_result="not run"
log=$(mktemp "${TMPDIR:-/tmp}/pacedeck-test.XXXXXX")
summary() {
  local status=$?
  trap - EXIT
  rm -f "$log"
  printf '\n== Summary: ASan+UBSan tests %s; ThreadSanitizer tests %s\n' \
    "$asan_result" "$tsan_result"
  exit "$status"
}
trap summary EXIT

# ctest's own last lines: "100% tests passed, 0 tests failed out of 240", or where it failed.
ctest_result() {
  local log=$1 status=$2 line
  line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n1 || true)
  if [ "$status" -eq 0 ]; then
    echo "passed (${line:-no tests})"
  else
    echo "FAILED (${line:-ctest ended with status $status})"
  fi
}

scripts/install-deps.sh
build=${BUILD_DIR:-build/asan}
phase "Building with AddressSanitizer and UndefinedBehaviorSanitizer in $build…"
asan_result="not built"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPACEDECK_SANITIZE=ON \
  -DPACEDECK_WERROR=ON -DPACEDECK_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LC_ALL=C.UTF-8
phase "Running the tests under AddressSanitizer…"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" | tee "$log" || status=$?
asan_result=$(ctest_result "$log" "$status")

# The test cases labelled `threads` (client swap during a fetch, the file logger, concurrent
# queries on one API client, racing syncs, the consumer cache, the store's parallel reads, the
# interface's event loop with its background commands) once more under ThreadSanitizer.
tsan_status=0
if [ "${PACEDECK_SKIP_TSAN:-0}" != 1 ]; then
  tsan=${TSAN_BUILD_DIR:-build/tsan}
  phase "Building the threaded tests with ThreadSanitizer in $tsan…"
  tsan_result="not built"
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPACEDECK_TSAN=ON \
    -DPACEDECK_WERROR=ON -DPACEDECK_TESTS=ON >/dev/null
  cmake --build "$tsan" -j "$(nproc)" --target threaded_tests
  phase "Running the threaded tests under ThreadSanitizer…"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/testing/tsan.supp} \
    ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)" -L threads | tee "$log" ||
    tsan_status=$?
  tsan_result=$(ctest_result "$log" "$tsan_status")
else
  tsan_result="skipped (PACEDECK_SKIP_TSAN=1)"
fi
[ "$status" -eq 0 ] && [ "$tsan_status" -eq 0 ]
