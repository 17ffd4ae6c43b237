// Keeping the vertices the batch flushes, textured (24-byte {u, v, colour, x, y, z}) and untextured
// (16-byte {x, y, z, colour}), for tests that read back what drawing handed the renderer without a GL
// context.
#pragma once

#include <cstdint>
#include <vector>

struct BatchVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

struct BatchVertex16 {
    float x, y, z;
    uint32_t colour;
};

// Every vertex kept since the last clear, in flush order, one list per layout.
std::vector<BatchVertex>& KeptBatchVertices();
std::vector<BatchVertex16>& KeptBatchVertices16();

// Every draw the batch flushed since the last clear (all layouts): its primitive type, vertex count
// and layout.
struct BatchDraw {
    int32_t type, count, layout;
};
std::vector<BatchDraw>& KeptBatchDraws();

// Installs the keeping seam (and clears what was kept) while the object lives; the batch's own seam
// comes back afterwards. Vertices of other layouts are ignored.
class KeepBatchVertices {
public:
    KeepBatchVertices();
    ~KeepBatchVertices();
    KeepBatchVertices(const KeepBatchVertices&) = delete;
    KeepBatchVertices& operator=(const KeepBatchVertices&) = delete;
};
