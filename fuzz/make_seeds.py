#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets, one folder per target, into OUTPUT_DIR.

Usage: /usr/bin/python3 fuzz/make_seeds.py OUTPUT_DIR

The texts are written here; the pictures are made here (BMP, PNG) and by the distribution's
ffmpeg (JPEG, GIF, TIFF, WebP); the tokenizer seed is the test tokenizer of tests/models; the
schema check's seeds are made from the tables src/library/db_schema.cpp gives a new library.
"""

import json
import os
import re
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, bits=24, top_down=False):
    """An uncompressed BMP with a colour ramp; 24 or 32 bits per pixel."""
    row = (width * bits // 8 + 3) & ~3
    pixels = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            px = bytes([(x * 40) & 255, (y * 60) & 255, (x * y * 9) & 255])
            line += px + (b"\xff" if bits == 32 else b"")
        pixels += line + b"\0" * (row - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0,
                       len(pixels), 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + bytes(pixels)


def png(width, height, alpha=False):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    channels = 4 if alpha else 3
    raw = b"".join(b"\0" + bytes((x * 31 + y * 17 + c * 50) & 255 for x in range(width)
                                 for c in range(channels)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def ffmpeg_pictures(source):
    """The same picture in the formats ffmpeg writes."""
    made = {}
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.png")
        with open(src, "wb") as f:
            f.write(source)
        for ext, extra in (("jpg", []), ("gif", []), ("tiff", []), ("webp", ["-c:v", "libwebp"]),
                           ("gray.jpg", ["-pix_fmt", "gray"])):
            out = os.path.join(tmp, "out." + ext)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", src] + extra + [out],
                           check=True)
            with open(out, "rb") as f:
                made[ext] = f.read()
    return made


def exif(orientation, big_endian=False, directory=8, count=1, kind=3):
    """An Exif block's TIFF structure whose IFD0 holds an Orientation entry."""
    e = ">" if big_endian else "<"
    return ((b"MM" if big_endian else b"II") + struct.pack(e + "HIH", 42, directory, count) +
            struct.pack(e + "HHIHH", 0x0112, kind, 1, orientation, 0) + struct.pack(e + "I", 0))


# Exif blocks as cameras write them and as a hostile file might: a directory past the end, a
# count far beyond the entries there, a next-directory pointer back to itself, a wrong type.
EXIF_BLOCKS = {
    "6": exif(6), "3-mm": exif(3, True), "8": exif(8), "5-mm": exif(5, True),
    "far-directory": exif(6, directory=0xFFFFFFF0), "huge-count": exif(6, count=65535),
    "looped": exif(6)[:-4] + struct.pack("<I", 8), "long": exif(6, kind=4),
}


def tiff(width, height, orientation):
    """An uncompressed little-endian RGB TIFF, one strip, with an Orientation entry."""
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, 8 + 2 + 11 * 12 + 4),
               (259, 3, 1, 1), (262, 3, 1, 2), (273, 4, 1, 8 + 2 + 11 * 12 + 4 + 6),
               (274, 3, 1, orientation), (277, 3, 1, 3), (278, 4, 1, height),
               (279, 4, 1, width * height * 3), (284, 3, 1, 1)]
    out = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, kind, count, value in entries:
        packed = struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    pixels = bytes((x * 60 + c * 90) & 255 for _ in range(height) for x in range(width) for c in range(3))
    return out + struct.pack("<IHHH", 0, 8, 8, 8) + pixels


def oriented_pictures(pictures):
    """The JPEG, PNG, TIFF and WebP seeds with Exif orientations spliced in."""
    made = {}
    for name, block in EXIF_BLOCKS.items():
        body = b"Exif\0\0" + block
        made["exif-" + name + ".jpg"] = (pictures["jpg"][:2] + b"\xff\xe1" +
                                        struct.pack(">H", len(body) + 2) + body + pictures["jpg"][2:])
    png_source = pictures["png"]
    eXIf = exif(6)
    made["exif-6.png"] = (png_source[:33] + struct.pack(">I", len(eXIf)) + b"eXIf" + eXIf +
                          struct.pack(">I", zlib.crc32(b"eXIf" + eXIf) & 0xFFFFFFFF) +
                          png_source[33:])
    webp = pictures["webp"]
    vp8x = b"VP8X" + struct.pack("<I", 10) + b"\x08\0\0\0" + (15).to_bytes(3, "little") + \
        (11).to_bytes(3, "little")
    chunks = vp8x + webp[12:] + b"EXIF" + struct.pack("<I", len(exif(6))) + exif(6)
    made["exif-6.webp"] = b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WEBP" + chunks
    made["exif-6.tiff"] = tiff(4, 3, 6)
    return made


