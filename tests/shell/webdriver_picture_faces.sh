#!/usr/bin/env bash
# Runs the WebDriver test of indexing a library with People on and of searching by one of its
# photos that shows several faces, over a library it makes here: painted pictures of one "face"
# each (a red square, which the stand-in detector finds) on blue and on bright green, and a group
# photo of three such faces of one size on black, so that none of them is the dominant one. The
# stand-in embedding and face models lie where downloaded ones would, and the settings name the
# folder with People on. All of it lives in the work folder, which is the home and the XDG folders
# of the program too.
# Usage: webdriver_picture_faces.sh <lumetra> <stand-in model folder> <work folder>
set -euo pipefail
lumetra=$1 models=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_PICTURE_FACES_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home"
  lib="$work/home/Pictures"
  mkdir -p "$lib"
  # Each red square fills a 32-pixel cell, where the stand-in detector scores it 1.
  for n in $(seq 1 30); do
    for bg in blue lime; do
      convert -size 256x128 "xc:$bg" -fill red -draw "rectangle 64,32 95,63" \
        -quality 100 -sampling-factor 1x1 "$lib/$bg $n.jpg"
    done
  done
  convert -size 256x192 xc:black -fill red -draw "rectangle 32,32 63,63" \
    -draw "rectangle 128,32 159,63" -draw "rectangle 64,128 95,159" \
    -quality 100 -sampling-factor 1x1 "$lib/group.jpg"
  node "$here/library_fixture.mjs" "$lib" "$models" people
  install_face_models "$models"
  export LUMETRA_PICTURE_FACES_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

run_webdriver_script "$here/webdriver_picture_faces.mjs" "$lumetra" "$work"
