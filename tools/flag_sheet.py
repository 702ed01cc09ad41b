#!/usr/bin/env python3
"""Draws the launcher's country-flag sheet, assets/img/flags.png.

The sheet is a grid of 26 x 26 cells of CELL_W x CELL_H pixels: the row is
the first letter of the two-letter country code (A top to Z bottom), the
column the second letter (A left to Z right). A cell without a flag stays
fully transparent, which is how the launcher tells that a code has no flag.
Every flag here is a plain geometric drawing (bands, crosses, discs, stars,
polygons) in flat colours, painted at pixel centres without smoothing, so
the file stays small and every pixel's colour can be checked by hand.

Only the standard library is used: the picture is written as an 8-bit
indexed PNG whose palette entry 0 is the transparent one.

    tools/flag_sheet.py [output]         (default: assets/img/flags.png)
    tools/flag_sheet.py --check [sheet]  exit 1 unless the sheet holds
                                         these drawings (palette and pixels)
"""

import math
import os
import struct
import sys
import zlib

CELL_W, CELL_H = 30, 20

W = (255, 255, 255)
K = (0, 0, 0)


def hbands(*colours, weights=None):
    return ("hbands", colours, weights or [1] * len(colours))


def vbands(*colours, weights=None):
    return ("vbands", colours, weights or [1] * len(colours))


def fill(c):
    return ("rect", 0, 0, 1, 1, c)


def rect(x0, y0, x1, y1, c):
    """A rectangle in fractions of the cell's width (x) and height (y)."""
    return ("rect", x0, y0, x1, y1, c)


def disc(cx, cy, r, c, lower_half=False):
    """A disc centred at fractions of the cell, radius a fraction of its height."""
    return ("disc", cx, cy, r, c, lower_half)


def poly(points, c):
    return ("poly", points, c)


def star(cx, cy, r, c):
    """A five-pointed star, one point up; radius a fraction of the cell height."""
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.382
        pts.append((cx + rr * math.cos(a) * CELL_H / CELL_W, cy + rr * math.sin(a)))
    return poly(pts, c)


def cross(x0, x1, y0, y1, c):
    """A cross of one vertical bar (x0..x1) and one horizontal bar (y0..y1)."""
    return ("cross", x0, x1, y0, y1, c)


def saltire(width, c):
    """Both diagonals, each band width a fraction of the cell height."""
    return ("saltire", width, c)


def stripes(n, a, b):
    return hbands(*[a if i % 2 == 0 else b for i in range(n)])


def hexagram(cx, cy, r, c):
    up = [(cx + r * math.cos(-math.pi / 2 + k * 2 * math.pi / 3) * CELL_H / CELL_W,
           cy + r * math.sin(-math.pi / 2 + k * 2 * math.pi / 3)) for k in range(3)]
    down = [(x, 2 * cy - y) for x, y in up]
    return [poly(up, c), poly(down, c)]


def nordic(field, cross_colour, across, down, inner=None, inner_across=None, inner_down=None):
    """A Nordic cross: across/down are the bar's start and end over the total units."""
    (a0, a1, at), (d0, d1, dt) = across, down
    shapes = [fill(field), cross(a0 / at, a1 / at, d0 / dt, d1 / dt, cross_colour)]
    if inner:
        (i0, i1), (j0, j1) = inner_across, inner_down
        shapes.append(cross(i0 / at, i1 / at, j0 / dt, j1 / dt, inner))
    return shapes


