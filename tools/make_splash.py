#!/usr/bin/env python3
"""Draws the launcher's splash image: 480 x 300 pixels, 8-bit RGBA PNG.

A dusk sky over layered hills with the name OSTRAND in drawn strokes; the
lower 70 pixels fade to near black so that white status text stays readable.
Uses only the Python standard library (zlib for the PNG).

    python3 tools/make_splash.py resources/splash.png
"""
import math
import struct
import sys
import zlib

W, H = 480, 300
DARK_BAND = 70  # the lower rows that carry the launcher's white text


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    t = max(0.0, min(1.0, t))
    return tuple(lerp(x, y, t) for x, y in zip(c1, c2))


def sky(y):
    top, middle, horizon = (14, 22, 48), (34, 58, 86), (92, 96, 118)
    if y < 150:
        return mix(top, middle, y / 150)
    return mix(middle, horizon, (y - 150) / 60)


def hill(x, base, amp, phase, freq):
    return base - amp * (0.6 * math.sin(x * freq + phase) + 0.4 * math.sin(x * freq * 2.3 + phase * 1.7))


HILLS = [  # (base height, amplitude, phase, frequency, colour) back to front
    (196, 14, 0.4, 0.011, (40, 52, 76)),
    (212, 12, 2.1, 0.017, (26, 36, 56)),
    (228, 9, 4.0, 0.023, (14, 20, 34)),
]


def letter_strokes():
    """The letters of OSTRAND as polylines in a 0..1 x 0..1 box (y downwards)."""
    def arc(cx, cy, rx, ry, a0, a1, n=24):
        return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
                 cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]

    return {
        'O': [arc(0.5, 0.5, 0.42, 0.5, 0, 360, 48)],
        'S': [arc(0.5, 0.25, 0.36, 0.25, -20, -270, 20) + arc(0.5, 0.75, 0.38, 0.25, -90, 160, 20)],
        'T': [[(0.05, 0.0), (0.95, 0.0)], [(0.5, 0.0), (0.5, 1.0)]],
        'R': [[(0.1, 1.0), (0.1, 0.0), (0.55, 0.0)] + arc(0.55, 0.25, 0.32, 0.25, -90, 90, 16) + [(0.1, 0.5)],
              [(0.45, 0.5), (0.9, 1.0)]],
        'A': [[(0.05, 1.0), (0.5, 0.0), (0.95, 1.0)], [(0.25, 0.62), (0.75, 0.62)]],
        'N': [[(0.1, 1.0), (0.1, 0.0), (0.9, 1.0), (0.9, 0.0)]],
        'D': [[(0.1, 0.0), (0.1, 1.0), (0.45, 1.0)] + arc(0.45, 0.5, 0.45, 0.5, 90, -90, 24) + [(0.1, 0.0)]],
    }


def title_segments(text, left, top, height, width, gap):
    strokes = letter_strokes()
    segments = []
    x = left
    for ch in text:
        for line in strokes[ch]:
            pts = [(x + px * width, top + py * height) for px, py in line]
            segments.extend(zip(pts, pts[1:]))
        x += width + gap
    return segments


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    ex, ey = ax + t * dx - px, ay + t * dy - py
    return math.sqrt(ex * ex + ey * ey)


def render():
    letter_h, letter_w, gap, stroke = 46, 34, 14, 2.6
    text = "OSTRAND"
    total = len(text) * letter_w + (len(text) - 1) * gap
    left, top = (W - total) / 2, 62
    segments = title_segments(text, left, top, letter_h, letter_w, gap)
    box = (left - 14, top - 14, left + total + 14, top + letter_h + 14)

    pixels = bytearray()
    for y in range(H):
        pixels.append(0)  # PNG filter type: none
        for x in range(W):
            c = sky(y)
            # a soft moon glow up and to the right
            d = math.hypot(x - 380, y - 40)
            c = mix(c, (200, 205, 220), 0.5 * math.exp(-(d / 18) ** 2) + 0.12 * math.exp(-(d / 70) ** 2))
            for base, amp, phase, freq, colour in HILLS:
                edge = hill(x, base, amp, phase, freq)
                if y >= edge:
                    c = mix(c, colour, min(1.0, (y - edge) + 0.5))
            # title: anti-aliased strokes with a faint glow
            if box[0] <= x <= box[2] and box[1] <= y <= box[3]:
                d = min(segment_distance(x + 0.5, y + 0.5, a, b) for a, b in segments)
                c = mix(c, (120, 160, 200), 0.35 * math.exp(-((d - stroke) / 5) ** 2) if d > stroke else 0.0)
                c = mix(c, (236, 240, 246), max(0.0, min(1.0, stroke + 0.5 - d)))
            # the text band: fade to near black over the lower 70 rows
            band_top = H - DARK_BAND
            if y >= band_top - 20:
                t = min(1.0, (y - (band_top - 20)) / 20)
                c = mix(c, (6, 8, 14), 0.55 + 0.4 * t if y >= band_top else 0.55 * t)
            pixels.extend(int(round(v)) for v in c)
            pixels.append(255)
    return bytes(pixels)


def png(raw, width=W, height=H):
    """An 8-bit RGBA PNG of rows that each start with filter byte 0."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/splash.png"
    with open(out, "wb") as f:
        f.write(png(render()))


if __name__ == "__main__":
    main()
