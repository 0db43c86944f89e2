#!/usr/bin/env bash
# Runs the WebDriver test of backing the library up and restoring it from the settings page, over
# a small library it makes here: two pictures, the PDF, the stand-in model and the settings of
# library_fixture.mjs. The file dialogs are answered by the test build's stand-in from an answer
# file the test writes. All of it lives in the work folder, which is the home and the XDG folders
# of the program too.
# Usage: webdriver_backup.sh <lumetra> <stand-in model folder> <work folder>
set -euo pipefail
lumetra=$1 models=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_LIBRARY_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home" "$work/backups"
  lib="$work/home/Pictures"
  mkdir -p "$lib"
  convert -size 320x240 xc:'#c0392b' "$lib/harbor red.jpg"
  convert -size 320x240 xc:'#8e44ad' "$lib/meadow.jpg"
  node "$here/library_fixture.mjs" "$lib" "$models"
  export LUMETRA_LIBRARY_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

# The driver hands its environment to the program it starts.
export LUMETRA_TEST_DIALOG_ANSWER="$work/dialog-answer.json"
run_webdriver_script "$here/webdriver_backup.mjs" "$lumetra" "$work"
