#!/usr/bin/env bash
# Runs the WebDriver test of the duplicates page over a small library it makes here: a photo
# with two byte-for-byte copies (one in a folder of its own), a photo of its own, the PDF, the
# stand-in model and the settings of library_fixture.mjs. All of it lives in the work folder,
# which is the home and the XDG folders of the program too, so the copies go to the Trash
# under the work folder's data folder.
# Usage: webdriver_duplicates.sh <lumetra> <stand-in model folder> <work folder>
set -euo pipefail
lumetra=$1 models=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_LIBRARY_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home"
  lib="$work/home/Pictures"
  mkdir -p "$lib/copies"
  convert -size 320x240 xc:'#c0392b' "$lib/harbor red.jpg"
  cp "$lib/harbor red.jpg" "$lib/harbor red copy.jpg"
  cp "$lib/harbor red.jpg" "$lib/copies/harbor red.jpg"
  convert -size 320x240 xc:'#8e44ad' "$lib/meadow.jpg"
  node "$here/library_fixture.mjs" "$lib" "$models"
  # The original is the oldest, so it is the copy the page proposes to keep.
  touch -d "30 days ago" "$lib/harbor red.jpg"
  export LUMETRA_LIBRARY_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

run_webdriver_script "$here/webdriver_duplicates.mjs" "$lumetra" "$work"
