#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each of them; extra arguments go to every program
# (for example --benchmark_filter=ParseFirst).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPACEDECK_BENCH=ON \
  -DPACEDECK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" "$@"
done
