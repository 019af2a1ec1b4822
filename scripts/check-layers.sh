#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not use, and when a .cpp file is
# in no list of its folder's CMakeLists.txt (the build picks nothing up by pattern, so such a
# file would silently not be built). Run by ctest as the test `layers`.
#
# A file's layer is given by the longest matching path prefix in `layer_of` below. A layer may
# include its own headers and those of the layers in `may_use`. Test files (*_test.cpp,
# *_fixture.h, test_fakes.h) may also include the test helpers under testing/.
set -euo pipefail
cd "$(dirname "$0")/.."

# path prefix -> layer; the same split as the libraries in the CMakeLists.txt files.
layer_of=(
  "tether/errors/ tether_core"
  "tether/types/ tether_core"
  "tether/utils/ tether_core"
  "tether/client/cancel tether_http"
  "tether/client/context. tether_http"
  "tether/client/http tether_http"
  "tether/client/multipart tether_http"
  "tether/client/retry_after tether_http"
  "tether/utils/oauth1 tether_auth"
  "tether/oauth/ tether_auth"
  "tether/sso/ tether_auth"
  "tether/credentials/ tether_auth"
  "tether/client/ tether_client"
  "tether/data/ tether_wellness"
  "tether/stats/ tether_wellness"
  "tether/stats.h tether_wellness"
  "tether/tether.h tether_wellness"
  "internal/tui/ tui_runtime"
  "internal/activity/ pacedeck_domain"
  "internal/config/ pacedeck_domain"
  "internal/fsys/ pacedeck_domain"
  "internal/storage/ pacedeck_domain"
  "internal/trends/ pacedeck_domain"
  "internal/garmin/ pacedeck_garmin"
  "internal/analysis/ pacedeck_analysis"
  "internal/tui/app pacedeck_app"
  "internal/tui/screens/ pacedeck_app"
  "cmd/completion/ completion"
  "cmd/tether/ tether_cli"
  "cmd/pacedeck/ pacedeck_cli"
  "testing/ testing"
  "tools/ tools"
  "buildinfo/ buildinfo"
)

declare -A may_use=(
  [tether_core]=""
  [tether_http]="tether_core"
  [tether_auth]="tether_core tether_http"
  [tether_client]="tether_core tether_http tether_auth"
  [tether_wellness]="tether_core tether_http tether_auth tether_client"
  [tui_runtime]="tether_core"
  [pacedeck_domain]="tether_core"
  [pacedeck_garmin]="tether_core tether_http tether_auth tether_client tether_wellness
    pacedeck_domain"
  [pacedeck_analysis]="tether_core tether_http tether_auth tether_client tether_wellness
    pacedeck_domain pacedeck_garmin"
  [pacedeck_app]="tether_core tether_http tether_auth tether_client tether_wellness
    pacedeck_domain pacedeck_garmin pacedeck_analysis tui_runtime"
  [buildinfo]=""
  [completion]="tether_core"
  [tether_cli]="tether_core tether_http tether_auth tether_client tether_wellness buildinfo
    completion"
  [pacedeck_cli]="tether_core tether_http tether_auth tether_client tether_wellness
    pacedeck_domain pacedeck_garmin pacedeck_analysis tui_runtime pacedeck_app buildinfo
    completion"
  [testing]="tether_core tether_http tether_auth"
  [tools]="tether_core tether_http tether_auth tether_client tether_wellness testing buildinfo"
)

layer() {
  local path=$1 best="" best_len=0 entry prefix
  for entry in "${layer_of[@]}"; do
    prefix=${entry% *}
    if [[ $path == "$prefix"* ]] && ((${#prefix} > best_len)); then
      best=${entry#* }
      best_len=${#prefix}
    fi
  done
  echo "$best"
}

is_test_file() {
  [[ $1 == *_test.cpp || $1 == *_fixture.h || $1 == */test_fakes.h ]]
}

failures=0
while IFS= read -r file; do
  from=$(layer "$file")
  if [ -z "$from" ]; then
    echo "$file: in no layer; add its folder to scripts/check-layers.sh" >&2
    failures=$((failures + 1))
    continue
  fi
  allowed=" $from $(tr '\n' ' ' <<<"${may_use[$from]}") "
  if is_test_file "$file"; then allowed+=" testing "; fi
  while IFS= read -r inc; do
    [ -z "$inc" ] && continue
    to=$(layer "$inc")
    [ -z "$to" ] && continue
    if [[ $allowed != *" $to "* ]]; then
      echo "$file ($from) includes $inc ($to) against the layer direction" >&2
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find tether internal cmd testing tools buildinfo -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# Every .cpp must be named in the nearest CMakeLists.txt above it.
while IFS= read -r file; do
  dir=$(dirname "$file")
  while [ ! -f "$dir/CMakeLists.txt" ]; do dir=$(dirname "$dir"); done
  rel=${file#"$dir"/}
  stem=${rel%.cpp}
  if ! grep -qw -e "$stem" -e "${stem%_fuzz}" "$dir/CMakeLists.txt"; then
    echo "$file: listed in no target of $dir/CMakeLists.txt" >&2
    failures=$((failures + 1))
  fi
done < <(find tether internal cmd testing tools buildinfo bench fuzz -type f -name '*.cpp' | sort)

if [ "$failures" -ne 0 ]; then
  echo "$failures layer problem(s)" >&2
  exit 1
fi
