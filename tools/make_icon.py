#!/usr/bin/python3
"""Draws the updater's icon and writes resources/vorn_updater.ico.

Standard library only, so that any Debian python3 regenerates it:
    /usr/bin/python3 tools/make_icon.py [output.ico]
The build does not run this; the generated .ico is committed beside the .rc.

Artwork: a blue disc, lighter at the top, with a white clockwise arrow (an
open ring ending in an arrowhead). Every shape is a signed distance field,
so each pixel's coverage comes straight from its distance to the edge: one
pixel of anti-aliasing at every size without supersampling.

Images: 16, 32 and 48 px as 32-bit BGRA and as 8-bit palettized DIBs (both
with an AND mask), and 256 px as a PNG, the form Windows expects at that size.
"""

import math
import os
import struct
import sys
import zlib

DIB_SIZES = (48, 32, 16)
PNG_SIZE = 256

DISC_RADIUS = 0.94            # of the half-size; leaves a margin for the rim
RING_RADIUS = 0.50            # centre line of the arrow's ring
RING_HALF_WIDTH = 0.095
TAIL_ANGLE = 62.0             # degrees, counter-clockwise from +x
SWEEP = 278.0                 # the ring runs clockwise from the tail
HEAD_HALF_BASE = 0.235        # arrowhead, across the ring
HEAD_LENGTH = 0.29            # arrowhead, along the ring

TOP_BLUE = (72, 148, 255)
BOTTOM_BLUE = (18, 76, 196)
RIM_BLUE = (12, 52, 150)
WHITE = (255, 255, 255)


# ---------------------------------------------------------------- geometry

def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def _convex_polygon_sdf(px, py, points):
    """Negative inside a counter-clockwise convex polygon."""
    distance = min(
        _segment_distance(px, py, *points[i], *points[(i + 1) % len(points)])
        for i in range(len(points)))
    inside = all(
        (bx - ax) * (py - ay) - (by - ay) * (px - ax) >= 0
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]))
    return -distance if inside else distance


class Arrow:
    """The white mark, sized for one image. Strokes never get thinner than
    about two pixels; at 16 px a slightly smaller ring with a larger head
    keeps the arrowhead from dissolving into the ring."""

    def __init__(self, size):
        small = size <= 16
        self.half_width = max(RING_HALF_WIDTH, 1.05 / (size / 2.0))
        self.ring_radius = RING_RADIUS - (0.02 if small else 0.0)
        self.tail_angle = TAIL_ANGLE
        self.sweep = SWEEP
        head_scale = 1.25 if small else 1.0
        self.head_angle = self.tail_angle - self.sweep
        self.tail = self._on_ring(self.tail_angle)
        self.head_base = self._on_ring(self.head_angle)
        a = math.radians(self.head_angle)
        radial = (math.cos(a), math.sin(a))
        tangent = (math.sin(a), -math.cos(a))      # clockwise direction
        half_base = HEAD_HALF_BASE * head_scale
        length = HEAD_LENGTH * head_scale
        bx, by = self.head_base
        outer = (bx + radial[0] * half_base, by + radial[1] * half_base)
        inner = (bx - radial[0] * half_base, by - radial[1] * half_base)
        tip = (bx + tangent[0] * length, by + tangent[1] * length)
        self.head = [inner, tip, outer]
        centroid = (sum(p[0] for p in self.head) / 3.0,
                    sum(p[1] for p in self.head) / 3.0)
        if _convex_polygon_sdf(*centroid, self.head) > 0:
            self.head.reverse()    # the inside test wants counter-clockwise

    def _on_ring(self, angle_degrees):
        a = math.radians(angle_degrees)
        return self.ring_radius * math.cos(a), self.ring_radius * math.sin(a)

    def sdf(self, x, y):
        angle = math.degrees(math.atan2(y, x))
        # Clockwise distance from the tail, 0..360.
        along = (self.tail_angle - angle) % 360.0
        if along <= self.sweep:
            ring = abs(math.hypot(x, y) - self.ring_radius) - self.half_width
        else:   # round caps at both ends (the head's cap hides under it)
            ring = min(math.hypot(x - self.tail[0], y - self.tail[1]),
                       math.hypot(x - self.head_base[0],
                                  y - self.head_base[1])) - self.half_width
        return min(ring, _convex_polygon_sdf(x, y, self.head))


def disc_radius(size):
    """At 16 px the edge pixels on the axes would be just over half covered
    and stick out of the 8-bit image's mask as single-pixel bumps."""
    return 0.92 if size <= 16 else DISC_RADIUS


# --------------------------------------------------------------- rendering

def _mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def _coverage(distance, pixels_per_unit):
    return min(1.0, max(0.0, 0.5 - distance * pixels_per_unit))


