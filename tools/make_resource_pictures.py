#!/usr/bin/env python3
"""Draws the pictures of the capture program's resource library (snarvintl.dll).

Writes, into OUTPUT_FOLDER: the preview bitmaps of the Source page (160 x 110, 24-bit BMP),
the image strips of the tabs, colour types and buttons (16 x 16 images side by side on a
magenta background, which image lists take as transparent), the program and tray icons
(16, 32 and 48 pixels, 32-bit with alpha) and the cursors (32 x 32, 32-bit with alpha and
a matching AND mask). Pure Python, no imaging library. Usage:
    make_resource_pictures.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys

MAGENTA = (255, 0, 255)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


class Canvas:
    """An RGBA canvas; shapes are anti-aliased by 4 x 4 supersampling of their edges."""

    def __init__(self, w, h, fill=(0, 0, 0), alpha=255):
        self.w, self.h = w, h
        self.rgb = [[fill] * w for _ in range(h)]
        self.a = [[alpha] * w for _ in range(h)]

    def blend(self, x, y, colour, cover):
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        cover = min(cover, 1.0)
        old_a = self.a[y][x] / 255.0
        new_a = cover + old_a * (1 - cover)
        if new_a <= 0:
            return
        old = self.rgb[y][x]
        self.rgb[y][x] = tuple(
            round((colour[i] * cover + old[i] * old_a * (1 - cover)) / new_a) for i in range(3))
        self.a[y][x] = round(new_a * 255)

    def shape(self, inside, bbox, colour, opacity=1.0):
        """Fills every pixel of bbox by the fraction of its subsamples that inside() accepts."""
        x0, y0, x1, y1 = (max(0, math.floor(bbox[0])), max(0, math.floor(bbox[1])),
                          min(self.w, math.ceil(bbox[2]) + 1), min(self.h, math.ceil(bbox[3]) + 1))
        for y in range(y0, y1):
            for x in range(x0, x1):
                n = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            n += 1
                if n:
                    self.blend(x, y, colour, opacity * n / 16)

    def rect(self, x0, y0, x1, y1, colour, opacity=1.0):
        """Pixel-exact filled rectangle, x1 and y1 exclusive."""
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.blend(x, y, colour, opacity)

    def frame(self, x0, y0, x1, y1, colour, width=1):
        self.rect(x0, y0, x1, y0 + width, colour)
        self.rect(x0, y1 - width, x1, y1, colour)
        self.rect(x0, y0, x0 + width, y1, colour)
        self.rect(x1 - width, y0, x1, y1, colour)

    def dashed_frame(self, x0, y0, x1, y1, colour, dash=4):
        for x in range(x0, x1):
            if (x - x0) // dash % 2 == 0:
                self.rect(x, y0, x + 1, y0 + 1, colour)
                self.rect(x, y1 - 1, x + 1, y1, colour)
        for y in range(y0, y1):
            if (y - y0) // dash % 2 == 0:
                self.rect(x0, y, x0 + 1, y + 1, colour)
                self.rect(x1 - 1, y, x1, y + 1, colour)

    def ellipse(self, cx, cy, rx, ry, colour, opacity=1.0):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1,
                   (cx - rx, cy - ry, cx + rx, cy + ry), colour, opacity)

    def ring(self, cx, cy, r, width, colour):
        self.shape(lambda x, y: r - width <= math.hypot(x - cx, y - cy) <= r,
                   (cx - r, cy - r, cx + r, cy + r), colour)

    def round_rect(self, x0, y0, x1, y1, r, colour, opacity=1.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            dx = max(x0 + r - x, 0, x - (x1 - r))
            dy = max(y0 + r - y, 0, y - (y1 - r))
            return dx * dx + dy * dy <= r * r
        self.shape(inside, (x0, y0, x1, y1), colour, opacity)

    def polygon(self, points, colour, opacity=1.0):
        def inside(x, y):
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), colour, opacity)

    def line(self, x0, y0, x1, y1, width, colour):
        length = math.hypot(x1 - x0, y1 - y0) or 1.0

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - x0) * (x1 - x0) + (y - y0) * (y1 - y0)) / (length * length)))
            return math.hypot(x - (x0 + t * (x1 - x0)), y - (y0 + t * (y1 - y0))) <= width / 2
        pad = width / 2 + 1
        self.shape(inside, (min(x0, x1) - pad, min(y0, y1) - pad, max(x0, x1) + pad, max(y0, y1) + pad),
                   colour)

    def paste(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                self.blend(ox + x, oy + y, other.rgb[y][x], other.a[y][x] / 255.0)


# ---- Files ------------------------------------------------------------------------------

def bmp24(canvas):
    row = (canvas.w * 3 + 3) & ~3
    data = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        line = bytearray()
        for x in range(canvas.w):
            r, g, b = canvas.rgb[y][x]
            line += bytes((b, g, r))
        data += line + bytes(row - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h, 1, 24, 0, len(data), 3780, 3780, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + len(header) + len(data), 0, 0, 14 + len(header)) + header + data


def dib32(canvas):
    """The image part of an icon or cursor entry: BGRA rows bottom up, then the AND mask."""
    pixels = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        for x in range(canvas.w):
            a = canvas.a[y][x]
            r, g, b = canvas.rgb[y][x] if a else (0, 0, 0)
            pixels += bytes((b, g, r, a))
    mask_row = ((canvas.w + 31) // 32) * 4
    mask = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(canvas.w):
            if canvas.a[y][x] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def icon_file(canvases, cursor_hotspot=None):
    kind = 2 if cursor_hotspot else 1
    out = struct.pack("<HHH", 0, kind, len(canvases))
    images = [dib32(c) for c in canvases]
    offset = 6 + 16 * len(canvases)
    for c, image in zip(canvases, images):
        if cursor_hotspot:
            planes, bits = cursor_hotspot
        else:
            planes, bits = 1, 32
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, planes, bits, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


# ---- Preview pictures (160 x 110) --------------------------------------------------------

W, H = 160, 110
DESKTOP = (58, 110, 165)
TITLE = (40, 80, 160)
TITLE_BACK = (128, 128, 140)
FACE = (236, 233, 225)
WHITE = (255, 255, 255)
TEXT = (150, 150, 160)
RED = (220, 30, 30)
BLACK = (0, 0, 0)


def window(c, x0, y0, x1, y1, active=True, menu_bar=False, lines=True):
    c.rect(x0, y0, x1, y1, FACE)
    c.frame(x0, y0, x1, y1, (90, 90, 90))
    c.rect(x0 + 1, y0 + 1, x1 - 1, y0 + 11, TITLE if active else TITLE_BACK)
    for i in range(3):
        c.rect(x1 - 10 - 9 * i, y0 + 3, x1 - 4 - 9 * i, y0 + 9, FACE)
    top = y0 + 12
    if menu_bar:
        for i, width in enumerate((14, 16, 12, 14)):
            left = x0 + 5 + i * 20
            c.rect(left, top + 3, left + width, top + 6, (90, 90, 90))
        top += 10
    client = (x0 + 3, top + 1, x1 - 3, y1 - 3)
    c.rect(*client, WHITE)
    if lines:
        for y in range(client[1] + 5, client[3] - 3, 6):
            right = client[2] - 6 - (y * 7) % 23
            c.rect(client[0] + 5, y, max(client[0] + 8, right), y + 2, TEXT)
    return client


def scene(menu_bar=False):
    c = Canvas(W, H, DESKTOP)
    c.rect(0, H - 10, W, H, (200, 200, 200))          # task bar
    c.rect(2, H - 8, 22, H - 2, (60, 150, 60))
    back = (88, 12, 150, 80)
    window(c, *back, active=False)
    front = (12, 22, 104, 96)
    client = window(c, *front, active=True, menu_bar=menu_bar)
    return c, front, client, back


def dim_outside(c, inside):
    """Greys out what the capture leaves out, so the captured part stands out."""
    for y in range(c.h):
        for x in range(c.w):
            if not inside(x + 0.5, y + 0.5):
                c.rgb[y][x] = mix(c.rgb[y][x], (255, 255, 255), 0.55)


def mark_rect(c, r):
    dim_outside(c, lambda x, y: r[0] <= x < r[2] and r[1] <= y < r[3])
    c.frame(r[0] - 1, r[1] - 1, r[2] + 1, r[3] + 1, RED, 2)


def arrow_cursor(c, x, y, scale=1.0):
    pts = [(0, 0), (0, 15), (4, 11), (7, 17), (9, 16), (6, 10), (11, 10)]
    pts = [(x + px * scale, y + py * scale) for px, py in pts]
    outline = [(px, py) for px, py in pts]
    c.polygon(outline, BLACK)
    inner = [(x + px * scale, y + py * scale) for px, py in
             [(1.2, 2.6), (1.2, 12.4), (4.3, 9.3), (7.4, 15.4), (7.9, 15.1), (4.9, 9.0), (8.6, 9.0)]]
    c.polygon(inner, WHITE)


def preview_window():
    c, front, client, back = scene()
    mark_rect(c, front)
    return c


def preview_client():
    c, front, client, back = scene()
    mark_rect(c, client)
    return c


def preview_window_under_cursor():
    c, front, client, back = scene()
    mark_rect(c, back)
    arrow_cursor(c, 128, 50)
    return c


def preview_client_under_cursor():
    c, front, client, back = scene()
    back_client = (back[0] + 3, back[1] + 13, back[2] - 3, back[3] - 3)
    mark_rect(c, back_client)
    arrow_cursor(c, 128, 50)
    return c


def preview_animation():
    c, front, client, back = scene()
    mark_rect(c, client)
    # A film strip: the recording of the marked area, frame after frame.
    c.rect(96, 70, 156, 100, (30, 30, 30))
    for x in range(99, 154, 6):
        c.rect(x, 72, x + 3, 75, WHITE)
        c.rect(x, 95, x + 3, 98, WHITE)
    for i in range(3):
        left = 99 + i * 19
        c.rect(left, 78, left + 16, 92, (250, 250, 250))
        c.ellipse(left + 5 + i * 3, 85, 3, 3, RED)
    return c


def preview_rectangle():
    c, front, client, back = scene()
    r = (40, 30, 124, 78)
    mark_rect(c, r)
    c.line(124, 70, 124, 86, 1, BLACK)
    c.line(116, 78, 132, 78, 1, BLACK)
    return c


def preview_ellipse():
    c, front, client, back = scene()
    cx, cy, rx, ry = 78, 54, 44, 30
    dim_outside(c, lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1)
    c.shape(lambda x, y: 1 <= ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.09,
            (cx - rx - 2, cy - ry - 2, cx + rx + 2, cy + ry + 2), RED)
    return c


FREEHAND = [(36, 40), (58, 22), (92, 26), (120, 20), (132, 44), (116, 62), (126, 84),
            (94, 90), (70, 76), (44, 88), (28, 66)]


def preview_freehand():
    c, front, client, back = scene()

    def inside(x, y):
        result = False
        j = len(FREEHAND) - 1
        for i in range(len(FREEHAND)):
            xi, yi = FREEHAND[i]
            xj, yj = FREEHAND[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    dim_outside(c, inside)
    for i in range(len(FREEHAND)):
        x0, y0 = FREEHAND[i]
        x1, y1 = FREEHAND[(i + 1) % len(FREEHAND)]
        c.line(x0, y0, x1, y1, 2, RED)
    for x, y in FREEHAND:
        c.rect(x - 1, y - 1, x + 2, y + 2, WHITE)
    return c


def preview_scrolling():
    c = Canvas(W, H, DESKTOP)
    c.rect(0, H - 10, W, H, (200, 200, 200))
    frame = (40, 6, 120, 70)
    client = window(c, *frame)
    # Scroll bar of the window.
    c.rect(client[2] - 7, client[1], client[2], client[3], (210, 210, 210))
    c.rect(client[2] - 6, client[1] + 3, client[2] - 1, client[1] + 16, (150, 150, 150))
    # The rest of the document below the window, which the capture scrolls into view.
    rest = (client[0], client[3], client[2] - 7, 98)
    c.rect(*rest, WHITE, 0.8)
    for y in range(rest[1] + 4, rest[3] - 2, 6):
        c.rect(rest[0] + 5, y, rest[2] - 8 - (y * 5) % 17, y + 2, TEXT)
    whole = (client[0], client[1], client[2] - 7, 98)
    dim_outside(c, lambda x, y: whole[0] <= x < whole[2] and whole[1] <= y < whole[3])
    c.frame(whole[0] - 1, whole[1] - 1, whole[2] + 1, whole[3] + 1, RED, 2)
    # Arrow: the capture runs downwards.
    c.rect(134, 30, 140, 70, RED)
    c.polygon([(128, 68), (146, 68), (137, 82)], RED)
    return c


def popup_menu(c, x0, y0, width, rows, highlight=None):
    x1, y1 = x0 + width, y0 + 4 + rows * 8
    c.rect(x0 + 2, y0 + 2, x1 + 2, y1 + 2, (60, 60, 60), 0.4)     # shadow
    c.rect(x0, y0, x1, y1, (248, 248, 248))
    c.frame(x0, y0, x1, y1, (110, 110, 110))
    for i in range(rows):
        top = y0 + 2 + i * 8
        if i == highlight:
            c.rect(x0 + 2, top, x1 - 2, top + 8, (50, 100, 200))
            c.rect(x0 + 6, top + 3, x1 - 14, top + 5, WHITE)
            c.polygon([(x1 - 7, top + 2), (x1 - 7, top + 6), (x1 - 4, top + 4)], WHITE)
        else:
            c.rect(x0 + 6, top + 3, x1 - 10 - (i * 5) % 9, top + 5, (90, 90, 90))
    return (x0, y0, x1 + 2, y1 + 2)


def preview_menus(cascade, bar):
    c, front, client, back = scene(menu_bar=True)
    menu_top = front[1] + 22
    first = popup_menu(c, front[0] + 24, menu_top, 44, 7, highlight=2 if cascade else None)
    parts = [first]
    if cascade:
        parts.append(popup_menu(c, first[2] - 3, menu_top + 16, 40, 5))
    if bar:
        parts.append((front[0] + 1, front[1] + 12, front[2] - 1, front[1] + 22))
    c.rect(front[0] + 22, front[1] + 13, front[0] + 42, front[1] + 21, (50, 100, 200))
    c.rect(front[0] + 25, front[1] + 15, front[0] + 39, front[1] + 18, WHITE)

    def inside(x, y):
        return any(p[0] <= x < p[2] and p[1] <= y < p[3] for p in parts)
    dim_outside(c, inside)
    for p in parts:
        c.dashed_frame(p[0] - 1, p[1] - 1, p[2] + 1, p[3] + 1, RED, 3)
    return c


# ---- 16 x 16 image strips ----------------------------------------------------------------

def strip(images):
    c = Canvas(16 * len(images), 16, MAGENTA)
    for i, image in enumerate(images):
        c.paste(image, 16 * i, 0)
    # Image lists take the top-left pixel as the transparent colour: keep it magenta, and
    # keep every drawn pixel fully opaque so no pixel blends into magenta.
    for y in range(c.h):
        for x in range(c.w):
            c.a[y][x] = 255
    return c


def tile():
    return Canvas(16, 16, MAGENTA, alpha=0)


def opaque(c, background):
    """Flattens a tile's anti-aliased edges onto a fitting background colour."""
    for y in range(c.h):
        for x in range(c.w):
            a = c.a[y][x] / 255.0
            if a < 0.35:
                c.rgb[y][x], c.a[y][x] = MAGENTA, 0
            else:
                c.rgb[y][x] = mix(background, c.rgb[y][x], a) if a < 1 else c.rgb[y][x]
                c.a[y][x] = 255
    return c


