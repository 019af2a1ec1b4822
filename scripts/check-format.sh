#!/usr/bin/env bash
# Fails when C++ lines changed since a base commit are not as clang-format (.clang-format) would
# write them. Only changed lines are judged, so older code is not reformatted by the way.
# The base: $FORMAT_BASE when set; else where this branch left main (when HEAD is not on
# main); else the previous commit. A checkout without history or git checks nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git checkout, nothing to compare" >&2
  exit 0
fi
base=${FORMAT_BASE:-}
if [ -z "$base" ] && git rev-parse -q --verify main >/dev/null; then
  fork=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -n "$fork" ] && [ "$fork" != "$(git rev-parse HEAD)" ]; then base=$fork; fi
fi
if [ -z "$base" ] && git rev-parse -q --verify 'HEAD~1' >/dev/null; then base='HEAD~1'; fi
if [ -z "$base" ]; then
  echo "check-format: no earlier commit to compare with" >&2
  exit 0
fi

formatter=$(command -v git-clang-format-14 || command -v git-clang-format || true)
if [ -z "$formatter" ]; then
  echo "check-format: git-clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
out=$("$formatter" --binary "$(command -v clang-format-14 || command -v clang-format)" \
  --diff --extensions cpp,h,hpp,cc "$base" -- 2>&1 || true)
case $out in
  "" | *"no modified files to format"* | *"did not modify any files"*) exit 0 ;;
esac
printf '%s\n' "$out"
echo "check-format: the lines above differ from clang-format's layout (base $base);" \
  "'$(basename "$formatter") $base' rewrites them" >&2
exit 1
