#!/usr/bin/env python3
"""Writes default.bmp and velmora.ico, byte for byte the same on every run.

Usage: make_resources.py [output directory]   (default: this script's folder)
"""

import math
import os
import struct
import sys

# --- default picture ---------------------------------------------------------

BMP_WIDTH = 180
BMP_HEIGHT = 67
PIXELS_PER_METRE = 3780  # 96 dpi

# The lettering must stay inside rows 30-39 and columns 47-119 of the picture.
TEXT = "(Picture Here)"
TEXT_BOX_LEFT, TEXT_BOX_RIGHT = 47, 119
TEXT_TOP = 30

# Nine rows per glyph: row 0 above the capitals, rows 1-7 capital height,
# row 8 below the baseline (only the brackets use rows 0 and 8).
GLYPHS = {
    "(": [".#", "#.", "#.", "#.", "#.", "#.", "#.", "#.", ".#"],
    ")": ["#.", ".#", ".#", ".#", ".#", ".#", ".#", ".#", "#."],
    "P": [".....", "####.", "#...#", "#...#", "####.", "#....", "#....", "#....", "....."],
    "H": [".....", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "....."],
    "i": [".", "#", ".", "#", "#", "#", "#", "#", "."],
    "t": ["...", ".#.", ".#.", "###", ".#.", ".#.", ".#.", "..#", "..."],
    "c": ["....", "....", "....", ".###", "#...", "#...", "#...", ".###", "...."],
    "u": ["....", "....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "...."],
    "r": ["....", "....", "....", "#.##", "##..", "#...", "#...", "#...", "...."],
    "e": ["....", "....", "....", ".##.", "#..#", "####", "#...", ".###", "...."],
    " ": ["..."] * 9,
}
GLYPH_GAP = 1


def text_pixels():
    """The white pixels of the lettering as (column, row), rows from the top."""
    width = sum(len(GLYPHS[ch][0]) for ch in TEXT) + GLYPH_GAP * (len(TEXT) - 1)
    box = TEXT_BOX_RIGHT - TEXT_BOX_LEFT + 1
    assert width <= box
    x = TEXT_BOX_LEFT + (box - width) // 2
    white = set()
    for ch in TEXT:
        glyph = GLYPHS[ch]
        assert len(glyph) == 9 and all(len(row) == len(glyph[0]) for row in glyph)
        for dy, row in enumerate(glyph):
            for dx, cell in enumerate(row):
                if cell == "#":
                    white.add((x + dx, TEXT_TOP + dy))
        x += len(glyph[0]) + GLYPH_GAP
    return white


def make_bmp():
    white = text_pixels()
    stride = (BMP_WIDTH * 3 + 3) & ~3
    rows = []
    for y in reversed(range(BMP_HEIGHT)):  # bottom-up
        row = bytearray(stride)
        for x in range(BMP_WIDTH):
            if (x, y) in white:
                row[3 * x:3 * x + 3] = b"\xff\xff\xff"
        rows.append(bytes(row))
    pixels = b"".join(rows)
    offset = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info_header = struct.pack("<IiiHHIIiiII", 40, BMP_WIDTH, BMP_HEIGHT, 1, 24, 0,
                              len(pixels), PIXELS_PER_METRE, PIXELS_PER_METRE, 0, 0)
    return file_header + info_header + pixels


# --- program icon ------------------------------------------------------------

# The usual 16 colours first, so both images share their meaning.
BASE_COLOURS = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, RED, YELLOW, WHITE = 0, 4, 8, 9, 11, 15


def palette(bits):
    colours = list(BASE_COLOURS)
    if bits == 8:
        # Fill the rest as a 6x6x6 cube and a grey ramp.
        levels = [0, 51, 102, 153, 204, 255]
        colours += [(r, g, b) for r in levels for g in levels for b in levels]
        colours += [(8 + 10 * i,) * 3 for i in range(24)]
    assert len(colours) == 1 << bits
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)


def line(x0, y0, x1, y1):
    points = []
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x1 > x0 else -1), (1 if y1 > y0 else -1)
    err = dx + dy
    while True:
        points.append((x0, y0))
        if (x0, y0) == (x1, y1):
            return points
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def inside_rounded_square(x, y, size, radius):
    # Pixel centres against a square with rounded corners.
    cx, cy = x + 0.5, y + 0.5
    nx = min(max(cx, radius), size - radius)
    ny = min(max(cy, radius), size - radius)
    return (cx - nx) ** 2 + (cy - ny) ** 2 <= radius * radius


def icon_pixels(size):
    """Colour indices top-down, None where transparent."""
    return small_icon_pixels(size) if size <= 32 else large_icon_pixels(size)