def tab_activation():
    # A keyboard key with a lightning bolt: the hot key that starts a capture.
    t = tile()
    t.round_rect(1, 3, 15, 15, 2, (70, 70, 80))
    t.round_rect(2, 4, 14, 12, 1.5, (235, 235, 240))
    t.polygon([(9, 4.5), (5, 9), (8, 9), (6.5, 12), (11, 7.5), (8, 7.5)], (230, 150, 0))
    return opaque(t, (200, 200, 200))


def tab_image():
    t = tile()
    t.rect(1, 2, 15, 14, (80, 80, 90))
    t.rect(2, 3, 14, 13, (150, 200, 240))
    t.polygon([(2, 13), (6, 7), (9, 11), (11, 9), (14, 13)], (60, 140, 60))
    t.ellipse(11, 5.5, 1.6, 1.6, (250, 210, 40))
    return opaque(t, (200, 200, 200))


def tab_destination():
    # A folder with an arrow going into it.
    t = tile()
    t.rect(1, 5, 7, 7, (200, 150, 40))
    t.rect(1, 6, 15, 14, (230, 180, 60))
    t.frame(1, 6, 15, 14, (150, 100, 20))
    t.rect(7, 1, 10, 7, (40, 130, 40))
    t.polygon([(5, 6), (12, 6), (8.5, 10.5)], (40, 130, 40))
    return opaque(t, (200, 200, 200))


