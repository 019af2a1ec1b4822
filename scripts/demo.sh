#!/usr/bin/env bash
# Builds the programs and shows their help. (The full demo arrives with the substitute server.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPACEDECK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for p in tether pacedeck; do
  [ -x "$build/bin/$p" ] && "$build/bin/$p" -h || true
done