def tokenizer_json():
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "tokenizer.json")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "tests", "models",
                                                          "make_tokenizer.py"), out], check=True)
        with open(out, encoding="utf-8") as f:
            return json.dumps(json.load(f), separators=(",", ":"), ensure_ascii=False)


SETTINGS = {
    "empty": "{}",
    "full": json.dumps({
        "modelRoot": "/data/lumetra", "modelVariant": "balanced", "imageDetail": "standard",
        "folders": [{"id": "5b8d0c8e-2f4a-4c39-9f0e-1d2a3b4c5d6e", "path": "/home/ana/Photos",
                     "addedAt": 1700000000, "modelVariant": "precise",
                     "volume": {"serial": 4294967295, "label": "Backup Drive",
                                "relative": "Photos"},
                     "people": False, "peopleVideos": "default"}],
        "watchFolders": True, "quickSearchShortcut": None, "keepInTray": True, "useGpu": False,
        "cpuLimit": "full", "pauseOnBattery": True, "notifyWhenDone": True,
        "readTextInImages": False, "peopleEnabled": True, "faceTier": "compact",
        "peopleVideos": True, "peopleVideoDetail": "balanced"}, indent=2),
    "array": '[null,"compact","standard",[],true,"Alt+Shift+Space",true,true,"balanced",true,'
             'true,true,false,"compact",false,"balanced"]',
}

MOUNTINFO = (
    "22 28 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "31 28 8:3 / /home rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "41 28 0:31 / /tmp rw shared:41 - tmpfs tmpfs rw\n"
    "50 28 8:17 / /media/ana/My\\040Photos rw,nosuid,nodev,relatime shared:50 - vfat /dev/sdb1 "
    "rw,uid=1000\n"
    "51 28 0:44 / /mnt/nas rw,relatime shared:51 - nfs4 server:/export rw\n"
    "52 28 8:33 /sub /run/media/ana/CARD rw shared:52 master:3 - exfat /dev/sdc1 rw\n")

PROBES = {
    "h264": "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
            "  Duration: 00:00:03.00, start: 0.000000, bitrate: 35 kb/s\n"
            "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
            "yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 32 kb/s, 10 fps, 10 tbr, "
            "10240 tbn (default)\n",
    "rotated": "  Duration: 01:02:03.50, start: 0.000000, bitrate: 17000 kb/s\r\n"
               "    Stream #0:0(und): Video: h264 (High), yuv420p(tv, bt709), 1920x1080, "
               "16900 kb/s, 29.97 fps (default)\r\n    Metadata:\r\n      rotate          : 90\r\n"
               "    Side data:\r\n      displaymatrix: rotation of -90.00 degrees\r\n"
               "    Stream #0:1(und): Audio: aac (LC), 44100 Hz, mono, fltp, 96 kb/s\r\n",
    "hdr": "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
           "  Stream #0:0[0x1](und): Video: hevc (Main 10), "
           "yuv420p10le(tv, bt2020nc/bt2020/arib-std-b67), 3840x2160, 45000 kb/s (default)\n"
           "      Side data:\n        displaymatrix: rotation of 180.00 degrees\n"
           "        DOVI configuration record: version: 1.0, profile: 8\n",
    "terse": "Stream #0.0: Video:mjpeg,yuvj422p,+320x+240,25 tbr\n",
}

SHOWINFO = ("[Parsed_showinfo_1 @ 0x55d0] n:   0 pts:      0 pts_time:0       duration:512\n"
            "[Parsed_showinfo_1 @ 0x55d0] n:   1 pts:  10240 pts_time:1.25    duration:512\n")


def backup_zip():
    """A small backup archive: stored entries in the writer's order, one of them zip64-free."""
    import io
    import zipfile
    manifest = ('{\n  "format": 1,\n  "appVersion": "0.3.1",\n  "schema": 13,\n'
                '  "createdAt": 0,\n  "files": 0,\n  "folders": [\n    {\n'
                '      "id": "A",\n      "path": "/photos",\n      "addedAt": 0\n    }\n  ]\n}')
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for name, data in (("manifest.json", manifest), ("lumetra.db", "SQLite format 3\0"),
                           ("thumbs/a.jpg", "jpeg"), ("thumbs/faces/1.jpg", "face")):
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
    return out.getvalue()


