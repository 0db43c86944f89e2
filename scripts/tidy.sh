#!/usr/bin/env bash
# Runs the repository's .clang-tidy over the code of src/ (tests aside) and fails on any finding.
#
#   bash scripts/tidy.sh BUILD_DIR          the layers changed in the last 12 hours of commits
#   bash scripts/tidy.sh BUILD_DIR all      every layer
#   bash scripts/tidy.sh BUILD_DIR REV      the layers changed since the commit REV
#
# BUILD_DIR must hold a compile_commands.json of a configured and built tree (generated headers
# included). "The last 12 hours" is counted back from HEAD's own commit time along the first
# parents, so a fresh clone checks the same layers wherever and whenever it runs: the work one
# session landed. A change to the checks, this script or the build files checks every layer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build="${1:?usage: tidy.sh BUILD_DIR [all | REV]}"
scope="${2:-recent}"
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 1; }

all_layers() { sed -n 's/^\([a-z_]*\):.*/\1/p' src/layers.txt; }

changed_layers() {
  local base="$1" files
  files="$(git diff --name-only "$base" HEAD)"
  if grep -qE '^(\.clang-tidy|scripts/tidy\.sh|CMakeLists\.txt|cmake/)' <<<"$files"; then
    all_layers
    return
  fi
  sed -n 's|^src/\([a-z_]*\)/.*|\1|p' <<<"$files" | sort -u
}

case "$scope" in
  all) layers="$(all_layers)" ;;
  recent)
    since=$(($(git log -1 --format=%ct HEAD) - 12 * 3600))
    oldest="$(git rev-list --first-parent --since="$since" HEAD | tail -n 1)"
    if base="$(git rev-parse -q --verify "$oldest^" 2>/dev/null)"; then
      layers="$(changed_layers "$base")"
    else
      layers="$(all_layers)"
    fi
    ;;
  *) layers="$(changed_layers "$scope")" ;;
esac

files=()
for layer in $layers; do
  [ -d "src/$layer" ] || continue
  while IFS= read -r f; do files+=("$f"); done < <(git ls-files "src/$layer/*.cpp" | grep -v '_test\.cpp$')
done
if [ "${#files[@]}" -eq 0 ]; then
  echo "tidy: no layer changed"
  exit 0
fi
echo "tidy: ${#files[@]} files of" $layers

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>/dev/null ||
  true
if grep -q 'error:' "$log"; then
  grep -A3 'error:' "$log" >&2
  echo "tidy: $(grep -c 'error:' "$log") findings" >&2
  exit 1
fi
echo "tidy: clean"