FLAGS = {
    # Vertical tricolours.
    "FR": [vbands((0, 85, 164), W, (239, 65, 53))],
    "IT": [vbands((0, 140, 69), W, (205, 33, 42))],
    "IE": [vbands((22, 155, 98), W, (255, 136, 62))],
    "BE": [vbands(K, (253, 218, 36), (239, 51, 64))],
    "RO": [vbands((0, 43, 127), (252, 209, 22), (206, 17, 38))],
    "TD": [vbands((0, 38, 100), (254, 203, 0), (198, 12, 48))],
    "ML": [vbands((20, 181, 58), (252, 209, 22), (206, 17, 38))],
    "GN": [vbands((206, 17, 38), (252, 209, 22), (0, 148, 96))],
    "CI": [vbands((247, 127, 0), W, (0, 158, 96))],
    "NG": [vbands((0, 135, 81), W, (0, 135, 81))],
    "PE": [vbands((217, 16, 35), W, (217, 16, 35))],
    "MX": [vbands((0, 104, 71), W, (206, 17, 38)), disc(0.5, 0.5, 0.16, (140, 90, 40))],
    "CA": [vbands((216, 6, 33), W, (216, 6, 33), weights=[1, 2, 1]), star(0.5, 0.52, 0.3, (216, 6, 33))],
    # Horizontal bands.
    "DE": [hbands(K, (221, 0, 0), (255, 206, 0))],
    "NL": [hbands((174, 28, 40), W, (33, 70, 139))],
    "RU": [hbands(W, (0, 57, 166), (213, 43, 30))],
    "AT": [hbands((200, 16, 46), W, (200, 16, 46))],
    "HU": [hbands((206, 41, 57), W, (71, 112, 80))],
    "BG": [hbands(W, (0, 150, 110), (214, 38, 18))],
    "LT": [hbands((253, 185, 19), (0, 106, 68), (193, 39, 45))],
    "EE": [hbands((0, 114, 206), K, W)],
    "LU": [hbands((237, 41, 57), W, (0, 161, 222))],
    "AM": [hbands((217, 0, 18), (0, 51, 160), (242, 168, 0))],
    "BO": [hbands((213, 43, 30), (249, 228, 0), (0, 121, 52))],
    "GA": [hbands((0, 158, 96), (252, 209, 22), (58, 117, 196))],
    "SL": [hbands((30, 181, 58), W, (0, 114, 198))],
    "YE": [hbands((206, 17, 38), W, K)],
    "EG": [hbands((206, 17, 38), W, K)],
    "LV": [hbands((158, 48, 57), W, (158, 48, 57), weights=[2, 1, 2])],
    "CO": [hbands((252, 209, 22), (0, 56, 147), (206, 17, 38), weights=[2, 1, 1])],
    "ES": [hbands((170, 21, 27), (241, 191, 0), (170, 21, 27), weights=[1, 2, 1])],
    "AR": [hbands((116, 172, 223), W, (116, 172, 223)), disc(0.5, 0.5, 0.12, (246, 180, 14))],
    "IN": [hbands((255, 153, 51), W, (19, 136, 8)), disc(0.5, 0.5, 0.12, (0, 0, 128))],
    "TH": [hbands((165, 25, 49), W, (45, 42, 74), W, (165, 25, 49), weights=[1, 1, 2, 1, 1])],
    "PL": [hbands(W, (220, 20, 60))],
    "UA": [hbands((0, 87, 183), (255, 215, 0))],
    "ID": [hbands((206, 17, 38), W)],
    "MC": [hbands((206, 17, 38), W)],
    "SY": [hbands((206, 17, 38), W, K), star(0.35, 0.5, 0.12, (0, 122, 61)), star(0.65, 0.5, 0.12, (0, 122, 61))],
    "GH": [hbands((206, 17, 38), (252, 209, 22), (0, 107, 63)), star(0.5, 0.52, 0.16, K)],
    "AE": [hbands((0, 115, 47), W, K), rect(0, 0, 0.25, 1, (255, 0, 0))],
    # Discs, stars and crescents.
    "JP": [fill(W), disc(0.5, 0.5, 0.3, (188, 0, 45))],
    "BD": [fill((0, 106, 78)), disc(0.45, 0.5, 0.3, (244, 42, 65))],
    "KR": [fill(W), disc(0.5, 0.5, 0.25, (205, 46, 58)), disc(0.5, 0.5, 0.25, (0, 71, 160), lower_half=True)],
    "VN": [fill((218, 37, 29)), star(0.5, 0.52, 0.32, (255, 255, 0))],
    "CN": [fill((238, 28, 37)), star(0.167, 0.27, 0.17, (255, 255, 0)), star(0.333, 0.1, 0.08, (255, 255, 0)),
           star(0.4, 0.2, 0.08, (255, 255, 0)), star(0.4, 0.35, 0.08, (255, 255, 0)),
           star(0.333, 0.45, 0.08, (255, 255, 0))],
    "TR": [fill((227, 10, 23)), disc(0.38, 0.5, 0.25, W), disc(0.43, 0.5, 0.2, (227, 10, 23)),
           star(0.6, 0.5, 0.11, W)],
    "PK": [fill(W), rect(0.25, 0, 1, 1, (1, 65, 28)), disc(0.62, 0.5, 0.3, W), disc(0.67, 0.44, 0.27, (1, 65, 28)),
           star(0.72, 0.4, 0.1, W)],
    "SG": [hbands((239, 51, 64), W), disc(0.2, 0.25, 0.17, W), disc(0.25, 0.25, 0.15, (239, 51, 64))],
    "BR": [fill((0, 156, 59)), poly([(0.08, 0.5), (0.5, 0.1), (0.92, 0.5), (0.5, 0.9)], (255, 223, 0)),
           disc(0.5, 0.5, 0.22, (0, 39, 118))],
    "PT": [vbands((0, 102, 0), (255, 0, 0), weights=[2, 3]), disc(0.4, 0.5, 0.2, (255, 204, 0))],
    "IL": [fill(W), rect(0, 0.1, 1, 0.25, (0, 56, 184)), rect(0, 0.75, 1, 0.9, (0, 56, 184))] +
          hexagram(0.5, 0.5, 0.2, (0, 56, 184)) + hexagram(0.5, 0.5, 0.12, W),
    # Nordic crosses (the bar's units across and down, as the flags are drawn).
    "SE": nordic((0, 106, 167), (254, 204, 2), (5, 7, 16), (4, 6, 10)),
    "DK": nordic((200, 16, 46), W, (12, 16, 37), (12, 16, 28)),
    "FI": nordic(W, (0, 47, 108), (5, 8, 18), (4, 7, 11)),
    "NO": nordic((186, 12, 47), W, (6, 10, 22), (6, 10, 16), (0, 32, 91), (7, 9), (7, 9)),
    "IS": nordic((2, 82, 156), W, (7, 11, 25), (7, 11, 18), (220, 30, 53), (8, 10), (8, 10)),
    # Crosses, cantons and triangles.
    "CH": [fill((218, 41, 28)), rect(0.43, 0.2, 0.57, 0.8, W), rect(0.3, 0.4, 0.7, 0.6, W)],
    "GE": [fill(W), cross(0.45, 0.55, 0.42, 0.58, (255, 0, 0))],
    "GB": [fill((1, 33, 105)), saltire(0.2, W), saltire(0.07, (200, 16, 46)), cross(0.4, 0.6, 0.34, 0.66, W),
           cross(0.44, 0.56, 0.4, 0.6, (200, 16, 46))],
    "US": [stripes(13, (178, 34, 52), W), rect(0, 0, 0.4, 7 / 13, (60, 59, 110))],
    "GR": [stripes(9, (13, 94, 175), W), rect(0, 0, 0.37, 5 / 9, (13, 94, 175)), rect(0.148, 0, 0.222, 5 / 9, W),
           rect(0, 2 / 9, 0.37, 3 / 9, W)],
    "CL": [hbands(W, (213, 43, 30)), rect(0, 0, 1 / 3, 0.5, (0, 57, 166)), star(1 / 6, 0.26, 0.15, W)],
    "CZ": [hbands(W, (215, 20, 26)), poly([(0, 0), (0.5, 0.5), (0, 1)], (17, 69, 126))],
    "PH": [hbands((0, 56, 168), (206, 17, 38)), poly([(0, 0), (0.43, 0.5), (0, 1)], W),
           star(0.14, 0.5, 0.12, (252, 209, 22))],
    "CU": [stripes(5, (0, 42, 143), W), poly([(0, 0), (0.43, 0.5), (0, 1)], (203, 21, 21)), star(0.14, 0.5, 0.13, W)],
}


