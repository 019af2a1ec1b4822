#!/usr/bin/env bash
# How long `pacedeck tui` takes to end after "q" while a sync waits on a slow service: the time
# from the key press to the end of the program's process (not of any wrapper), over several
# runs, under tmux against the substitute service.
#
#   scripts/quit-latency.sh [RUNS]      default 5 runs; BIN_DIR (default build/release/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=$(cd "${BIN_DIR:-build/release/bin}" && pwd)
for p in fake_connect_server pacedeck; do
  [ -x "$bin/$p" ] || { echo "quit-latency: $bin/$p is missing (build first)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pacedeck-quit.XXXXXX")
sock="quit-latency-$$"
server_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

"$bin/fake_connect_server" --port 0 --ca-file "$tmp/ca.pem" --fault activities=slow:60000 \
  >"$tmp/server.log" 2>&1 &
server_pid=$!
domain=
for _ in $(seq 1 200); do
  domain=$(sed -n 's/^domain //p' "$tmp/server.log")
  [ -n "$domain" ] && break
  sleep 0.05
done
[ -n "$domain" ] || { echo "quit-latency: the service did not start" >&2; exit 1; }

home="$tmp/home"
mkdir -p "$home/.pacedeck"
cat >"$home/.pacedeck/config.yaml" <<EOF
garmin:
  username: demo@example.com
  password: demo-password
openrouter:
  apikey: demo-not-a-key
storagepath: $home/.pacedeck
EOF

now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for() {  # text, in at most 10 s
  for _ in $(seq 1 400); do
    tmux -L "$sock" capture-pane -p -t t 2>/dev/null | grep -qF "$1" && return 0
    sleep 0.025
  done
  echo "quit-latency: \"$1\" never appeared" >&2
  exit 1
}

figures=()
for run in $(seq 1 "$runs"); do
  rm -f "$tmp/pid" "$home/.pacedeck/sync.lock"
  tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
    "cd '$home' && echo \$\$ >'$tmp/pid' && exec env HOME='$home' LC_ALL=C.UTF-8 NO_PROXY='*' \
TETHER_DEFAULT_DOMAIN='$domain' TETHER_CONSUMER_URL='https://$domain/oauth_consumer.json' \
SSL_CERT_FILE='$tmp/ca.pem' '$bin/pacedeck' tui"
  wait_for "s sync"
  pid=$(cat "$tmp/pid")
  tmux -L "$sock" send-keys -t t s
  wait_for "Syncing with Garmin"
  sleep 1  # the list request is on its way and the service holds it
  start=$(now_ms)
  tmux -L "$sock" send-keys -t t q
  # Ended means gone or a zombie: reaping is tmux's business, not the program's.
  while [ -r "/proc/$pid/stat" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ]; do
    sleep 0.002
  done
  end=$(now_ms)
  figures+=($((end - start)))
  if [ -e "$home/.pacedeck/sync.lock" ]; then echo "run $run: sync.lock left behind" >&2; fi
  tmux -L "$sock" kill-server 2>/dev/null || true
done
sorted=$(printf '%s\n' "${figures[@]}" | sort -n | tr '\n' ' ')
median=$(printf '%s\n' "${figures[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "quit during a slow sync, ms from \"q\" to the end of the process: $sorted(median $median)"
