// Emitting one vector shape into the batch: every part's fill (solid, per-vertex colours, gradient
// ramp or bitmap), its anti-aliasing fringe, and its line. Vertices are transformed on the CPU into
// process-wide scratch arrays of kVectorMaxPartVertices; a part with more fill vertices (or fringe
// offsets) than that is reported on the main console at every draw and skipped whole. Main thread
// only, not re-entrant.
#pragma once

#include <cstdint>

class CSprite;
struct GLTexture;
struct VectorItems;
struct VectorShape;

struct VectorDrawParams {
    float matrix[16];         // shape space to the room, row-vector
    float gradientMatrix[16]; // gradient space to the ramp's texture space
    bool antiAlias = false;
    float fringeWidth = 1.0f; // in shape units
    // A user shader is set: solid and per-vertex fills then draw 24-byte vertices with the sprite's
    // texture at one texel instead of 16-byte untextured ones.
    bool textured = false;
    GLTexture* texture = nullptr;
    float texelU = 0.0f, texelV = 0.0f;
    uint32_t colour = 0xFFFFFFFFu;     // the draw colour, red in the low byte, with its alpha
    uint32_t fringeBase = 0x00FFFFFFu; // the same without alpha
    int32_t multiply[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    int32_t fringeAdd[4] = {0, 0, 0, 0};
    const CSprite* sprite = nullptr;    // its frames hold the page entries fills name
    int32_t frameEntries = 0;           // how many page entries its frames array holds
    const VectorItems* items = nullptr; // the dictionary bitmap fills name (null: none)
};

void Vector_DrawShape(const VectorShape& shape, const VectorDrawParams& params);
