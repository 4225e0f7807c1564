#!/usr/bin/env python3
"""Draws the 128 x 128 window icon: sand-coloured strokes, 12 pixels wide, on
the near-black background, two colours only (no antialiasing).

Run from anywhere: writes app_icon.png beside this script.
"""
import math
import os
import struct
import zlib

SIZE = 128
BACKGROUND = (0x0A, 0x0A, 0x0A, 0xFF)
STROKE = (0xE4, 0xCE, 0xB0, 0xFF)
CORNER = 14.0  # radius of the rounded joints, pixels


def in_central_bar(x, y):
    return 48 <= x <= 59


def in_hook(x, y):
    # a bar from the left edge at rows 27-38 turning down into columns 25-36
    if not ((27 <= y <= 38 and x <= 36) or (25 <= x <= 36 and y >= 27)):
        return False
    # round the outer corner off
    cx, cy = 36 - CORNER + 1, 27 + CORNER
    if x + 0.5 > cx and y + 0.5 < cy:
        return math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= CORNER
    return True


def in_branch(x, y, top):
    # a bar from the central bar to the right edge, rows top..top+11, joined
    # to the central bar with concave rounded corners above and below
    bottom = top + 11
    if top <= y <= bottom and x >= 60:
        return True
    r = CORNER / 2
    if 60 <= x < 60 + r:
        for cy in (top - r, bottom + 1 + r):
            near = top - r <= y < top if cy < top else bottom < y < bottom + 1 + r
            if near and math.hypot(x + 0.5 - (60 + r), y + 0.5 - cy) >= r:
                return True
    return False


def pixel(x, y):
    if in_central_bar(x, y) or in_hook(x, y) or in_branch(x, y, 49) or in_branch(x, y, 72):
        return STROKE
    return BACKGROUND


def png_bytes():
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "app_icon.png")
    with open(out, "wb") as f:
        f.write(png_bytes())
