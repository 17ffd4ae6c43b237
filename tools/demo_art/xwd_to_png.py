#!/usr/bin/env python3
"""Converts a window capture of xwd (24-bit TrueColor, as the X server under scripts/run.sh makes)
into a PNG that any image viewer opens.

    xwd_to_png.py IN.xwd OUT.png

Refuses with a message (status 1) a file that is not such a capture or is cut short.
"""
import struct
import sys
import zlib


def read_xwd(data):
    if len(data) < 100:
        raise ValueError("too short for an xwd header")
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _bits_per_rgb, _map_entries,
     ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2:
        raise ValueError("not an xwd ZPixmap capture (version %d, format %d)" % (version, pixmap_format))
    if visual_class not in (4, 5) or bits_per_pixel not in (24, 32) or depth < 24:
        raise ValueError("not a 24-bit TrueColor capture")
    if width == 0 or height == 0 or width > 65535 or height > 65535:
        raise ValueError("a capture of %d x %d" % (width, height))
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    if bytes_per_line < width * step or start + bytes_per_line * height > len(data):
        raise ValueError("cut short: %d bytes for %d x %d" % (len(data), width, height))

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = (shift(red_mask), shift(green_mask), shift(blue_mask))
    order = "little" if byte_order == 0 else "big"
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        row = bytearray(b"\x00")
        for x in range(0, len(line), step):
            p = int.from_bytes(line[x:x + step], order)
            row += bytes(((p >> shifts[0]) & 0xFF, (p >> shifts[1]) & 0xFF, (p >> shifts[2]) & 0xFF))
        rows.append(bytes(row))
    return width, height, b"".join(rows)


def png(width, height, rows):
    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: xwd_to_png.py IN.xwd OUT.png\n")
        return 2
    try:
        with open(sys.argv[1], "rb") as f:
            width, height, rows = read_xwd(f.read())
    except (OSError, ValueError) as e:
        sys.stderr.write("xwd_to_png.py: %s: %s\n" % (sys.argv[1], e))
        return 1
    with open(sys.argv[2], "wb") as out:
        out.write(png(width, height, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
