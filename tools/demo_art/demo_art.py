#!/usr/bin/env python3
"""Draws the demo game's images and writes them as one PNG texture page.

    demo_art.py OUT.png [SOURCE.qxs GAME.qxs]

With SOURCE and GAME it also writes GAME, a copy of the assembly text SOURCE whose page line
".texture W H ; page NAME" (NAME the base name of OUT) takes OUT's bytes (file=OUT), so that the page
is in the game data and draws from the first frame, and whose audio lines ".audio X ; sound FILE"
become ".audio FILE" (the build makes FILE beside GAME; X is what the text holds without it). SOURCE
alone leaves the page out of the game data: its texture group names the page file, read beside the
game once the page is first drawn.

The page is 256 x 256 pixels, drawn from code so that the demo needs no downloaded or checked-in
images. Where each image lies on the page (its rectangle) is fixed: demo/game.qxs names the same
rectangles in its texture-page entries, so a change of layout here is a change there too.

    grass tile   0,  0 32 x 32   the background layer tiles it
    wall        32,  0 32 x 32   a block the player places with a click
    coin        64,  0 16 x 16
    enemy       96,  0 32 x 32
    player       0, 32 4 frames of 32 x 32 side by side (a walk cycle)

Colours the tests read back from the window are named below (GRASS, PLAYER_BODY): the grass tile is
GRASS except its blades, and the player's body is PLAYER_BODY over its whole middle 12 x 12.
"""
import os
import re
import struct
import sys
import zlib

SIZE = 256
TRANSPARENT = (0, 0, 0, 0)
GRASS = (58, 140, 70, 255)
GRASS_BLADE = (72, 166, 84, 255)
WALL = (120, 120, 128, 255)
WALL_MORTAR = (80, 80, 88, 255)
COIN = (255, 204, 0, 255)
COIN_RIM = (196, 140, 0, 255)
COIN_SHINE = (255, 246, 180, 255)
ENEMY = (170, 40, 170, 255)
ENEMY_DARK = (110, 20, 110, 255)
PLAYER_BODY = (40, 96, 255, 255)
PLAYER_DARK = (20, 48, 150, 255)
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


class Page:
    def __init__(self, size):
        self.size = size
        self.pixels = [TRANSPARENT] * (size * size)

    def put(self, x, y, colour):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.pixels[y * self.size + x] = colour

    def rect(self, x, y, w, h, colour):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.put(i, j, colour)

    def disc(self, cx, cy, r, colour):
        # Pixel centres within r of (cx, cy).
        for j in range(int(cy - r) - 1, int(cy + r) + 2):
            for i in range(int(cx - r) - 1, int(cx + r) + 2):
                if (i + 0.5 - cx) ** 2 + (j + 0.5 - cy) ** 2 <= r * r:
                    self.put(i, j, colour)

    def png(self):
        rows = b"".join(
            b"\x00" + b"".join(bytes(self.pixels[y * self.size + x]) for x in range(self.size))
            for y in range(self.size))

        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

        header = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


def grass(page, x0, y0):
    page.rect(x0, y0, 32, 32, GRASS)
    # A few short blades, the same in every tile so that the tiling shows.
    for bx, by in ((4, 6), (13, 20), (22, 9), (27, 25), (8, 28)):
        page.rect(x0 + bx, y0 + by, 1, 3, GRASS_BLADE)
        page.put(x0 + bx + 1, y0 + by + 1, GRASS_BLADE)


def wall(page, x0, y0):
    page.rect(x0, y0, 32, 32, WALL_MORTAR)
    for row in range(4):
        shift = 0 if row % 2 == 0 else 8
        for b in range(-1, 2):
            bx = b * 16 + shift
            left, right = max(bx + 1, 0), min(bx + 16, 32)
            if right > left:
                page.rect(x0 + left, y0 + row * 8 + 1, right - left, 6, WALL)


def coin(page, x0, y0):
    page.disc(x0 + 8, y0 + 8, 7.5, COIN_RIM)
    page.disc(x0 + 8, y0 + 8, 6, COIN)
    page.rect(x0 + 5, y0 + 4, 2, 3, COIN_SHINE)


def enemy(page, x0, y0):
    page.disc(x0 + 16, y0 + 17, 14, ENEMY_DARK)
    page.disc(x0 + 16, y0 + 17, 12.5, ENEMY)
    for ex in (10, 20):
        page.rect(x0 + ex, y0 + 11, 4, 5, WHITE)
        page.rect(x0 + ex + 1, y0 + 13, 2, 2, BLACK)
    page.rect(x0 + 11, y0 + 22, 10, 2, ENEMY_DARK)


def player(page, x0, y0, frame):
    # Feet step forward and back over the four frames; the body and eyes stay put.
    step = (0, 3, 0, -3)[frame]
    page.rect(x0 + 9 + step, y0 + 26, 5, 5, PLAYER_DARK)
    page.rect(x0 + 18 - step, y0 + 26, 5, 5, PLAYER_DARK)
    page.disc(x0 + 16, y0 + 15, 12, PLAYER_DARK)
    page.disc(x0 + 16, y0 + 15, 10.5, PLAYER_BODY)
    page.rect(x0 + 10, y0 + 9, 12, 12, PLAYER_BODY)
    for ex in (11, 18):
        page.rect(x0 + ex, y0 + 5, 3, 3, WHITE)


def embed(source, game, page_path):
    """Copies source to game with the page line of page_path's file taking its bytes and each audio
    line naming the file it is given."""
    name = os.path.basename(page_path)
    pattern = re.compile(r"^(\.texture\s+\d+\s+\d+)\s*;\s*page\s+(\S+)\s*$")
    audio = re.compile(r"^\.audio\s+\S+\s*;\s*sound\s+(\S+)\s*$")
    found = 0
    lines = []
    with open(source, encoding="utf-8") as f:
        for line in f:
            m = pattern.match(line.rstrip("\n"))
            if m and os.path.basename(m.group(2)) == name:
                line = "%s file=%s\n" % (m.group(1), page_path)
                found += 1
            a = audio.match(line.rstrip("\n"))
            if a:
                line = ".audio %s\n" % a.group(1)
            lines.append(line)
    if found != 1:
        sys.stderr.write("demo_art.py: %s names the page %s %d times, not once\n" % (source, name, found))
        return 1
    with open(game, "w", encoding="utf-8") as f:
        f.writelines(lines)
    return 0


def main():
    if len(sys.argv) not in (2, 4):
        sys.stderr.write("usage: demo_art.py OUT.png [SOURCE.qxs GAME.qxs]\n")
        return 2
    page = Page(SIZE)
    grass(page, 0, 0)
    wall(page, 32, 0)
    coin(page, 64, 0)
    enemy(page, 96, 0)
    for frame in range(4):
        player(page, frame * 32, 32, frame)
    with open(sys.argv[1], "wb") as out:
        out.write(page.png())
    if len(sys.argv) == 4:
        return embed(sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
