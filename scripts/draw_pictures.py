#!/usr/bin/env python3
"""Draws the wizard's product picture and program icon from nothing but code.

Writes into OUT: kova.bmp (the welcome screen's picture, 164 x 314, 24-bit),
kovaprog.ico (the windows' icon, 16, 32 and 48 pixels, 32-bit with alpha),
and art_data.cpp, which carries both files' bytes into the program as the
pictures it shows when its payload brings none.

usage: draw_pictures.py OUT
"""
import struct
import sys
from pathlib import Path

# 5 x 7 letters, one string per row, '#' set.
FONT = {
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
}

NAVY = (16, 47, 102)
TEAL = (22, 128, 140)
GOLD = (240, 190, 60)
WHITE = (255, 255, 255)


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[fill for _ in range(w)] for _ in range(h)]

    def put(self, x, y, rgba):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = rgba

    def rect(self, x0, y0, x1, y1, rgba):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.px[y][x] = rgba

    def text(self, s, x, y, scale, rgba, gap=1):
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col, b in enumerate(bits):
                    if b == "#":
                        self.rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, rgba)
            x += (5 + gap) * scale

    def rounded(self, x0, y0, x1, y1, r, top, bottom):
        """A rounded square filled with a vertical gradient from top to bottom."""
        for y in range(y0, y1):
            c = mix(top, bottom, (y - y0) / max(1, y1 - y0 - 1))
            for x in range(x0, x1):
                dx = max(x0 + r - x - 0.5, 0, x - (x1 - r) + 0.5)
                dy = max(y0 + r - y - 0.5, 0, y - (y1 - r) + 0.5)
                if dx * dx + dy * dy <= r * r:
                    self.put(x, y, c + (255,))


def picture():
    w, h = 164, 314
    c = Canvas(w, h)
    for y in range(h):
        row = mix(NAVY, TEAL, y / (h - 1)) + (255,)
        for x in range(w):
            c.px[y][x] = row
    # A column chart rising to the right: budget figures, the product's world.
    base = 200
    for i, height in enumerate([40, 64, 52, 92]):
        x = 26 + i * 30
        c.rect(x, base - height, x + 20, base, WHITE + (255,))
        c.rect(x, base - height, x + 20, base - height + 6, GOLD + (255,))
    c.rect(18, base, w - 18, base + 3, GOLD + (255,))
    c.text("KOVA", 23, 236, 4, WHITE + (255,))
    c.rect(23, 272, 23 + 4 * 6 * 4 - 4, 275, GOLD + (255,))
    return c


def icon(size):
    c = Canvas(size, size)
    r = max(2, size // 6)
    c.rounded(0, 0, size, size, r, mix(NAVY, TEAL, 0.2), TEAL)
    scale = max(1, size // 10)
    x = (size - 5 * scale) // 2
    y = (size - 7 * scale) // 2
    c.text("K", x, y, scale, WHITE + (255,))
    c.rect(x, y + 7 * scale + max(1, scale // 2), x + 5 * scale, y + 7 * scale + max(1, scale // 2) + max(1, scale // 2), GOLD + (255,))
    return c


def bmp24(c):
    stride = (c.w * 3 + 3) & ~3
    rows = []
    for y in reversed(range(c.h)):
        row = bytearray()
        for x in range(c.w):
            r, g, b, _ = c.px[y][x]
            row += bytes((b, g, r))
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return head + info + data


def ico_entry(c):
    xor = bytearray()
    for y in reversed(range(c.h)):
        for x in range(c.w):
            r, g, b, a = c.px[y][x]
            xor += bytes((b, g, r, a))
    mask_stride = ((c.w + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(c.h)):
        row = bytearray(mask_stride)
        for x in range(c.w):
            if c.px[y][x][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + bytes(xor) + bytes(mask)


def ico(canvases):
    entries = [ico_entry(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for c, e in zip(canvases, entries):
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(e), offset)
        offset += len(e)
    return out + b"".join(entries)


def cpp_array(name, data):
    lines = []
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
    return "const std::uint8_t %s[] = {\n%s\n};\n" % (name, "\n".join(lines))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    pic = bmp24(picture())
    icn = ico([icon(16), icon(32), icon(48)])
    (out / "kova.bmp").write_bytes(pic)
    (out / "kovaprog.ico").write_bytes(icn)
    src = ("// Made by scripts/draw_pictures.py; not to be edited.\n"
           "#include \"wizard/art.h\"\n\n#include <cstdint>\n\nnamespace kova::wizard {\nnamespace {\n\n"
           + cpp_array("kPicture", pic) + cpp_array("kIcon", icn) +
           "\n}  // namespace\n\n"
           "const std::vector<std::uint8_t>& builtInPicture() {\n"
           "  static const std::vector<std::uint8_t> bytes(std::begin(kPicture), std::end(kPicture));\n"
           "  return bytes;\n}\n\n"
           "const std::vector<std::uint8_t>& builtInIcon() {\n"
           "  static const std::vector<std::uint8_t> bytes(std::begin(kIcon), std::end(kIcon));\n"
           "  return bytes;\n}\n\n}  // namespace kova::wizard\n")
    (out / "art_data.cpp").write_text(src)


if __name__ == "__main__":
    main()
