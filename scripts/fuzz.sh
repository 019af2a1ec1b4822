#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each for a while.
#   scripts/fuzz.sh [seconds per target, default 60] [target names...]
# New findings land in fuzz/findings/<target>/; copy the ones worth keeping into
# fuzz/corpus/<target>/ so the normal test run replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
secs=${1:-60}
shift || true
build=${BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPACEDECK_FUZZ=ON -DPACEDECK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do t=$(basename "$f" .cpp); targets+=("${t%_fuzz}"); done
fi
export LC_ALL=C.UTF-8
for t in "${targets[@]}"; do
  mkdir -p "fuzz/findings/$t" "$build/corpus/$t"
  echo "== $t for ${secs}s"
  "$build/fuzz/${t}_fuzz" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="fuzz/findings/$t/" "$build/corpus/$t" "fuzz/corpus/$t" 2>&1 | tail -n 3
done
