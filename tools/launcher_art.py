#!/usr/bin/env python3
"""Draws the launcher's pictures in assets/img: the placeholder box art, the
controller picture, the brand mark, the four disc-verdict marks and the
memory card.

Every picture is a few flat-coloured shapes (rounded boxes, discs, rings,
strokes, polygons) painted with 4 x 4 samples per pixel, so edges are
smooth and the result is the same on every machine: the shapes' colours
are exact inside them, only edge pixels blend. The files are 32-bit TGA
with the first row at the top and straight (not premultiplied) alpha, as
the launcher's texture loader reads them; transparent pixels are (0,0,0,0).

Only the standard library is used.

    tools/launcher_art.py [folder]          (default: assets/img)
    tools/launcher_art.py --check [folder]  exit 1 unless every picture in
                                            the folder holds these drawings
"""

import math
import os
import struct
import sys

SS = 4  # samples per pixel along each axis

INK = (0xF2, 0xF4, 0xF8)
SHADE = (0x1B, 0x22, 0x30)
OK_GREEN = (0x3C, 0xB3, 0x71)
WARN_AMBER = (0xF0, 0xAD, 0x3A)
BAD_RED = (0xE0, 0x4F, 0x4F)
NONE_GREY = (0x8A, 0x93, 0xA3)
TIDE = (0x2E, 0x8B, 0xC9)
DEEP = (0x14, 0x2C, 0x4C)


# Shapes: each is (kind, params, colour) and `inside(shape, x, y)` says
# whether a sample point lies in it. Later shapes paint over earlier ones.

def rbox(x0, y0, x1, y1, r, c):
    return ("rbox", (x0, y0, x1, y1, r), c)


def disc(cx, cy, r, c):
    return ("disc", (cx, cy, r), c)


def ring(cx, cy, r0, r1, c):
    return ("ring", (cx, cy, r0, r1), c)


def stroke(points, width, c):
    """A polyline of round-capped segments, `width` wide."""
    return ("stroke", (points, width / 2.0), c)


def poly(points, c):
    return ("poly", points, c)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    n = dx * dx + dy * dy
    t = 0.0 if n == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / n))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(qx * qx + qy * qy)


def inside(shape, x, y):
    kind, p, _ = shape
    if kind == "rbox":
        x0, y0, x1, y1, r = p
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "disc":
        cx, cy, r = p
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "ring":
        cx, cy, r0, r1 = p
        d = (x - cx) ** 2 + (y - cy) ** 2
        return r0 * r0 <= d <= r1 * r1
    if kind == "stroke":
        pts, half = p
        return any(seg_dist(x, y, *pts[i], *pts[i + 1]) <= half for i in range(len(pts) - 1))
    if kind == "poly":
        odd = False
        n = len(p)
        for i in range(n):
            (ax, ay), (bx, by) = p[i], p[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                odd = not odd
        return odd
    raise ValueError(kind)


def bounds(shape):
    kind, p, _ = shape
    if kind == "rbox":
        return p[0], p[1], p[2], p[3]
    if kind == "disc":
        return p[0] - p[2], p[1] - p[2], p[0] + p[2], p[1] + p[2]
    if kind == "ring":
        return p[0] - p[3], p[1] - p[3], p[0] + p[3], p[1] + p[3]
    if kind == "stroke":
        pts, half = p
        xs, ys = [q[0] for q in pts], [q[1] for q in pts]
        return min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half
    xs, ys = [q[0] for q in p], [q[1] for q in p]
    return min(xs), min(ys), max(xs), max(ys)


def paint(w, h, shapes):
    """RGBA bytes, rows top to bottom: each pixel the average of its samples."""
    boxes = [bounds(s) for s in shapes]
    out = bytearray(w * h * 4)
    n = SS * SS
    for py in range(h):
        for px in range(w):
            live = [i for i, b in enumerate(boxes) if b[0] <= px + 1 and b[2] >= px and b[1] <= py + 1 and b[3] >= py]
            if not live:
                continue
            r = g = b = a = 0
            for sy in range(SS):
                y = py + (sy + 0.5) / SS
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    for i in reversed(live):
                        if inside(shapes[i], x, y):
                            c = shapes[i][2]
                            r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
                            break
            if a:
                o = (py * w + px) * 4
                out[o:o + 4] = bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return out


def tga(w, h, rgba):
    """Uncompressed 32-bit true-colour TGA, origin top left, 8 alpha bits."""
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28)
    body = bytearray(len(rgba))
    body[0::4], body[1::4], body[2::4], body[3::4] = rgba[2::4], rgba[1::4], rgba[0::4], rgba[3::4]
    return head + bytes(body)


