#!/bin/sh
# Fills FOLDER with N PNG files (default 16) that are small on disk but each decode to
# SIDE × SIDE RGB pixels (default 10000, 300 MB): one colour per file, compressed row by row.
# For measuring the folder scan's peak memory, e.g. with index_folder_bench under /usr/bin/time -v.
#   scripts/make-bomb-folder.sh FOLDER [N] [SIDE]
set -eu
mkdir -p "$1"
/usr/bin/python3 - "$1" "${2:-16}" "${3:-10000}" <<'PY'
import struct, sys, zlib
folder, count, side = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

for k in range(count):
    row = b"\0" + bytes((k * 15 % 256, 120, 200)) * side
    packer = zlib.compressobj(1)
    packed = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    with open(f"{folder}/bomb-{k}.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", packed))
        f.write(chunk(b"IEND", b""))
PY
