#!/usr/bin/env python3
"""Draws the launcher's application icon as an 8-bit RGBA PNG of SIZE x SIZE.

The splash's art on a rounded square: the dusk sky, the moon glow, the three
hills, and the O of OSTRAND in the same drawn stroke. The picture is laid out
in a 256-unit square and drawn at the pixel size asked for, so each icon size
is sharp rather than scaled. The build makes the 48, 128 and 256 pixel icons.

    python3 tools/make_icon.py 128 ostrand-launcher.png
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_splash import HILLS, hill, letter_strokes, mix, png, segment_distance, sky  # noqa: E402

UNITS = 256
CORNER = 44  # corner radius of the square, in units
LETTER_BOX = (74, 40, 182, 176)  # left, top, right, bottom of the O
STROKE = 8.5  # half the letter's stroke width, in units


def rounded_square_distance(u, v):
    """Signed distance (units) from the square's edge; negative inside."""
    qx = abs(u - UNITS / 2) - (UNITS / 2 - CORNER)
    qy = abs(v - UNITS / 2) - (UNITS / 2 - CORNER)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - CORNER


def letter_segments():
    left, top, right, bottom = LETTER_BOX
    segments = []
    for line in letter_strokes()['O']:
        pts = [(left + px * (right - left), top + py * (bottom - top)) for px, py in line]
        segments.extend(zip(pts, pts[1:]))
    return segments


def render(size):
    scale = size / UNITS
    segments = letter_segments()
    pixels = bytearray()
    for y in range(size):
        pixels.append(0)  # PNG filter type: none
        v = (y + 0.5) / scale
        for x in range(size):
            u = (x + 0.5) / scale
            c = sky(v * 200 / UNITS)
            d = math.hypot(u - 206, v - 46)
            c = mix(c, (200, 205, 220), 0.5 * math.exp(-(d / 14) ** 2) + 0.15 * math.exp(-(d / 50) ** 2))
            for base, amp, phase, freq, colour in HILLS:
                # the splash's hills, raised and stretched to the square
                edge = hill(u * 1.9, base - 22, amp * 1.4, phase, freq) * 1.05
                if v >= edge:
                    c = mix(c, colour, min(1.0, (v - edge) * scale + 0.5))
            if LETTER_BOX[0] - 20 <= u <= LETTER_BOX[2] + 20 and LETTER_BOX[1] - 20 <= v <= LETTER_BOX[3] + 20:
                d = min(segment_distance(u, v, a, b) for a, b in segments)
                if d > STROKE:
                    c = mix(c, (120, 160, 200), 0.4 * math.exp(-((d - STROKE) / 7) ** 2))
                c = mix(c, (236, 240, 246), (STROKE - d) * scale + 0.5)
            # anti-aliased edge: coverage of the pixel by the rounded square
            alpha = max(0.0, min(1.0, 0.5 - rounded_square_distance(u, v) * scale))
            pixels.extend(int(round(k)) for k in c)
            pixels.append(int(round(255 * alpha)))
    return bytes(pixels)


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or not 16 <= int(sys.argv[1]) <= 1024:
        sys.exit("usage: make_icon.py SIZE OUTPUT.png  (SIZE from 16 to 1024)")
    size = int(sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(png(render(size), size, size))


if __name__ == "__main__":
    main()
