#!/usr/bin/env python3
"""Draws the pictures of the product-communication library's resource library (pcuui.dll).

Writes, into OUTPUT_FOLDER:
  band.bmp          48 x 48, 24-bit: the picture at the right of the agreement's white title
                    band (an agreement sheet with a seal), on white like the band itself;
  nav.bmp           32 x 16, 24-bit: the Back and Forward toolbar images, on the light grey
                    (192, 192, 192) that toolbars map to the button face;
  nav_disabled.bmp  32 x 16, 24-bit: the same arrows greyed, on black, which the browser
                    dialog's disabled image list takes as transparent;
  lock.ico          16 and 32 pixels, 32-bit with alpha: the secure-connection padlock.
Shares the canvas and file writers of make_resource_pictures.py. Usage:
    make_pcuui_pictures.py OUTPUT_FOLDER
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_resource_pictures import Canvas, bmp24, icon_file  # noqa: E402

WHITE = (255, 255, 255)
TOOLBAR_GREY = (192, 192, 192)
BLACK = (0, 0, 0)
INK = (40, 80, 160)
PAPER_EDGE = (150, 150, 160)
SEAL = (200, 40, 40)
ARROW = (30, 110, 40)
ARROW_DISABLED = (128, 128, 128)


def band():
    c = Canvas(48, 48, WHITE)
    # The sheet, with a folded corner and text lines.
    c.rect(8, 3, 36, 45, WHITE)
    c.frame(8, 3, 36, 45, PAPER_EDGE)
    c.polygon([(29, 3), (36, 10), (29, 10)], PAPER_EDGE)
    for i, y in enumerate(range(13, 35, 4)):
        c.rect(12, y, 32 - (6 if i % 3 == 2 else 0), y + 2, INK)
    # The seal with its ribbon.
    c.polygon([(31, 38), (28, 47), (32, 44), (34, 47)], SEAL)
    c.polygon([(37, 38), (40, 47), (36, 44), (34, 47)], SEAL)
    c.ellipse(34, 35, 7, 7, SEAL)
    c.ring(34, 35, 4.5, 1.2, WHITE)
    flatten(c, WHITE)
    return c


def arrow(c, ox, pointing_left, colour):
    """A 16 x 16 arrow tile at x offset ox: a triangle head and a shaft."""
    if pointing_left:
        head = [(ox + 2, 8), (ox + 8, 2), (ox + 8, 14)]
        c.polygon(head, colour)
        c.rect(ox + 8, 6, ox + 14, 10, colour)
    else:
        head = [(ox + 14, 8), (ox + 8, 2), (ox + 8, 14)]
        c.polygon(head, colour)
        c.rect(ox + 2, 6, ox + 8, 10, colour)


def flatten(c, background):
    """Keeps every pixel opaque, so the picture's background colour stays exact."""
    for y in range(c.h):
        for x in range(c.w):
            a = c.a[y][x] / 255.0
            if a < 1:
                r = tuple(round(background[i] + (c.rgb[y][x][i] - background[i]) * a) for i in range(3))
                c.rgb[y][x] = r
            c.a[y][x] = 255


def nav(background, colour):
    c = Canvas(32, 16, background)
    arrow(c, 0, True, colour)
    arrow(c, 16, False, colour)
    # Hard edges only: a blended edge pixel would not match the transparent colour.
    for y in range(c.h):
        for x in range(c.w):
            c.rgb[y][x] = colour if c.rgb[y][x] != background else background
            c.a[y][x] = 255
    return c


def lock(size):
    c = Canvas(size, size, BLACK, alpha=0)
    s = size / 16.0
    # Shackle, then the body with its key hole.
    c.ring(8 * s, 6.5 * s, 3.6 * s, 1.6 * s, (110, 110, 120))
    c.rect(round(2 * s), round(7 * s), round(14 * s), round(15 * s), (200, 160, 40))
    c.frame(round(2 * s), round(7 * s), round(14 * s), round(15 * s), (120, 90, 20), max(1, round(s)))
    c.ellipse(8 * s, 10.5 * s, 1.3 * s, 1.3 * s, (60, 40, 10))
    c.rect(round(7.5 * s), round(11 * s), round(8.5 * s) + (1 if size < 24 else 0), round(13.5 * s), (60, 40, 10))
    # The lower half of the ring hides behind the body.
    return c


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    write("band.bmp", bmp24(band()))
    write("nav.bmp", bmp24(nav(TOOLBAR_GREY, ARROW)))
    write("nav_disabled.bmp", bmp24(nav(BLACK, ARROW_DISABLED)))
    write("lock.ico", icon_file([lock(16), lock(32)]))


if __name__ == "__main__":
    main()
