#!/usr/bin/env bash
# Runs the WebDriver test of the people pages over a library it makes here: three painted
# pictures of one "face" (a red square, which the stand-in detector finds) on blue and three on
# bright green (which the stand-in recogniser tells apart), the stand-in embedding and face models
# installed where downloaded ones would lie, and settings naming the folder with People on. All
# of it lives in the work folder, which is the home and the XDG folders of the program too.
# Usage: webdriver_people.sh <lumetra> <stand-in model folder> <work folder>
set -euo pipefail
lumetra=$1 models=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_PEOPLE_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home"
  lib="$work/home/Pictures"
  mkdir -p "$lib"
  # The red square fills the 32-pixel cell (2, 1), where the stand-in detector scores it 1.
  for n in 1 2 3; do
    for bg in blue lime; do
      convert -size 256x128 "xc:$bg" -fill red -draw "rectangle 64,32 95,63" \
        -quality 100 -sampling-factor 1x1 "$lib/$bg $n.jpg"
    done
  done
  node "$here/library_fixture.mjs" "$lib" "$models" people
  install_face_models "$models"
  export LUMETRA_PEOPLE_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

run_webdriver_script "$here/webdriver_people.mjs" "$lumetra" "$work"
