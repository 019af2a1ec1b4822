#!/usr/bin/env bash
# Peak memory, time and requests of `pacedeck export --all` against the substitute service: a
# full sync of DAYS days of sample activities (default 1300, about 1,000 activities), an export
# of all of them, then a second run that should fetch nothing.
#   BIN_DIR=build/release/bin scripts/measure_export.sh [DAYS] [FORMAT]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${BIN_DIR:-build/release/bin}" && pwd)
days=${1:-1300}
format=${2:-fit}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/measure-export.XXXXXX")
server_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
"$bin/fake_connect_server" --port 0 --days "$days" --ca-file "$tmp/ca.pem" --user demo@example.com \
  --password demo-password --verbose >"$tmp/server.log" 2>&1 &
server_pid=$!
domain=
for _ in $(seq 1 200); do
  domain=$(sed -n 's/^domain //p' "$tmp/server.log")
  [ -n "$domain" ] && break
  sleep 0.05
done
[ -n "$domain" ] || { cat "$tmp/server.log" >&2; exit 1; }
export TETHER_DEFAULT_DOMAIN=$domain TETHER_CONSUMER_URL="https://$domain/oauth_consumer.json"
export SSL_CERT_FILE="$tmp/ca.pem" NO_PROXY='*' no_proxy='*' HOME="$tmp/home" LC_ALL=C.UTF-8
mkdir -p "$HOME/.pacedeck"
printf 'garmin:\n  username: demo@example.com\n  password: demo-password\nopenrouter:\n  apikey: x\nstoragepath: %s\n' \
  "$HOME/.pacedeck" >"$HOME/.pacedeck/config.yaml"
cd "$HOME"
"$bin/pacedeck" sync --all >"$tmp/sync.log" 2>&1
for run in first second; do
  before=$(grep -c 'download-service' "$tmp/server.log" || true)
  /usr/bin/time -f '%M KiB peak, %e s' "$bin/pacedeck" export --all --format "$format" \
    >"$tmp/export.log" 2>"$tmp/time.log" || true
  echo "$run run: $(tail -1 "$tmp/export.log")"
  echo "  $(tail -1 "$tmp/time.log"), $(($(grep -c 'download-service' "$tmp/server.log" || true) - before)) download requests"
done
