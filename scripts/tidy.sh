#!/usr/bin/env bash
# Runs the repository's .clang-tidy over the code of src/ (tests aside) and fails on any finding.
#
#   bash scripts/tidy.sh          the sources the last 4 hours of commits changed
#   bash scripts/tidy.sh all      every source
#   bash scripts/tidy.sh REV      the sources changed since the commit REV
#
# A source is checked when it changed, and for each changed header of src/ one source that
# includes it, directly or through other headers (clang-tidy reports a header's findings from any
# source that reads it); every source is checked when .clang-tidy changed. "The last 4
# hours" is counted back from HEAD's own commit time along the first parents, so a fresh clone
# checks the same sources wherever and whenever it runs: the work of the one working session, of
# at most three hours, that CI is about to land.
#
# The compile commands come from build/tidy, the asan preset configured with one compiler run
# per source (the builds compile sources in batches, which clang-tidy cannot read); configuring
# it writes the generated headers the sources include, and nothing is built.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scope="${1:-recent}"
build=build/tidy

case "$scope" in
  all) base="" ;;
  recent)
    since=$(($(git log -1 --format=%ct HEAD) - 4 * 3600))
    oldest="$(git rev-list --first-parent --since="$since" HEAD | tail -n 1)"
    base="$(git rev-parse -q --verify "$oldest^" 2>/dev/null || true)"
    ;;
  *) base="$(git rev-parse --verify "$scope^{commit}")" ;;
esac

sources="$(git ls-files 'src/*.cpp' | grep -v '_test\.cpp$')"
if [ -n "$base" ]; then
  changed="$(git diff --name-only "$base" HEAD)"
  if ! grep -qx '\.clang-tidy' <<<"$changed"; then
    sources="$(python3 scripts/tidy_sources.py "$changed" $sources)"
  fi
fi
if [ -z "$sources" ]; then
  echo "tidy: no source changed"
  exit 0
fi
echo "tidy: $(wc -l <<<"$sources") sources"

cmake --preset asan -B "$build" -DLUMETRA_UNITY_BUILD=OFF >/dev/null

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
  <<<"$sources" >"$log" 2>/dev/null || true
if grep -q 'error:' "$log"; then
  grep -A3 'error:' "$log" >&2
  echo "tidy: $(grep -c 'error:' "$log") findings" >&2
  exit 1
fi
echo "tidy: clean"
