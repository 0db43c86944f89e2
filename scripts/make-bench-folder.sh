#!/bin/sh
# Fills FOLDER with the folder benchmark's files: N JPEG photos of 4000 × 3000 (default 1000)
# and M PDFs of three pages (default 50), every file with different content.
#   scripts/make-bench-folder.sh FOLDER [N] [M]
set -eu
dir=$1
n=${2:-1000}
m=${3:-50}
mkdir -p "$dir"
base=$(mktemp --suffix=.ppm)
trap 'rm -f "$base"' EXIT
convert -size 4000x3000 -seed 7 plasma:fractal "$base"
# Each photo is the base picture shifted and tinted by its number.
seq 1 "$n" | xargs -P "$(nproc)" -I{} sh -c \
  'convert "$1" -roll "+$(($2 * 37))+$(($2 * 23))" -modulate "100,100,$(($2 % 200))" \
     -quality 85 "$0/photo-$2.jpg"' "$dir" "$base" {}
# Text PDFs written directly (ImageMagick's policy forbids writing PDF).
/usr/bin/python3 - "$dir" "$m" <<'PY'
import sys
folder, count = sys.argv[1], int(sys.argv[2])
for k in range(1, count + 1):
    pages = []
    for p in range(3):
        text = f"Report {k} page {p + 1}: every page of the benchmark carries a line of text."
        pages.append(f"BT /F1 14 Tf 72 720 Td ({text}) Tj ET".encode())
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            ("<< /Type /Pages /Kids [" + " ".join(f"{4 + 2 * i} 0 R" for i in range(3)) +
             "] /Count 3 >>").encode(),
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, content in enumerate(pages):
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {5 + 2 * i} 0 R "
                    "/Resources << /Font << /F1 3 0 R >> >> >>".encode())
        objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    with open(f"{folder}/report-{k}.pdf", "wb") as f:
        f.write(out)
PY
