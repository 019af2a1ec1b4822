#!/usr/bin/env bash
# The demo as a user runs it, without a user: scripts/demo.sh under tmux with the programs of
# this build, "s" to sync, wait for "Synced 50 activities", "enter" and "a" for an analysis,
# "q" to quit; the script must end with status 0 and leave nothing behind. Exit status 77 (skipped) only while `pacedeck tui` is
# not built yet.
set -euo pipefail
src=${PACEDECK_SOURCE_DIR:?PACEDECK_SOURCE_DIR is not set}
bin=${PACEDECK_BUILD_DIR:?PACEDECK_BUILD_DIR is not set}/bin
for p in pacedeck fake_connect_server; do
  [ -x "$bin/$p" ] || { echo "FAIL: $bin/$p is not built"; exit 1; }
done
command -v tmux >/dev/null || { echo "FAIL: tmux is not installed (scripts/install-deps.sh)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/demo_tui_test.XXXXXX")
sock="demo-tui-test-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Without a configuration the real interface stops before it touches the terminal; the
# placeholder of a build without the interface says so instead.
mkdir -p "$work/probe"
probe=$(
  cd "$work/probe" || exit
  HOME="$work/probe" timeout 20 "$bin/pacedeck" tui </dev/null 2>&1 || true
)
if grep -q "not available in this build" <<<"$probe"; then
  echo "SKIP: pacedeck tui is not built yet (the placeholder answered: $probe)"
  exit 77
fi

pane() { tmux -L "$sock" capture-pane -p -t demo 2>/dev/null || true; }
# Waits until the pane shows `text`, at most `secs` seconds; grep options (-F for a fixed
# string, -E for a pattern) come first.
wait_for() {
  local how=$1 text=$2 secs=$3 i
  for ((i = 0; i < secs * 10; i++)); do
    if pane | grep -q "$how" -- "$text"; then return 0; fi
    [ -e "$work/status" ] && break
    sleep 0.1
  done
  echo "FAIL: \"$text\" did not appear within ${secs}s; the screen shows:"
  pane
  [ -e "$work/status" ] && echo "(the demo already ended with status $(cat "$work/status"))"
  return 1
}

cmd=$(printf 'cd %q && env DEMO_BIN_DIR=%q TMPDIR=%q scripts/demo.sh; echo $? >%q' \
  "$src" "$bin" "$work" "$work/status")
tmux -L "$sock" -f /dev/null new-session -d -s demo -x 100 -y 30 "$cmd"

wait_for -F "Activities" 60
tmux -L "$sock" send-keys -t demo s
wait_for -F "Synced 50 activities" 60
# The status comes first, then the list is reloaded from the store: "date - name" items.
wait_for -E '[0-9]{4}-[0-9]{2}-[0-9]{2} - ' 20
# The AI analysis works offline: the demo's settings point at the substitute's AI host.
tmux -L "$sock" send-keys -t demo Enter
wait_for -F "Activity Details" 20
tmux -L "$sock" send-keys -t demo a
wait_for -F "stored (" 30
# The analysis is under the figures and charts: a page down.
tmux -L "$sock" send-keys -t demo f
wait_for -F "AI Analysis" 30
tmux -L "$sock" send-keys -t demo q

for ((i = 0; i < 200; i++)); do
  [ -s "$work/status" ] && break
  sleep 0.1
done
if [ ! -s "$work/status" ]; then
  echo "FAIL: the demo did not end within 20s after \"q\"; the screen shows:"
  pane
  exit 1
fi
status=$(cat "$work/status")
if [ "$status" != 0 ]; then
  echo "FAIL: the demo ended with status $status"
  exit 1
fi
# The demo's own temporary directory (under $work through TMPDIR) is gone.
if compgen -G "$work/pacedeck-demo.*" >/dev/null; then
  echo "FAIL: the demo left its temporary directory behind: $(ls -d "$work"/pacedeck-demo.*)"
  exit 1
fi
echo "PASS: synced 50 activities and analysed one in the interface, quit with status 0"
