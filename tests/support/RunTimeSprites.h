// Shared by the tests of sprites made at run time: images to load, the event-60 maps the pump
// delivers, and a scope that empties the sprite and texture tables and the request list around a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureTable.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Sprite/Sprite_Main.h"

struct Rgba8 {
    uint8_t r, g, b, a;
};

// An 8-bit RGBA PNG of width x height whose pixel (x, y) is colour(x, y).
std::string RunTimePng(int width, int height, const std::function<Rgba8(int, int)>& colour);
// The pixel of a frame bitmap as bytes R, G, B, A.
Rgba8 BitmapPixel(const CSprite* sprite, int frame, int x, int y);
// A format-7 TBitmap (bytes R, G, B, A) of width x height, every pixel colour.
TBitmap* SolidTBitmap(int width, int height, Rgba8 colour);

// One delivered event 60, read from its map.
struct ImageEvent {
    std::string filename;
    double id = 0, httpStatus = 0, status = 0;
};
// Runs the pump once and returns the event-60 maps it delivered.
std::vector<ImageEvent> PumpImageEvents();

// Empty tables and request list before and after the test.
class RunTimeSpriteTables {
public:
    RunTimeSpriteTables();
    ~RunTimeSpriteTables();
    RunTimeSpriteTables(const RunTimeSpriteTables&) = delete;
    RunTimeSpriteTables& operator=(const RunTimeSpriteTables&) = delete;
};

// A 22-byte record's fields.
inline TexturePageEntryFields RecordOf(const CSprite* sprite, int frame) {
    return GR_Texture_ReadPageEntry(sprite->m_ppFrames[frame]);
}
