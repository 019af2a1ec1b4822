#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# and runs every test. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPACEDECK_SANITIZE=ON \
  -DPACEDECK_WERROR=ON -DPACEDECK_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LC_ALL=C.UTF-8
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

# The test cases labelled `threads` (client swap during a fetch, the file logger, concurrent
# queries on one API client, racing syncs, the consumer cache, the store's parallel reads, the
# interface's event loop with its background commands) once more under ThreadSanitizer.
if [ "${PACEDECK_SKIP_TSAN:-0}" != 1 ]; then
  tsan=${TSAN_BUILD_DIR:-build/tsan}
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPACEDECK_TSAN=ON \
    -DPACEDECK_WERROR=ON -DPACEDECK_TESTS=ON >/dev/null
  cmake --build "$tsan" -j "$(nproc)" --target threaded_tests
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/testing/tsan.supp} \
    ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)" -L threads
fi