def library_tables():
    """This build's table texts as SQLite stores them: db_schema.cpp's statements run in the order
    migrate() runs them on a new library."""
    with open(os.path.join(HERE, "..", "src", "library", "db_schema.cpp"), encoding="utf-8") as f:
        source = f.read()
    raw = dict(re.findall(r'constexpr const char\* (k\w+) = R"sql\((.*?)\)sql";', source, re.S))
    db = sqlite3.connect(":memory:")
    db.executescript(raw["kCreateSchema"])
    for statement in re.findall(r'"(ALTER TABLE \w+ ADD COLUMN [^"]*)"', source):
        db.execute(statement)
    # The tallies table is written as pieces of a C string.
    start = source.index('"CREATE TABLE IF NOT EXISTS folder_tallies')
    pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', source[start:source.index("WITHOUT ROWID", start)])
    db.execute("".join(pieces).encode().decode("unicode_escape") + ") WITHOUT ROWID")
    db.executescript(raw["kCreateNameSchema"])
    tables = dict(db.execute("SELECT name, sql FROM sqlite_schema WHERE type = 'table' "
                             "AND name NOT LIKE 'sqlite%'"))
    if len(tables) < 16:
        sys.exit("make_seeds.py: db_schema.cpp no longer reads as expected")
    return tables


def schema_check_seeds(tables):
    """Inputs of schema_check_fuzz: each table of ours as it stands (the target passes over the
    virtual ones and theirs), and four with a constraint hidden between comments that hold quote
    marks. An input names the table, then gives, parted by NULs, what stands before each of its
    tokens (an empty piece keeps ours); the tokens are cut as the target cuts them."""
    seeds = {name: name for name in tables}
    edits = {"check": ("people", "name TEXT", " /*'*/ CHECK (id < 2) /*'*/"),
             "ignore": ("favorites", "added_at INTEGER NOT NULL", " /*'*/ ON CONFLICT IGNORE /*'*/"),
             "replace": ("favorites", "file_id INTEGER PRIMARY KEY",
                         " /*'*/ ON CONFLICT REPLACE /*'*/"),
             "collate": ("people", "name TEXT", " /*'*/ COLLATE NOCASE /*'*/")}
    for seed, (table, after, insert) in edits.items():
        tokens = re.findall(r"'[^']*'|\w+|\S", tables[table])
        words = after.split()
        gap = next(k + len(words) for k in range(len(tokens)) if tokens[k:k + len(words)] == words)
        seeds["hostile-" + seed] = "\0".join([table] + [""] * gap + [insert])
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_seeds.py OUTPUT_DIR")
    out = sys.argv[1]

    def put(target, name, data):
        os.makedirs(os.path.join(out, target), exist_ok=True)
        with open(os.path.join(out, target, name), "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)

    for name, text in SETTINGS.items():
        put("settings_fuzz", name, text)
    put("backup_fuzz", "backup", backup_zip())
    for name, text in schema_check_seeds(library_tables()).items():
        put("schema_check_fuzz", name, text)
    tokenizer = tokenizer_json().encode("utf-8")
    put("tokenizer_fuzz", "gemma", tokenizer + b"\0" + "The red dog, été 2024!".encode("utf-8"))
    put("mountinfo_fuzz", "desktop", MOUNTINFO)
    for name, text in PROBES.items():
        put("video_probe_fuzz", name, text)

    pictures = {"rgb.bmp": bmp(7, 5), "rgba-top-down.bmp": bmp(4, 3, 32, True),
                "rgb.png": png(6, 4), "rgba.png": png(3, 3, True)}
    made = ffmpeg_pictures(png(16, 12))
    for ext, data in made.items():
        pictures["ffmpeg." + ext] = data
    pictures.update(oriented_pictures(dict(made, png=png(16, 12))))
    for name, data in pictures.items():
        put("decode_fuzz", name, data)
    stream = bmp(8, 6) + bmp(5, 4)
    for reader, first in (("collected", b"\0"), ("streamed", b"\1")):
        put("video_frames_fuzz", reader, first + SHOWINFO.encode() + b"\0" + stream)


if __name__ == "__main__":
    main()
