#!/bin/sh
# Fills FOLDER with the folder benchmark's files: N JPEG photos of 4000 × 3000 (default 1000)
# and M PDFs of three pages (default 50), each with different content.
#   scripts/make-bench-folder.sh FOLDER [N] [M]
set -eu
dir=$1
n=${2:-1000}
m=${3:-50}
mkdir -p "$dir"
seq 1 "$n" | xargs -P "$(nproc)" -I{} sh -c \
  'convert -size 4000x3000 "plasma:fractal" -seed {} -quality 85 "$0/photo-{}.jpg"' "$dir"
seq 1 "$m" | xargs -P "$(nproc)" -I{} sh -c \
  'convert -size 1275x1650 xc:white -pointsize 40 -annotate +100+200 "Report {} of the library benchmark" \
     -annotate +100+400 "Every page carries a few words of text." "$0/p{}.png" &&
   convert "$0/p{}.png" "$0/p{}.png" "$0/p{}.png" "$0/report-{}.pdf" && rm "$0/p{}.png"' "$dir"
