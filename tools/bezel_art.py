#!/usr/bin/env python3
"""Draws the bezel package's artwork, artwork.png of psx.enhancement.bezel.

A 1280 x 720 (16:9) frame for a 4:3 picture: the picture covers the centre
960 x 720, so only the two side panels of 160 columns show. Each panel is a
night-blue field with three tide waves (bands whose crests follow a sine),
a thin brass rule along the picture's edge and a small brass lamp near the
top. Everything is painted in flat colours at pixel centres without
smoothing, so the file stays small and every pixel can be checked by hand:
the panel field is FIELD wherever no wave, rule or lamp covers it (for
example the whole column 8 above row 200).

Only the standard library is used.

    tools/bezel_art.py [output]
        (default: assets/mods/bundled/psx.enhancement.bezel/1.0.0/artwork.png)
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 1280, 720
PANEL = 160  # side panel width; the picture covers the columns between

FIELD = (14, 27, 52)
WAVES = [(22, 58, 96), (31, 92, 128), (58, 132, 150)]
BRASS = (184, 146, 72)
CENTRE = (0, 0, 0)


def colour_at(x, y):
    if PANEL <= x < WIDTH - PANEL:
        return CENTRE
    # Panel coordinate: distance from the outer edge, mirrored on the right.
    px = x if x < PANEL else WIDTH - 1 - x
    if px >= PANEL - 6 and px < PANEL - 3:
        return BRASS
    lamp_cy, lamp_cx = 80, PANEL // 2
    if (px - lamp_cx) ** 2 + (y - lamp_cy) ** 2 <= 14 ** 2:
        return BRASS
    # Waves: crests at 300, 420 and 540, swinging 18 rows over a period of
    # 80 columns; each band is 40 rows deep below its crest.
    c = FIELD
    for i, base in enumerate((300, 420, 540)):
        crest = base + 18.0 * math.sin((px + 0.5) * 2.0 * math.pi / 80.0 + i)
        if y + 0.5 >= crest:
            c = WAVES[i]
    return c


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)
        for x in range(WIDTH):
            raw.extend(colour_at(x, y))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "assets", "mods", "bundled", "psx.enhancement.bezel", "1.0.0", "artwork.png")
    with open(out, "wb") as f:
        f.write(png())


if __name__ == "__main__":
    main()
