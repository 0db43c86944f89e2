#!/usr/bin/env bash
# Runs the WebDriver test of turned photos over a library it makes here: two JPEGs, a PNG, a WebP
# and a TIFF stored on their side (256 × 128) with an orientation of 6, as a phone held upright
# writes them (one JPEG has the tag in its second Exif block). The JPEGs are blue with a "face" (a red square on a 32-pixel cell, which the stand-in
# detector finds); the PNG, the WebP and the TIFF hold four quadrants of colours without red. The stand-in
# embedding and face models lie where downloaded ones would, and the settings name the folder
# with People on. All of it lives in the work folder, which is the home and the XDG folders of
# the program too.
# Usage: webdriver_orientation.sh <lumetra> <oriented_picture tool> <stand-in model folder>
#   <work folder>
set -euo pipefail
lumetra=$1 orient=$2 models=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_ORIENTATION_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home" "$work/stored"
  lib="$work/home/Pictures"
  mkdir -p "$lib"
  # Upright, the square lies at x 64 to 95, y 64 to 95 of the 128 × 256 picture.
  convert -size 256x128 xc:blue -fill red -draw "rectangle 64,32 95,63" \
    -quality 100 -sampling-factor 1x1 "$work/stored/face.jpg"
  "$orient" "$work/stored/face.jpg" 6 "$lib/portrait face.jpg"
  # The same with its tag in a second Exif block, after one without it, as the web view reads it.
  "$orient" "$work/stored/face.jpg" 6 "$lib/portrait face second exif.jpg" --second
  # Stored: blue, lime over cyan, black. Upright: cyan, blue over black, lime.
  convert -size 128x64 xc:blue xc:lime +append \( -size 128x64 xc:cyan xc:black +append \) \
    -append "$work/stored/quadrants.png"
  convert "$work/stored/quadrants.png" -define webp:lossless=true "$work/stored/quadrants.webp"
  for ext in png webp; do
    "$orient" "$work/stored/quadrants.$ext" 6 "$lib/portrait quadrants.$ext"
  done
  # A TIFF keeps its orientation in its own first directory: ImageMagick writes the tag there.
  convert "$work/stored/quadrants.png" -orient RightTop "$lib/portrait quadrants.tif"
  node "$here/library_fixture.mjs" "$lib" "$models" people
  install_face_models "$models"
  export LUMETRA_ORIENTATION_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

run_webdriver_script "$here/webdriver_orientation.mjs" "$lumetra" "$work"