def tab_source():
    # A monitor with a dashed selection on it.
    t = tile()
    t.rect(1, 2, 15, 12, (60, 60, 70))
    t.rect(2, 3, 14, 11, (90, 140, 200))
    t.dashed_frame(4, 5, 12, 10, (255, 255, 255), 1)
    t.rect(6, 12, 10, 14, (60, 60, 70))
    t.rect(4, 14, 12, 15, (60, 60, 70))
    return opaque(t, (200, 200, 200))


def tab_options():
    # Two check boxes, one ticked.
    t = tile()
    for top in (2, 9):
        t.rect(1, top, 7, top + 6, (255, 255, 255))
        t.frame(1, top, 7, top + 6, (70, 70, 80))
        t.rect(9, top + 2, 15, top + 4, (70, 70, 80))
    t.line(2.5, 5, 3.8, 6.5, 1.3, (20, 120, 20))
    t.line(3.8, 6.5, 6, 3, 1.3, (20, 120, 20))
    return opaque(t, (200, 200, 200))


def colour_tile(pixel):
    t = tile()
    t.frame(0, 0, 16, 16, (60, 60, 60))
    for y in range(1, 15):
        for x in range(1, 15):
            t.rgb[y][x], t.a[y][x] = pixel(x - 1, y - 1), 255
    # Clear corners: the strip's top-left pixel must stay the transparent magenta.
    for x, y in ((0, 0), (15, 0), (0, 15), (15, 15)):
        t.rgb[y][x], t.a[y][x] = MAGENTA, 0
    return t


VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
       (0, 0, 255), (255, 0, 254), (0, 255, 255), (255, 255, 255)]


def hue(h, s=1.0, v=1.0):
    h = (h % 1.0) * 6
    i, f = int(h), h - int(h)
    p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i % 6]
    return (round(r * 255), round(g * 255), round(b * 254))


def colour_types():
    bw = colour_tile(lambda x, y: (0, 0, 0) if (x + y) < 14 else (255, 255, 255))
    sixteen = colour_tile(lambda x, y: VGA[min(3, y * 4 // 14) * 4 + min(3, x * 4 // 14)])
    grey = colour_tile(lambda x, y: (round(x * 255 / 13),) * 3)
    palette = colour_tile(lambda x, y: hue((x // 2) / 7.0, 1.0 - (y // 2) * 0.1, 1.0 - (y // 4) * 0.15))
    true = colour_tile(lambda x, y: hue(x / 14.0, 1.0 - y / 20.0, 1.0))
    return strip([bw, sixteen, grey, palette, true])


def button_folder():
    t = tile()
    t.rect(1, 3, 7, 5, (200, 150, 40))
    t.rect(1, 4, 15, 13, (235, 185, 65))
    t.polygon([(1, 13), (3.5, 7), (16, 7), (13.5, 13)], (250, 210, 110))
    t.frame(1, 4, 15, 13, (150, 100, 20))
    return opaque(t, (236, 233, 225))


def button_document():
    t = tile()
    t.polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], (90, 90, 100))
    t.polygon([(4, 2), (9.5, 2), (12, 4.5), (12, 14), (4, 14)], (255, 255, 255))
    for y in (6, 8, 10, 12):
        t.rect(5, y, 11, y + 1, (120, 120, 140))
    return opaque(t, (236, 233, 225))


def button_save_preset():
    # A disk with a green plus.
    t = tile()
    t.rect(1, 1, 13, 13, (40, 70, 140))
    t.rect(3, 1, 11, 6, (230, 230, 240))
    t.rect(8, 2, 10, 5, (40, 70, 140))
    t.rect(3, 8, 11, 13, (200, 200, 210))
    t.rect(10, 11, 16, 13, (30, 150, 30))
    t.rect(12, 9, 14, 15, (30, 150, 30))
    return opaque(t, (236, 233, 225))


def button_delete_preset():
    t = tile()
    t.line(3, 3, 13, 13, 2.6, (200, 30, 30))
    t.line(13, 3, 3, 13, 2.6, (200, 30, 30))
    return opaque(t, (236, 233, 225))


# ---- Icons ---------------------------------------------------------------------------------

def camera(size, dot=None):
    """The program's camera: a dark body with a blue lens; dot adds the tray state colour."""
    c = Canvas(size, size, (0, 0, 0), alpha=0)
    s = size / 32.0
    c.round_rect(10 * s, 5 * s, 20 * s, 11 * s, 1.5 * s, (60, 65, 75))
    c.round_rect(2 * s, 9 * s, 30 * s, 27 * s, 4 * s, (60, 65, 75))
    c.round_rect(3.2 * s, 10.2 * s, 28.8 * s, 14 * s, 2.5 * s, (110, 118, 130))
    c.ellipse(16 * s, 18 * s, 7.5 * s, 7.5 * s, (225, 230, 235))
    c.ellipse(16 * s, 18 * s, 5.8 * s, 5.8 * s, (30, 80, 170))
    c.ellipse(16 * s, 18 * s, 3.2 * s, 3.2 * s, (15, 35, 90))
    c.ellipse(14.2 * s, 16.2 * s, 1.4 * s, 1.4 * s, (200, 220, 255))
    c.rect(round(24 * s), round(12 * s), round(27 * s), max(round(12 * s) + 1, round(13 * s)),
           (250, 200, 60))
    if dot:
        c.ellipse(25 * s, 25 * s, 6.5 * s, 6.5 * s, (255, 255, 255))
        c.ellipse(25 * s, 25 * s, 5 * s, 5 * s, dot)
    return c


# ---- Cursors -------------------------------------------------------------------------------

def outlined(draw, fill=(255, 255, 255), ink=(0, 0, 0)):
    """Draws a shape twice: black, then grown by one pixel white behind it (an outline)."""
    shape = Canvas(32, 32, (0, 0, 0), alpha=0)
    draw(shape, ink)
    out = Canvas(32, 32, (0, 0, 0), alpha=0)
    for y in range(32):
        for x in range(32):
            near = max((shape.a[y + dy][x + dx] for dx in (-1, 0, 1) for dy in (-1, 0, 1)
                        if 0 <= x + dx < 32 and 0 <= y + dy < 32), default=0)
            if near >= 96:
                out.rgb[y][x], out.a[y][x] = fill, 255
    out.paste(shape, 0, 0)
    return hard_alpha(out)


def hard_alpha(c):
    # The AND mask is one bit a pixel: make alpha match it exactly.
    for y in range(c.h):
        for x in range(c.w):
            if c.a[y][x] >= 128:
                c.a[y][x] = 255
            else:
                c.a[y][x], c.rgb[y][x] = 0, (0, 0, 0)
    return c


def cursor_arrow():
    c = Canvas(32, 32, (0, 0, 0), alpha=0)
    outline = [(1, 1), (1, 20), (5.5, 15.8), (9, 23.5), (12, 22.2), (8.6, 14.6), (14.8, 14.6)]
    c.polygon(outline, (0, 0, 0))
    inner = [(2.4, 4.3), (2.4, 16.7), (5.9, 13.4), (9.6, 21.6), (10.3, 21.3), (6.7, 13.2), (11.4, 13.2)]
    c.polygon(inner, (255, 255, 255))
    return hard_alpha(c), (1, 1)


def cursor_hand():
    def draw(c, ink):
        body = Canvas(32, 32, (0, 0, 0), alpha=0)
        c.round_rect(9, 1, 13, 16, 2, ink)                  # index finger
        for left, top in ((13, 8), (17, 9), (21, 10)):
            c.round_rect(left, top, left + 4, 18, 2, ink)
        c.polygon([(3, 14), (6, 12), (10, 17), (9, 20)], ink)  # thumb
        c.round_rect(7, 14, 25, 26, 4, ink)
        del body
    c = outlined(draw, fill=(255, 255, 255))
    # Light the inside so the hand reads as a white glove with black lines.
    inner = Canvas(32, 32, (0, 0, 0), alpha=0)
    inner.round_rect(10, 2, 12, 15, 1, (255, 255, 255))
    for left, top in ((14, 9), (18, 10), (22, 11)):
        inner.round_rect(left, top, left + 2, 17, 1, (255, 255, 255))
    inner.round_rect(8.5, 15.5, 23.5, 24.5, 3, (255, 255, 255))
    inner.polygon([(4.6, 14.2), (6, 13.3), (9.4, 17.5), (8.8, 18.8)], (255, 255, 255))
    c.paste(inner, 0, 0)
    return hard_alpha(c), (11, 1)


def cursor_cross():
    def draw(c, ink):
        c.rect(15, 2, 17, 13, ink)
        c.rect(15, 19, 17, 30, ink)
        c.rect(2, 15, 13, 17, ink)
        c.rect(19, 15, 30, 17, ink)
    return outlined(draw), (15, 15)


def cursor_ibeam():
    def draw(c, ink):
        c.rect(15, 5, 17, 27, ink)
        c.rect(11, 4, 15, 6, ink)
        c.rect(17, 4, 21, 6, ink)
        c.rect(11, 26, 15, 28, ink)
        c.rect(17, 26, 21, 28, ink)
    return outlined(draw), (15, 15)


def cursor_move():
    # Four arrows: the magnifier can be dragged away.
    def draw(c, ink):
        c.rect(15, 6, 17, 26, ink)
        c.rect(6, 15, 26, 17, ink)
        c.polygon([(16, 1), (21, 7), (11, 7)], ink)
        c.polygon([(16, 31), (21, 25), (11, 25)], ink)
        c.polygon([(1, 16), (7, 11), (7, 21)], ink)
        c.polygon([(31, 16), (25, 11), (25, 21)], ink)
    return outlined(draw), (16, 16)


def cursor_marker():
    # A red cross hair with a gap in the middle, drawn into the magnified view.
    c = Canvas(32, 32, (0, 0, 0), alpha=0)
    red = (230, 20, 20)
    c.rect(15, 3, 17, 12, red)
    c.rect(15, 20, 17, 29, red)
    c.rect(3, 15, 12, 17, red)
    c.rect(20, 15, 29, 17, red)
    return hard_alpha(c), (16, 16)


def cursor_updown():
    def draw(c, ink):
        c.rect(15, 7, 17, 25, ink)
        c.polygon([(16, 1), (23, 9), (9, 9)], ink)
        c.polygon([(16, 31), (23, 23), (9, 23)], ink)
        c.rect(9, 15, 23, 17, ink)
    return outlined(draw), (16, 16)


# ---- Output ----------------------------------------------------------------------------------

def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_resource_pictures.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    def write(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    previews = {
        "preview_ellipse.bmp": preview_ellipse,
        "preview_freehand.bmp": preview_freehand,
        "preview_rectangle.bmp": preview_rectangle,
        "preview_client.bmp": preview_client,
        "preview_window.bmp": preview_window,
        "preview_animation.bmp": preview_animation,
        "preview_menu_cascade.bmp": lambda: preview_menus(cascade=True, bar=False),
        "preview_scrolling.bmp": preview_scrolling,
        "preview_client_under_cursor.bmp": preview_client_under_cursor,
        "preview_window_under_cursor.bmp": preview_window_under_cursor,
        "preview_menu.bmp": lambda: preview_menus(cascade=False, bar=False),
        "preview_menu_cascade_bar.bmp": lambda: preview_menus(cascade=True, bar=True),
        "preview_menu_bar.bmp": lambda: preview_menus(cascade=False, bar=True),
    }
    for name, draw in previews.items():
        write(name, bmp24(draw()))

    write("tab_images.bmp", bmp24(strip([tab_activation(), tab_image(), tab_destination(),
                                         tab_source(), tab_options()])))
    write("color_types.bmp", bmp24(colour_types()))
    write("button_images.bmp", bmp24(strip([button_folder(), button_document(),
                                            button_save_preset(), button_delete_preset()])))

    sizes = (16, 32, 48)
    write("app.ico", icon_file([camera(s) for s in sizes]))
    write("tray_armed.ico", icon_file([camera(s, dot=(40, 170, 40)) for s in sizes]))
    write("tray_capturing.ico", icon_file([camera(s, dot=(220, 30, 30)) for s in sizes]))

    cursors = {
        "builtin_arrow.cur": cursor_arrow,
        "builtin_hand.cur": cursor_hand,
        "builtin_cross.cur": cursor_cross,
        "builtin_ibeam.cur": cursor_ibeam,
        "magnifier_move.cur": cursor_move,
        "magnifier_marker.cur": cursor_marker,
        "numbox_drag.cur": cursor_updown,
    }
    for name, draw in cursors.items():
        canvas, hotspot = draw()
        write(name, icon_file([canvas], cursor_hotspot=hotspot))


if __name__ == "__main__":
    main()
