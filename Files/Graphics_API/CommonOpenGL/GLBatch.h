// Submission to OpenGL: the batch flush and the clear.
//
// Nothing can be queued for drawing yet (vertices arrive with the batcher), so a flush has nothing
// to draw; callers already flush wherever the batch must be empty.
#pragma once

#include <cstdint>

// Clear flags.
enum : uint32_t {
    CLEAR_COLOUR = 1,
    CLEAR_DEPTH = 2,
    CLEAR_STENCIL = 4,
};

namespace Graphics {
// Draws what is pending.
void FlushBatch();
// Clears the current target's colour (colour word, red in the low byte), depth (z in -1..1 becomes
// z x 0.5 + 0.5) and stencil as the flags say, within the scissor unless the viewport covers the
// whole target. Nothing with flags 0 or before the device is ready. The GL state it changes to do
// so is put back afterwards.
void Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth);
} // namespace Graphics

// Forgets the batch's primitive type, vertices and strip join.
void Batch_Reset();
