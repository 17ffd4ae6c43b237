// Keeping the textured vertices the batch flushes (24-byte {u, v, colour, x, y, z}), for tests that
// read back what drawing handed the renderer without a GL context.
#pragma once

#include <cstdint>
#include <vector>

struct BatchVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// Every vertex kept since the last clear, in flush order.
std::vector<BatchVertex>& KeptBatchVertices();

// Installs the keeping seam (and clears what was kept) while the object lives; the batch's own seam
// comes back afterwards. Vertices of other layouts are ignored.
class KeepBatchVertices {
public:
    KeepBatchVertices();
    ~KeepBatchVertices();
    KeepBatchVertices(const KeepBatchVertices&) = delete;
    KeepBatchVertices& operator=(const KeepBatchVertices&) = delete;
};