def render(size):
    """Rows top to bottom of (r, g, b, a) tuples, straight alpha."""
    half = size / 2.0
    arrow = Arrow(size)
    radius = disc_radius(size)
    rim_width = max(1.0 / half, 0.035)
    rows = []
    for j in range(size):
        y = (half - (j + 0.5)) / half
        row = []
        for i in range(size):
            x = (i + 0.5 - half) / half
            r = math.hypot(x, y)
            disc = _coverage(r - radius, half)
            if disc <= 0.0:
                row.append((0, 0, 0, 0))
                continue
            colour = _mix(TOP_BLUE, BOTTOM_BLUE, (1.0 - y) / 2.0)
            rim = _coverage(r - (radius - rim_width), half)
            colour = _mix(RIM_BLUE, colour, rim)
            colour = _mix(colour, WHITE, _coverage(arrow.sdf(x, y), half))
            row.append(tuple(int(round(c)) for c in colour) +
                       (int(round(disc * 255)),))
        rows.append(row)
    return rows


# ------------------------------------------------------------ quantisation

def _median_cut(colours, count):
    """Up to `count` palette entries for a list of (r, g, b)."""
    boxes = [list(set(colours))]
    while len(boxes) < count:
        boxes.sort(key=lambda b: max(max(c[k] for c in b) - min(c[k] for c in b)
                                     for k in range(3)) if len(b) > 1 else -1)
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        spans = [max(c[k] for c in box) - min(c[k] for c in box)
                 for k in range(3)]
        k = spans.index(max(spans))
        box.sort(key=lambda c: c[k])
        middle = len(box) // 2
        boxes += [box[:middle], box[middle:]]
    return [tuple(sum(c[k] for c in b) // len(b) for k in range(3))
            for b in boxes]


def palettize(rows):
    """8-bit version: a 256-entry palette and one index per pixel. Pixels
    at least half covered become opaque; the mask hides the rest. Hidden
    pixels must be black (entry 0): the system draws a masked icon as
    (screen AND mask) XOR image, so any other colour would tint the
    background there."""
    opaque = [p[:3] for row in rows for p in row if p[3] >= 128]
    palette = [(0, 0, 0)] + _median_cut(opaque, 255)
    palette += [(0, 0, 0)] * (256 - len(palette))
    cache = {}

    def nearest(c):
        if c not in cache:
            cache[c] = min(range(1, 256), key=lambda i: sum(
                (palette[i][k] - c[k]) ** 2 for k in range(3)))
        return cache[c]

    indices = [[nearest(p[:3]) if p[3] >= 128 else 0 for p in row]
               for row in rows]
    return palette, indices


# ------------------------------------------------------------------ output

def _and_mask(rows):
    """1 bpp, bottom-up, rows padded to 32 bits; 1 = transparent."""
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for i, p in enumerate(row):
            if p[3] < 128:
                line[i // 8] |= 0x80 >> (i % 8)
        out += line
    return bytes(out)


def _bitmap_header(size, bits, image_bytes, colours_used):
    return struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bits, 0,
                       image_bytes, 0, 0, colours_used, 0)


def dib_32(rows):
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask = _and_mask(rows)
    return _bitmap_header(len(rows), 32, len(pixels) + len(mask), 0) + \
        bytes(pixels) + mask


def dib_8(rows):
    palette, indices = palettize(rows)
    size = len(rows)
    stride = (size + 3) & ~3
    pixels = bytearray()
    for line in reversed(indices):
        pixels += bytes(line) + bytes(stride - size)
    mask = _and_mask(rows)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return _bitmap_header(size, 8, len(pixels) + len(mask), 256) + table + \
        bytes(pixels) + mask


def _png_chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + \
        struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filtered(line, previous):
    """The row under whichever PNG filter gives the smallest sum."""
    bpp = 4
    best = None
    for kind in range(5):
        out = bytearray((kind,))
        for i, x in enumerate(line):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
            out.append((x - predictor) & 0xFF)
        score = sum(v if v < 128 else 256 - v for v in out[1:])
        if best is None or score < best[0]:
            best = (score, out)
    return best[1]


def png(rows):
    size = len(rows)
    raw = bytearray()
    previous = bytes(size * 4)
    for row in rows:
        line = bytes(v for p in row for v in p)
        raw += _filtered(line, previous)
        previous = line
    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + _png_chunk(b'IHDR', header) + \
        _png_chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + \
        _png_chunk(b'IEND', b'')


def icon_file(images):
    """images: (size, bits, data) in directory order."""
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b'', b''
    for size, bits, data in images:
        dimension = 0 if size >= 256 else size   # 0 means 256
        entries += struct.pack('<BBBBHHII', dimension, dimension, 0, 0, 1,
                               bits, len(data), offset)
        blobs += data
        offset += len(data)
    return directory + entries + blobs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, '..', 'resources', 'vorn_updater.ico')
    rendered = {size: render(size) for size in (PNG_SIZE,) + DIB_SIZES}
    images = [(PNG_SIZE, 32, png(rendered[PNG_SIZE]))]
    images += [(size, 32, dib_32(rendered[size])) for size in DIB_SIZES]
    images += [(size, 8, dib_8(rendered[size])) for size in DIB_SIZES]
    with open(target, 'wb') as f:
        f.write(icon_file(images))


if __name__ == '__main__':
    if sys.argv[1:2] in (['-h'], ['--help']):
        print('usage: make_icon.py [OUT.ico]   (default resources/vorn_updater.ico)\n\n'
              + __doc__)
        sys.exit(0)
    main()
