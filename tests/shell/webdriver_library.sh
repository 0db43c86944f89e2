#!/usr/bin/env bash
# Runs the WebDriver test of the program over a small library it makes here: pictures (two of
# them last changed weeks ago, one cut short so that it cannot be read, one a TIFF), a PDF with a
# word in it and a short H.264 video, the stand-in model installed where a downloaded one would lie,
# settings naming the folder, and a default handler for the files' types that notes what it is
# asked to open. All of it lives in the work folder, which is the home and the XDG folders of the
# program too.
# Usage: webdriver_library.sh <lumetra> <stand-in model folder> <work folder>
set -euo pipefail
lumetra=$1 models=$2 work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=webdriver_common.sh
source "$here/webdriver_common.sh"
webdriver_home "$work"

if [[ -z "${LUMETRA_LIBRARY_INSIDE:-}" ]]; then
  rm -rf "$work" && mkdir -p "$work/home"
  lib="$work/home/Pictures"
  mkdir -p "$lib"
  convert -size 320x240 xc:'#c0392b' "$lib/harbor red.jpg"
  convert -size 240x320 xc:'#27ae60' "$lib/harbor green.jpg"
  convert -size 320x240 xc:white -fill black -pointsize 40 -annotate +20+130 'harbor' \
    "$lib/harbor sign.jpg"
  convert -size 320x240 xc:'#2980b9' "$lib/harbor blue.jpg"
  convert -size 320x240 xc:'#8e44ad' "$lib/meadow.jpg"
  convert -size 1200x800 gradient:'#16a085-#f39c12' "$lib/harbor chart.tif"
  # A JPEG cut off after its first bytes, which no decoder can read.
  head -c 200 "$lib/meadow.jpg" >"$lib/broken.jpg"
  ffmpeg -v error -y -f lavfi -i testsrc=duration=2:size=160x120:rate=10 -c:v libx264 \
    -pix_fmt yuv420p "$lib/harbor tour.mp4"
  node "$here/library_fixture.mjs" "$lib" "$models"
  touch -d "30 days ago" "$lib/harbor blue.jpg" "$lib/meadow.jpg"
  # The default handler of the library's file types: it notes what it was given to open.
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  types="image/jpeg;image/tiff;video/mp4;application/pdf"
  printf '#!/bin/sh\necho "$1" >>"%s/opened.txt"\n' "$work" >"$work/note-opened"
  chmod +x "$work/note-opened"
  printf '[Desktop Entry]\nType=Application\nName=Note opened\nExec=%s %%u\nMimeType=%s;\n' \
    "$work/note-opened" "$types" >"$XDG_DATA_HOME/applications/note-opened.desktop"
  { echo "[Default Applications]"
    for t in ${types//;/ }; do echo "$t=note-opened.desktop"; done; } >"$XDG_CONFIG_HOME/mimeapps.list"
  export LUMETRA_LIBRARY_INSIDE=1
  exec "$here/../support/display_run.sh" --window-manager "$0" "$@"
fi

run_webdriver_script "$here/webdriver_library.mjs" "$lumetra" "$work"
