#!/usr/bin/env bash
# The demo's forms without the interface, with the programs of this build: `sync` stores 50
# activities, `tether -stats steps -days 60` prints 60 days oldest first, a fault switch given
# through DEMO_SERVER_ARGS shows as the program's error; every run ends its service and leaves
# no temporary directory.
set -euo pipefail
src=${PACEDECK_SOURCE_DIR:?PACEDECK_SOURCE_DIR is not set}
bin=${PACEDECK_BUILD_DIR:?PACEDECK_BUILD_DIR is not set}/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/demo_forms_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

demo() {
  # The demo's own temporary directory lands under $work, so a leftover shows.
  (cd "$src" && env DEMO_BIN_DIR="$bin" TMPDIR="$work" timeout 120 scripts/demo.sh "$@")
}
left_behind() { compgen -G "$work/pacedeck-demo.*" >/dev/null; }

out=$(demo sync) || fail "demo.sh sync ended with status $?: $out"
grep -qx '\[INFO\] Successfully synced 50 activities' <<<"$out" || fail "sync output: $out"
grep -q 'Loaded existing Garmin session' <<<"$out" && fail "a fresh home had a session: $out"
left_behind && fail "demo.sh sync left $(ls -d "$work"/pacedeck-demo.*)"

out=$(demo tether -stats steps -days 60 -date 2024-03-31) || fail "demo.sh tether ended with $?: $out"
dates=$(grep -o '"calendar_date": "[0-9-]*"' <<<"$out" | cut -d'"' -f4)
[ "$(head -n1 <<<"$dates")" \< "2024-02-03" ] || fail "first day $(head -n1 <<<"$dates")"
[ "$(tail -n1 <<<"$dates")" = 2024-03-31 ] || fail "last day $(tail -n1 <<<"$dates")"
[ "$(sort <<<"$dates")" = "$dates" ] || fail "days out of order"
left_behind && fail "demo.sh tether left $(ls -d "$work"/pacedeck-demo.*)"

status=0
out=$(DEMO_SERVER_ARGS="--fault activities=429" demo tether 2>&1) || status=$?
[ "$status" = 1 ] || fail "tether under a 429 fault ended with status $status: $out"
grep -q 'Failed to get activities: HTTP error (429)' <<<"$out" || fail "429 output: $out"
left_behind && fail "the failed run left $(ls -d "$work"/pacedeck-demo.*)"

# The help is the script's whole header comment, up to its last sentence.
out=$(demo --help) || fail "demo.sh --help ended with status $?"
grep -q '^Environment: BUILD_DIR' <<<"$out" || fail "help without its environment part: $out"
[ "$(tail -n1 <<<"$out")" = 'example "--fault activities=500" or "--anchor 2024-03-31").' ] ||
  fail "help cut short: $out"

status=0
out=$(demo nonsense 2>&1) || status=$?
[ "$status" = 2 ] || fail "an unknown form ended with status $status: $out"
echo "PASS: sync, tether and a fault through the demo script"
