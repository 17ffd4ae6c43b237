#!/usr/bin/env python3
"""Writes the launcher's font: the runner's built-in glyph page (Files/Font/Font_BuiltinData.cpp) as
compiled_game/launcher_font.png, and the glyph lines of compiled_game/launcher.qxs between its
"; glyphs:" markers. Each glyph keeps the rows 1 to 16 of its 18-row box (its ink lies in rows 2 to
16), so that a line of the launcher's text is 16 pixels high and two lines never overlap. The output
is committed; builds never run this.

    python3 tools/launcher_font/launcher_font.py
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "Files", "Font", "Font_BuiltinData.cpp")
PNG = os.path.join(ROOT, "compiled_game", "launcher_font.png")
QXS = os.path.join(ROOT, "compiled_game", "launcher.qxs")
BEGIN, END = "; glyphs: begin\n", "; glyphs: end\n"
FIRST_ROW, ROWS = 1, 16


def main():
    source = open(DATA, encoding="utf-8").read()
    glyphs = [tuple(int(v) for v in m) for m in
              re.findall(r"\{(\d+), (\d+), (\d+), (\d+), (\d+), (\d+), (-?\d+)\}", source)]
    if len(glyphs) != 96:
        sys.exit("launcher_font: expected 96 glyphs, found %d" % len(glyphs))
    start = source.index("g_BuiltinFontPng[")
    body = source[source.index("{", start) + 1:source.index("};", start)]
    png = bytes(int(v, 0) for v in re.findall(r"0x[0-9a-fA-F]+|\d+", body))
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("launcher_font: the built-in page is not a PNG")
    with open(PNG, "wb") as out:
        out.write(png)
    lines = "".join(".glyph %d %d %d %d %d %d %d\n" % (code, x, y + FIRST_ROW, w, min(h - FIRST_ROW, ROWS), shift, offset)
                    for code, x, y, w, h, shift, offset in glyphs)
    text = open(QXS, encoding="utf-8").read()
    if BEGIN not in text or END not in text:
        sys.exit("launcher_font: the glyph markers are missing from launcher.qxs")
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(QXS, "w", encoding="utf-8") as out:
        out.write(head + BEGIN + lines + END + tail)


if __name__ == "__main__":
    main()
