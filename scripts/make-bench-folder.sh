#!/bin/sh
# Fills FOLDER with the folder benchmark's files, every file with different content, and M PDFs of
# three pages (default 50):
#   (default)      N JPEG photos of 4000 × 3000 without Exif (default 1000): text is read in them
#   --camera       N such photos with an Exif block naming the camera's make and model, as a
#                  camera writes it: text reading skips them
#   --screenshots  N PNG screenshots of 1920 × 1080 (default 200) with a window of interface text
#   scripts/make-bench-folder.sh [--camera | --screenshots] FOLDER [N] [M]
set -eu
kind=photos
case ${1:-} in
  --camera) kind=camera; shift ;;
  --screenshots) kind=screenshots; shift ;;
  --*) echo "usage: $0 [--camera | --screenshots] FOLDER [N] [M]" >&2; exit 2 ;;
esac
if [ $# -lt 1 ]; then
  echo "usage: $0 [--camera | --screenshots] FOLDER [N] [M]" >&2
  exit 2
fi
dir=$1
if [ "$kind" = screenshots ]; then n=${2:-200}; else n=${2:-1000}; fi
m=${3:-50}
mkdir -p "$dir"

if [ "$kind" = screenshots ]; then
  # A settings window over a desktop: a title bar, a side list and rows of text whose numbers
  # and names change with the file's number.
  seq 1 "$n" | xargs -P "$(nproc)" -I{} sh -c '
    k=$1
    convert -size 1920x1080 "xc:#3b4252" \
      -fill "#f4f4f6" -draw "rectangle 160,90 1760,990" \
      -fill "#dcdce2" -draw "rectangle 160,90 1760,130" \
      -fill "#ebebef" -draw "rectangle 160,130 460,990" \
      -fill "#202020" -font DejaVu-Sans -pointsize 16 \
      -annotate +180+117 "Settings - Lumetra $k" \
      -annotate +184+180 "General" -annotate +184+220 "Library" -annotate +184+260 "Search" \
      -annotate +184+300 "Privacy" -annotate +184+340 "Updates" -annotate +184+380 "About" \
      -pointsize 20 \
      -annotate +500+190 "Start Lumetra when you log in" \
      -annotate +500+250 "Keep Lumetra in the menu bar when the window is closed" \
      -annotate +500+310 "Library folders: Pictures, Documents, Downloads/Scans $k" \
      -annotate +500+370 "Find text in screenshots and scanned pages" \
      -annotate +500+430 "Invoice 2024-$((k % 97))7 paid on $((k % 28 + 1)) March" \
      -annotate +500+490 "Indexing 1,$((k % 900 + 100)) of 3,920 files" \
      -annotate +500+550 "Estimated time left: $((k % 50 + 2)) minutes" \
      -annotate +500+610 "Pause indexing on battery power" \
      -annotate +500+670 "Search shortcut: Ctrl+Shift+Space" \
      -annotate +500+730 "Storage used by thumbnails: $((k % 700 + 12)) MB" \
      -annotate +500+790 "Last backup: $((k % 12 + 1)) days ago to /media/backup-$k" \
      -annotate +500+850 "Version 0.3.$k - Check for updates" \
      "$0/screenshot-$k.png"' "$dir" {}
else
  base=$(mktemp --suffix=.ppm)
  trap 'rm -f "$base"' EXIT
  convert -size 4000x3000 -seed 7 plasma:fractal "$base"
  # Each photo is the base picture shifted and tinted by its number.
  seq 1 "$n" | xargs -P "$(nproc)" -I{} sh -c \
    'convert "$1" -roll "+$(($2 * 37))+$(($2 * 23))" -modulate "100,100,$(($2 % 200))" \
       -quality 85 "$0/photo-$2.jpg"' "$dir" "$base" {}
fi

if [ "$kind" = camera ]; then
  # An Exif block right after the start-of-image marker, as cameras write it: the make, the
  # model, the orientation (upright) and the time taken, in a little-endian TIFF directory.
  /usr/bin/python3 - "$dir" "$n" <<'PY'
import struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
def exif(k):
    make, model = b"Bench Optics\0", b"Bench Camera %d\0" % (k % 5 + 1)
    taken = b"2024:%02d:%02d 10:%02d:00\0" % (k % 12 + 1, k % 28 + 1, k % 60)
    entries = [(271, 2, make), (272, 2, model), (274, 3, 1), (306, 2, taken)]
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    ifd, data = struct.pack("<H", len(entries)), b""
    for tag, typ, value in entries:
        if typ == 3:
            ifd += struct.pack("<HHIHH", tag, typ, 1, value, 0)
        else:
            ifd += struct.pack("<HHII", tag, typ, len(value), data_at + len(data))
            data += value
    tiff = b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + data
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
for k in range(1, count + 1):
    path = f"{folder}/photo-{k}.jpg"
    with open(path, "rb") as f:
        jpeg = f.read()
    assert jpeg[:2] == b"\xff\xd8"
    with open(path, "wb") as f:
        f.write(jpeg[:2] + exif(k) + jpeg[2:])
PY
fi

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
