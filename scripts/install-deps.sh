#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips what is present.
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config git ca-certificates libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libcpp-httplib-dev libre2-dev libsqlite3-dev nlohmann-json3-dev libyaml-cpp-dev libcli11-dev libncurses-dev
  libfmt-dev libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev tmux clang
  libclang-rt-14-dev clang-format shellcheck)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
