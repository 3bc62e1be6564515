#!/usr/bin/env python3
"""Draws the program's keycap icon and writes every icon file the packaging lists.

Run from anywhere: python3 config/icons/make_icons.py. Needs only the standard library, so the
committed files can be remade on any machine.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BASE = (0x2B, 0x33, 0x40)     # the cap's sides
FACE_TOP = (0xF4, 0xF6, 0xFA)  # the top face, lit from above
FACE_LOW = (0xD5, 0xDB, 0xE5)
ACCENT = (0xE8, 0x6A, 0x2C)    # the home-row bump


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def sample(x, y):
    """Colour of the point (x, y) of the unit square, or None where the icon is transparent."""
    if not inside_rounded(x, y, 0.06, 0.08, 0.94, 0.94, 0.18):
        return None
    if inside_rounded(x, y, 0.39, 0.50, 0.61, 0.56, 0.03):
        return ACCENT
    if inside_rounded(x, y, 0.16, 0.14, 0.84, 0.76, 0.12):
        t = (y - 0.14) / 0.62
        return tuple(round(a + (b - a) * t) for a, b in zip(FACE_TOP, FACE_LOW))
    return BASE


def render(size, grid=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(grid):
                for sx in range(grid):
                    colour = sample((px + (sx + 0.5) / grid) / size, (py + (sy + 0.5) / grid) / size)
                    if colour is not None:
                        r, g, b, hits = r + colour[0], g + colour[1], b + colour[2], hits + 1
            if hits:
                row += bytes((r // hits, g // hits, b // hits, 255 * hits // (grid * grid)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in render(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose images are stored as PNG, in the given order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    pngs = {size: png(size) for size in (16, 24, 32, 48, 64, 128, 256)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(s, pngs[s]) for s in (32, 16, 24, 48, 64, 256)]),
        "icon.icns": icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic07", pngs[128]),
                           (b"ic08", pngs[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
