#!/usr/bin/env bash
# The demo: builds the programs (Release), starts the substitute Connect service on a free
# loopback port with a year of sample activities, and runs a program against it in a throw-away
# home directory. Nothing real is contacted and no real credential is used.
#
#   scripts/demo.sh                     pacedeck tui: "s" syncs ("S" the whole year), "enter" opens,
#                                       "a" analyses, "q" quits
#   scripts/demo.sh sync [--all]        pacedeck sync, without the interface (--all: the whole year)
#   scripts/demo.sh analyze [options]   pacedeck sync quietly, then pacedeck analyze (latest)
#   scripts/demo.sh tether [options]    the tether tool, e.g. scripts/demo.sh tether -stats steps -days 60
#
# Environment: BUILD_DIR (default build/release); DEMO_BIN_DIR to use programs already built
# there instead of building; DEMO_SERVER_ARGS for extra options of the substitute service (for
# example "--fault activities=500" or "--anchor 2024-03-31").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=tui
case "${1:-}" in
  "" | tui) mode=tui; shift $(($# > 0 ? 1 : 0)) ;;
  sync) mode=sync; shift ;;
  analyze) mode=analyze; shift ;;
  tether) mode=tether; shift ;;
  -h | --help | help)
    # The comment block at the top, whole: every line up to the first that is not a comment.
    awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"
    exit 0 ;;
  *)
    echo "demo.sh: unknown form \"$1\" (use tui, sync, analyze or tether; see --help)" >&2
    exit 2 ;;
esac

if [ -n "${DEMO_BIN_DIR:-}" ]; then
  bin=$(cd "$DEMO_BIN_DIR" && pwd)
else
  scripts/install-deps.sh
  build=${BUILD_DIR:-build/release}
  # Warnings stay warnings here: scripts/test.sh is where they fail the build, and g++ 12 at -O3
  # reports a few false ones (-Wrestrict) that must not stop a demo.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPACEDECK_TESTS=OFF \
    -DPACEDECK_WERROR=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  bin=$root/$build/bin
fi
program=pacedeck
[ "$mode" = tether ] && program=tether
for p in fake_connect_server "$program"; do
  if [ ! -x "$bin/$p" ]; then
    echo "demo.sh: $bin/$p is missing" >&2
    exit 1
  fi
done

demo_user=demo@example.com
demo_password=demo-password

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pacedeck-demo.XXXXXX")
server_pid=
program_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill -TERM "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    if [ -t 0 ]; then stty sane 2>/dev/null || true; fi
  fi
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

: >"$tmp/server.log"  # made here: the background job opens it only once it runs
# shellcheck disable=SC2086 # DEMO_SERVER_ARGS is a list of words on purpose
"$bin/fake_connect_server" --port 0 --ca-file "$tmp/ca.pem" --user "$demo_user" \
  --password "$demo_password" ${DEMO_SERVER_ARGS:-} >"$tmp/server.log" 2>&1 &
server_pid=$!

# The server prints its address once it serves; wait for it (bounded).
domain=
for _ in $(seq 1 200); do
  domain=$(sed -n 's/^domain //p' "$tmp/server.log")
  [ -n "$domain" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$domain" ]; then
  echo "demo.sh: the substitute service did not start:" >&2
  cat "$tmp/server.log" >&2
  exit 1
fi

ai_base=$(sed -n 's/^ai //p' "$tmp/server.log")
export TETHER_DEFAULT_DOMAIN=$domain
export TETHER_CONSUMER_URL="https://$domain/oauth_consumer.json"
export SSL_CERT_FILE="$tmp/ca.pem"
unset TETHER_SSO_HOST_LABEL TETHER_API_HOST_LABEL TETHER_CONSUMER_KEY TETHER_CONSUMER_SECRET
unset GARMIN_EMAIL GARMIN_PASSWORD GARMIN_DOMAIN
# The loopback service must not be reached through a proxy.
export NO_PROXY='*' no_proxy='*'
export HOME="$tmp/home"
mkdir -p "$HOME/.pacedeck"
export LC_ALL=${LC_ALL:-C.UTF-8}

# The program runs as a child the script waits for, so a signal to the script is handled at
# once (bash defers traps while a foreground command runs) and the trap can end the program too.
# The explicit <&0 keeps the terminal as its input, which a background command would lose.
status=0
run() {
  "$@" <&0 &
  program_pid=$!
  wait "$program_pid" || status=$?
  program_pid=
}

case "$mode" in
  tui | sync | analyze)
    (umask 077 && cat >"$HOME/.pacedeck/config.yaml") <<EOF
# Demo settings: the substitute service accepts exactly these.
garmin:
  username: $demo_user
  password: $demo_password
openrouter:
  apikey: demo-not-a-key
  baseurl: $ai_base
storagepath: $HOME/.pacedeck
EOF
    echo "Substitute Connect service at https://$domain with" \
      "$(sed -n 's/^activities \([0-9]*\) up to /\1 sample activities up to /p' "$tmp/server.log")"
    # Run from the home directory: a config.yaml in the working directory would win.
    cd "$HOME"
    if [ "$mode" = analyze ]; then
      # Each demo starts with an empty store: fill it first.
      "$bin/pacedeck" sync >"$tmp/sync.log" 2>&1 || { cat "$tmp/sync.log" >&2; exit 1; }
    fi
    run "$bin/pacedeck" "$mode" "$@"
    ;;
  tether)
    work="$tmp/tether"
    mkdir -p "$work"
    (umask 077 && printf 'GARMIN_EMAIL=%s\nGARMIN_PASSWORD=%s\n' "$demo_user" "$demo_password" \
      >"$work/.env")
    cd "$work"
    run "$bin/tether" "$@"
    ;;
esac
exit "$status"