def small_icon_pixels(size):
    """The 16 and 32 pixel drawing: one-pixel rim and beam on the pixel grid."""
    s = size / 32
    radius = 6 * s
    grid = [[None] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if inside_rounded_square(x, y, size, radius):
                rim = not all(inside_rounded_square(x + ox, y + oy, size, radius)
                              for ox, oy in ((-1, 0), (1, 0), (0, -1), (0, 1)))
                grid[y][x] = GREY if rim else NAVY
    # The source sits in the bottom-right corner, the beam runs to the dot.
    source = (round(26 * s), round(26 * s))
    dot = (round(10 * s), round(9 * s))
    for x, y in line(*source, *dot):
        grid[y][x] = YELLOW
    dot_radius = 3.2 * s
    for y in range(size):
        for x in range(size):
            if (x - dot[0]) ** 2 + (y - dot[1]) ** 2 <= dot_radius ** 2:
                grid[y][x] = RED
    grid[dot[1]][dot[0]] = WHITE
    for y in range(source[1], source[1] + max(1, round(2 * s))):
        for x in range(source[0], source[0] + max(1, round(2 * s))):
            grid[y][x] = WHITE
    return grid


# The design's places on 32 pixels, in pixel units from the top-left corner:
# the centres of the pixels the small drawing puts the dot and the beam's
# start on.
DOT_CENTRE = (10.5, 9.5)
DOT_RADIUS = 3.2
BEAM_START = (26.5, 26.5)
SOURCE_SQUARE = (26, 28)  # the source covers this span both ways


def large_icon_pixels(size):
    """The same design drawn anew at a larger size: the rim, the beam and the
    dot's highlight as wide as one pixel of the 32 pixel image, every pixel
    one colour whole, so that no size is a blurred copy of another."""
    s = size / 32
    radius = 6 * s
    stroke = round(s)
    dot = (DOT_CENTRE[0] * s, DOT_CENTRE[1] * s)
    source_low, source_high = SOURCE_SQUARE[0] * s, SOURCE_SQUARE[1] * s
    beam_start = (BEAM_START[0] * s, BEAM_START[1] * s)
    grid = [[None] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if not inside_rounded_square(x, y, size, radius):
                continue
            centre = (x + 0.5, y + 0.5)
            if source_low <= centre[0] < source_high and source_low <= centre[1] < source_high:
                colour = WHITE
            elif max(abs(centre[0] - dot[0]), abs(centre[1] - dot[1])) < stroke / 2:
                colour = WHITE  # the dot's highlight, one pixel of the small image
            elif math.dist(centre, dot) <= DOT_RADIUS * s:
                colour = RED
            elif distance_to_segment(centre, beam_start, dot) <= stroke / 2:
                colour = YELLOW
            elif depth_in_rounded_square(x, y, size, radius) < stroke:
                colour = GREY
            else:
                colour = NAVY
            grid[y][x] = colour
    return grid


def depth_in_rounded_square(x, y, size, radius):
    """How far the pixel's centre lies inside the rounded square's edge."""
    cx, cy = x + 0.5, y + 0.5
    nx = min(max(cx, radius), size - radius)
    ny = min(max(cy, radius), size - radius)
    if (cx, cy) != (nx, ny):
        return radius - math.hypot(cx - nx, cy - ny)
    return min(cx, cy, size - cx, size - cy)


def distance_to_segment(point, start, end):
    dx, dy = end[0] - start[0], end[1] - start[1]
    t = ((point[0] - start[0]) * dx + (point[1] - start[1]) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.dist(point, (start[0] + t * dx, start[1] + t * dy))


def icon_image(size, bits):
    grid = icon_pixels(size)
    xor_stride = ((size * bits + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor_rows, and_rows = [], []
    for y in reversed(range(size)):
        xor_row = bytearray(xor_stride)
        and_row = bytearray(and_stride)
        for x, index in enumerate(grid[y]):
            if index is None:
                index = BLACK  # transparent pixels stay black so the mask works as AND/XOR
                and_row[x // 8] |= 0x80 >> (x % 8)
            if bits == 8:
                xor_row[x] = index
            else:
                xor_row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor_rows.append(bytes(xor_row))
        and_rows.append(bytes(and_row))
    xor_bits, and_bits = b"".join(xor_rows), b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 0, 0)
    return header + palette(bits) + xor_bits + and_bits


# The 16 and 32 pixel images first, as they always were; the larger ones, for
# launchers and docks, with the 32 pixel image's 16 colours.
ICON_IMAGES = [(16, 8), (32, 4), (48, 4), (64, 4), (128, 4), (256, 4)]


def make_ico():
    images = ICON_IMAGES
    blobs = [icon_image(size, bits) for size, bits in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, bits), blob in zip(images, blobs):
        colour_count = 0 if bits >= 8 else 1 << bits
        # A byte for each side, 0 standing for 256.
        side = size % 256
        out += struct.pack("<BBBBHHII", side, side, colour_count, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(target, exist_ok=True)
    for name, data in (("default.bmp", make_bmp()), ("velmora.ico", make_ico())):
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