def inside_poly(x, y, pts):
    hit = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def band(t, weights):
    """Which band a position 0..1 falls in, the bands sized by their weights."""
    at = t * sum(weights)
    edge = 0
    for i, w in enumerate(weights):
        edge += w
        if at < edge:
            return i
    return len(weights) - 1


def colour_at(shapes, px, py):
    u, v = (px + 0.5) / CELL_W, (py + 0.5) / CELL_H
    colour = None
    for s in shapes:
        kind = s[0]
        if kind == "hbands":
            colour = s[1][band(v, s[2])]
        elif kind == "vbands":
            colour = s[1][band(u, s[2])]
        elif kind == "rect":
            _, x0, y0, x1, y1, c = s
            if x0 <= u < x1 and y0 <= v < y1:
                colour = c
        elif kind == "disc":
            _, cx, cy, r, c, lower = s
            dx, dy = (u - cx) * CELL_W, (v - cy) * CELL_H
            if dx * dx + dy * dy < (r * CELL_H) ** 2 and (not lower or v > cy):
                colour = c
        elif kind == "poly":
            if inside_poly(u, v, s[1]):
                colour = s[2]
        elif kind == "cross":
            _, x0, x1, y0, y1, c = s
            if x0 <= u < x1 or y0 <= v < y1:
                colour = c
        elif kind == "saltire":
            _, width, c = s
            x, y = u * CELL_W, v * CELL_H
            norm = math.hypot(CELL_W, CELL_H)
            d1 = abs(x * CELL_H - y * CELL_W) / norm
            d2 = abs((CELL_W - x) * CELL_H - y * CELL_W) / norm
            if min(d1, d2) < width * CELL_H / 2:
                colour = c
    return colour


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def sheet():
    width, height = CELL_W * 26, CELL_H * 26
    palette = [(0, 0, 0)]  # entry 0: transparent
    index = {}
    pixels = bytearray(width * height)
    for code, shapes in sorted(FLAGS.items()):
        row, col = ord(code[0]) - ord("A"), ord(code[1]) - ord("A")
        for py in range(CELL_H):
            for px in range(CELL_W):
                c = colour_at(shapes, px, py)
                if c not in index:
                    index[c] = len(palette)
                    palette.append(c)
                pixels[(row * CELL_H + py) * width + col * CELL_W + px] = index[c]
    assert len(palette) <= 256
    raw = b"".join(b"\0" + bytes(pixels[y * width:(y + 1) * width]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", b"".join(bytes(c) for c in palette)) +
            chunk(b"tRNS", b"\0") +
            chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def png_content(data):
    """The chunks that make the picture, with the image data inflated: two
    encoders may deflate the same rows differently."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    at, chunks, idat = 8, [], b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.append((kind, body))
        at += 12 + length
    return chunks, zlib.decompress(idat)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "assets", "img", "flags.png")
    if len(sys.argv) > 1 and sys.argv[1] == "--check":
        path = sys.argv[2] if len(sys.argv) > 2 else default
        with open(path, "rb") as f:
            current = f.read()
        if png_content(current) != png_content(sheet()):
            print(f"{path} does not hold the drawings of tools/flag_sheet.py; run the tool to redraw it")
            return 1
        print(f"{path}: {len(FLAGS)} flags, current")
        return 0
    out = sys.argv[1] if len(sys.argv) > 1 else default
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    data = sheet()
    tmp = out + ".part"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)
    print(f"{out}: {len(FLAGS)} flags, {len(data)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