def boxart():
    """A jewel case: the tray's dark face, a disc with its hole, the tide."""
    w, h = 240, 240
    s = [rbox(8, 8, 232, 232, 14, DEEP), rbox(8, 8, 26, 232, 6, SHADE)]
    s += [disc(129, 104, 70, (0x3A, 0x4A, 0x66)), ring(129, 104, 22, 70, (0xC8, 0xD2, 0xE0)),
          ring(129, 104, 30, 44, (0xDD, 0xE5, 0xEF)), disc(129, 104, 9, DEEP)]
    wave = [(38 + i * 4, 196 + 10 * math.sin(i * 0.35)) for i in range(46)]
    s += [stroke(wave, 7, TIDE), stroke([(x, y + 16) for x, y in wave], 5, (0x4F, 0xA8, 0xE0))]
    return w, h, s


def pad():
    """A two-grip controller seen from above: D-pad left, four face buttons
    right, two sticks and the two small centre buttons, on a transparent
    background (the loader takes a 32-bit TGA's own alpha)."""
    w, h = 264, 172
    body = (0xC9, 0xCE, 0xD6)
    dark = (0x5A, 0x62, 0x70)
    s = [disc(62, 110, 54, body), disc(202, 110, 54, body), rbox(40, 24, 224, 112, 38, body),
         rbox(48, 12, 104, 34, 10, dark), rbox(160, 12, 216, 34, 10, dark), rbox(40, 24, 224, 112, 38, body)]
    # D-pad: a plus of rounded arms.
    s += [rbox(50, 52, 66, 96, 3, SHADE), rbox(36, 66, 80, 82, 3, SHADE)]
    # Face buttons: top, right, bottom, left.
    for (x, y), c in zip([(202, 50), (226, 74), (202, 98), (178, 74)],
                         [(0x3F, 0xB9, 0x8B), (0xE0, 0x55, 0x5F), (0x5B, 0x8D, 0xE6), (0xD9, 0x7C, 0xC8)]):
        s += [disc(x, y, 13, SHADE), ring(x, y, 6, 8.5, c)]
    # Select and start, the sticks.
    s += [rbox(108, 66, 128, 74, 4, dark), rbox(136, 66, 156, 74, 4, dark)]
    s += [disc(100, 118, 20, dark), disc(100, 118, 13, SHADE), disc(164, 118, 20, dark), disc(164, 118, 13, SHADE)]
    return w, h, s


def brand():
    """The runtime's mark: a rounded tile with a wave over a still line."""
    w, h = 64, 48
    wave = [(10 + i * 2, 20 - 7 * math.sin(i * 0.28)) for i in range(23)]
    return w, h, [rbox(0, 0, 64, 48, 10, DEEP), stroke(wave, 6, TIDE), stroke([(12, 34), (52, 34)], 5, INK)]


def verdict(kind):
    w = h = 48
    if kind == "ok":
        return w, h, [disc(24, 24, 23, OK_GREEN), stroke([(13, 25), (21, 33), (36, 16)], 6, INK)]
    if kind == "warn":
        return w, h, [poly([(24, 2), (47, 44), (1, 44)], WARN_AMBER), stroke([(24, 16), (24, 30)], 5.5, SHADE),
                      disc(24, 37.5, 3.2, SHADE)]
    if kind == "bad":
        return w, h, [disc(24, 24, 23, BAD_RED), stroke([(15, 15), (33, 33)], 6, INK),
                      stroke([(33, 15), (15, 33)], 6, INK)]
    return w, h, [ring(24, 24, 17, 23, NONE_GREY), stroke([(15, 24), (33, 24)], 6, NONE_GREY)]


def memcard():
    """A memory card: a grey body with its clipped corner, label and pins."""
    w, h = 96, 120
    body = (0x9A, 0xA3, 0xB1)
    s = [poly([(6, 4), (72, 4), (90, 22), (90, 116), (6, 116)], body),
         rbox(16, 30, 80, 78, 6, (0xF2, 0xF4, 0xF8)), rbox(22, 38, 74, 48, 3, TIDE), rbox(22, 56, 58, 64, 3, DEEP)]
    s += [rbox(14 + i * 10, 96, 20 + i * 10, 112, 1.5, (0x4A, 0x52, 0x60)) for i in range(7)]
    return w, h, s


PICTURES = {
    "boxart.tga": boxart,
    "pad.tga": pad,
    "brand_psx.tga": brand,
    "verdict_ok.tga": lambda: verdict("ok"),
    "verdict_warn.tga": lambda: verdict("warn"),
    "verdict_bad.tga": lambda: verdict("bad"),
    "verdict_none.tga": lambda: verdict("none"),
    "memcard.tga": memcard,
}


def draw(name):
    w, h, shapes = PICTURES[name]()
    return tga(w, h, paint(w, h, shapes))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    folder = args[0] if args else os.path.join(here, "..", "assets", "img")
    stale = []
    for name in sorted(PICTURES):
        data = draw(name)
        path = os.path.join(folder, name)
        if check:
            try:
                with open(path, "rb") as f:
                    current = f.read()
            except OSError:
                current = None
            if current != data:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("launcher_art: not what tools/launcher_art.py draws (run it): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
