#!/usr/bin/python3
"""Packs PNG files, unchanged, into one .ico.

ImageMagick 6 turns entries under 256 px into BMP; keeping every entry PNG keeps the
alpha exact and the file small.
Usage: make_ico.py OUT.ico IMAGE.png...
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def build(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = [], []
    for data in images:
        w, h = png_size(data)
        if not (1 <= w <= 256 and 1 <= h <= 256):
            raise ValueError(f"{w}x{h} does not fit an icon entry")
        # The directory's byte fields hold 0 for 256.
        entries.append(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset))
        blobs.append(data)
        offset += len(data)
    return head + b"".join(entries) + b"".join(blobs)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    images = []
    for path in argv[2:]:
        with open(path, "rb") as f:
            images.append(f.read())
    with open(argv[1], "wb") as f:
        f.write(build(images))


if __name__ == "__main__":
    main(sys.argv)
