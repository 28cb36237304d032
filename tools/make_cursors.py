#!/usr/bin/env python3
"""Draws the selection cursors of the hook library and writes them as .cur files.

Each cursor is a 32 x 32 monochrome cursor: black strokes with a one-pixel white outline,
so it reads on dark and light screens alike. Usage: make_cursors.py OUTPUT_FOLDER
"""
import os
import struct
import sys

SIZE = 32
CLEAR, BLACK, WHITE = 0, 1, 2


class Canvas:
    def __init__(self):
        self.ink = [[False] * SIZE for _ in range(SIZE)]

    def dot(self, x, y):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.ink[y][x] = True

    def hline(self, x0, x1, y):
        for x in range(min(x0, x1), max(x0, x1) + 1):
            self.dot(x, y)

    def vline(self, x, y0, y1):
        for y in range(min(y0, y1), max(y0, y1) + 1):
            self.dot(x, y)

    def line(self, x0, y0, x1, y1):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.dot(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps))

    def circle(self, cx, cy, r):
        for y in range(SIZE):
            for x in range(SIZE):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if abs(d - r) < 0.6:
                    self.dot(x, y)

    def box(self, x0, y0, x1, y1, dashed=False):
        for x in range(x0, x1 + 1):
            if not dashed or (x - x0) % 3 != 2:
                self.dot(x, y0)
                self.dot(x, y1)
        for y in range(y0, y1 + 1):
            if not dashed or (y - y0) % 3 != 2:
                self.dot(x0, y)
                self.dot(x1, y)

    def pixels(self):
        """Black ink, a white outline around it, clear elsewhere."""
        out = [[CLEAR] * SIZE for _ in range(SIZE)]
        for y in range(SIZE):
            for x in range(SIZE):
                if self.ink[y][x]:
                    out[y][x] = BLACK
                    continue
                near = any(
                    0 <= x + dx < SIZE and 0 <= y + dy < SIZE and self.ink[y + dy][x + dx]
                    for dx in (-1, 0, 1) for dy in (-1, 0, 1))
                if near:
                    out[y][x] = WHITE
        return out


def crosshair(c, cx=15, cy=15, gap=2, arm=10):
    c.hline(cx - arm, cx - gap, cy)
    c.hline(cx + gap, cx + arm, cy)
    c.vline(cx, cy - arm, cy - gap)
    c.vline(cx, cy + gap, cy + arm)


def arrow(c):
    # A plain pointer with its tip at (1, 1).
    for i in range(12):
        c.dot(1, 1 + i)
        c.dot(1 + i, 1 + i)
    c.hline(1, 6, 12)
    c.line(6, 12, 9, 18)
    c.line(4, 13, 7, 19)
    c.line(7, 19, 9, 18)


def cursor_select():
    c = Canvas()
    crosshair(c)
    return c, (15, 15)


def cursor_outside():
    # Crosshair with a dashed frame: a press here starts a new selection.
    c = Canvas()
    crosshair(c, arm=8)
    c.box(20, 20, 29, 27, dashed=True)
    return c, (15, 15)


def cursor_inside():
    # Pointer with a check mark: a click here takes the selection.
    c = Canvas()
    arrow(c)
    c.line(16, 22, 19, 25)
    c.line(19, 25, 26, 16)
    c.line(16, 23, 19, 26)
    c.line(19, 26, 26, 17)
    return c, (1, 1)


def cursor_vertex():
    # Four-way arrows: the vertex under the cursor can be dragged.
    c = Canvas()
    c.hline(5, 25, 15)
    c.vline(15, 5, 25)
    for i in range(1, 4):
        c.vline(5 + i, 15 - i, 15 + i)
        c.vline(25 - i, 15 - i, 15 + i)
        c.hline(15 - i, 15 + i, 5 + i)
        c.hline(15 - i, 15 + i, 25 - i)
    return c, (15, 15)


def cursor_close():
    # Crosshair with a ring around the hot spot: a click here closes the polygon.
    c = Canvas()
    crosshair(c, gap=6)
    c.circle(15, 15, 4)
    return c, (15, 15)


CURSORS = {
    "select.cur": cursor_select,
    "outside.cur": cursor_outside,
    "inside.cur": cursor_inside,
    "vertex.cur": cursor_vertex,
    "close.cur": cursor_close,
}


def encode(pixels, hotspot):
    def rows(bit):
        data = b""
        for y in range(SIZE - 1, -1, -1):  # bottom-up
            value = 0
            for x in range(SIZE):
                if bit(pixels[y][x]):
                    value |= 1 << (SIZE - 1 - x)
            data += struct.pack(">I", value)
        return data

    xor_mask = rows(lambda p: p == WHITE)
    and_mask = rows(lambda p: p == CLEAR)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = struct.pack("<4B4B", 0, 0, 0, 0, 255, 255, 255, 0)
    image = header + palette + xor_mask + and_mask
    directory = struct.pack("<HHH", 0, 2, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 2, 0, hotspot[0], hotspot[1], len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    for name, draw in CURSORS.items():
        canvas, hotspot = draw()
        with open(os.path.join(out, name), "wb") as f:
            f.write(encode(canvas.pixels(), hotspot))


if __name__ == "__main__":
    main()
