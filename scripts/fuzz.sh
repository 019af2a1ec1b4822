#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each for a while, several at once.
#   scripts/fuzz.sh [seconds per target, default 60] [target names...]
# JOBS targets run side by side (default: half the cores); BUILD_DIR is the clang build
# (default build-fuzz). Each target's log goes to $BUILD_DIR/logs/<target>.log, the inputs it
# learns to $BUILD_DIR/corpus/<target>/, and crashes, leaks, timeouts and out-of-memory
# inputs to fuzz/findings/<target>/; copy the ones worth keeping into fuzz/corpus/<target>/
# so the normal test run replays them. Ends with one line per target: executions, coverage,
# findings; exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
secs=${1:-60}
shift || true
build=${BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPACEDECK_FUZZ=ON -DPACEDECK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do t=$(basename "$f" .cpp); targets+=("${t%_fuzz}"); done
fi
export LC_ALL=C.UTF-8 build secs
mkdir -p "$build/logs"

# shellcheck disable=SC2317 # run by xargs through bash -c
run_one() {
  local t=$1
  mkdir -p "fuzz/findings/$t" "$build/corpus/$t"
  "$build/fuzz/${t}_fuzz" -max_total_time="$secs" -max_len=16384 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="fuzz/findings/$t/" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 || true
}
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

found=0
printf '%-14s %12s %8s %8s  %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  n=$(find "fuzz/findings/$t" -type f | wc -l)
  [ "$n" -gt 0 ] && found=1
  printf '%-14s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$n"
done
exit "$found"
