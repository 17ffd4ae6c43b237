// One input of the run-time sprite fuzz target, shared with the test that replays its kept findings:
// the first byte chooses the load settings (frame count 1 to 8 in bits 0-2, precise, remove background
// and smooth in bits 3-5) and whether the rest is a "data:" text (bit 6) or the bytes of an image file;
// the rest is loaded into a sprite as sprite_add and sprite_replace load a file, and, when that gives a
// bitmap sprite, its frames are written back out as sprite_save would. A load must either fail with
// the sprite left empty or give frames whose bitmaps hold the whole frame.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the input loaded.
bool SpriteFuzz_OneInput(const uint8_t* data, size_t size);
