#!/usr/bin/env python3
"""Draws the launcher's 480 x 300 splash picture and writes it as an RGBA PNG.

Only zlib and struct: the picture is computed pixel by pixel so that it can
be rebuilt anywhere.  Run it from anywhere; it writes splash.png beside
itself.  The bottom band (rows 225 to 299) stays dark, because the status
lines and the progress bar are drawn over it.
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 480, 300
CORNER = 14

# 5 x 7 capitals, one string of five bits per row.
GLYPHS = {
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    " ": ["00000"] * 7,
}


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def text_mask(text, scale, x0, y0):
    """The set of pixels covered by the text at (x0, y0)."""
    cells = set()
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            cells.add((x0 + (i * 6 + col) * scale + dx, y0 + row * scale + dy))
    return cells


def text_width(text, scale):
    return (len(text) * 6 - 1) * scale


def hills(x):
    """Height of the skyline of hills and a keep at column x."""
    h = 168 + 14 * math.sin(x / 37.0) + 9 * math.sin(x / 13.0 + 1.7)
    if 330 <= x < 370:                      # the keep
        h = 128 if (x - 330) % 10 < 6 or x < 336 or x >= 364 else 134
    if 318 <= x < 330 or 370 <= x < 382:    # its walls
        h = min(h, 150 if (x % 8) < 5 else 155)
    return h


def star(x, y):
    n = (x * 73856093) ^ (y * 19349663)
    return (n & 1023) == 7 and y < 150


def pixel(x, y, title, subtitle):
    top, mid, low = (18, 14, 52), (74, 38, 96), (150, 70, 60)
    if y < 120:
        c = mix(top, mid, y / 120.0)
    else:
        c = mix(mid, low, min(1.0, (y - 120) / 80.0))
    # The moon: a disc with a bite taken out of it.
    if (x - 84) ** 2 + (y - 124) ** 2 < 22 ** 2 and (x - 94) ** 2 + (y - 118) ** 2 >= 20 ** 2:
        c = (236, 226, 190)
    elif star(x, y):
        c = (220, 220, 255)
    if y >= hills(x):
        c = mix((28, 16, 30), (8, 6, 12), min(1.0, (y - 160) / 60.0))
    if (x, y) in title:
        c = mix((255, 206, 96), (214, 96, 40), (y - 24) / 42.0)
    elif (x - 4, y - 4) in title:
        c = mix(c, (0, 0, 0), 0.6)
    if (x, y) in subtitle:
        c = (190, 180, 210)
    # The status band: darkened so white text stays readable.
    if y >= 222:
        c = mix(c, (6, 4, 10), min(1.0, (y - 222) / 8.0 + 0.7))
    return c


def alpha(x, y):
    """Rounded corners, anti-aliased over one pixel."""
    cx = min(max(x + 0.5, CORNER), WIDTH - CORNER)
    cy = min(max(y + 0.5, CORNER), HEIGHT - CORNER)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return int(round(255 * min(1.0, max(0.0, CORNER - d + 0.5))))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    word = "BRENNOCK"
    title = text_mask(word, 7, (WIDTH - text_width(word, 7)) // 2, 24)
    sub = "LAUNCHER"
    subtitle = text_mask(sub, 2, (WIDTH - text_width(sub, 2)) // 2, 82)
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter: none
        for x in range(WIDTH):
            rows.extend(pixel(x, y, title, subtitle))
            rows.append(alpha(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += png_chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += png_chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += png_chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "splash.png")
    with open(out, "wb") as f:
        f.write(png)
    print(f"{out}: {len(png)} bytes")


if __name__ == "__main__":
    main()
