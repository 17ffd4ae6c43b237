// The debug overlay's frame: started by the graphics scene start, ended by the scene end, with the
// per-frame counters that the renderer feeds. The overlay's windows and menu bar are drawn only
// while it is open; the window mask stays 0 until something opens it.
#pragma once

#include <cstdint>

// Bit 30: the overlay is open. Main thread only.
extern uint32_t DebugOverlay_WindowMask;
// Counted by the renderer, zeroed at each frame start.
extern int32_t DebugOverlay_TextureSwaps;
extern int32_t DebugOverlay_VertexBatches;
// The measured frame rate, stored by the overlay's frame update (fps_real).
extern float DebugOverlay_FpsReal;
// Running frame counter (other subsystems age their caches by it).
extern uint32_t DebugOverlay_FrameCounter;

// Frame start: zeroes the per-frame counters and advances the frame counter.
void DebugOverlay_Init();
// Frame end.
void DebugOverlay_DrawMenuBar();
