// The debug overlay's frame: started by the graphics scene start, ended by the scene end, with the
// per-frame counters that the renderer feeds. The overlay's windows and menu bar are drawn only
// while it is open; the window mask stays 0 until something opens it.
#pragma once

#include <cstdint>

// Bit 30: the overlay is open; the low bits say which windows are visible (0x2 FPS, 0x4 Log).
// Main thread only.
extern uint32_t DebugOverlay_WindowMask;
// The same window bits: a set bit shows that window collapsed to its title bar.
extern uint32_t DebugOverlay_CollapsedMask;
// Layout scale of the overlay, 0.5 to 4 (1 at start), and the background alpha of its windows, 0 to 1
// (0.8 at start).
extern float DebugOverlay_Scale;
extern float DebugOverlay_Alpha;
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
