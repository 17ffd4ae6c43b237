#include "Files/Debug/DebugOverlay.h"

uint32_t DebugOverlay_WindowMask = 0;
uint32_t DebugOverlay_CollapsedMask = 0;
float DebugOverlay_Scale = 1.0f;
float DebugOverlay_Alpha = 0.8f;
int32_t DebugOverlay_TextureSwaps = 0;
int32_t DebugOverlay_VertexBatches = 0;
uint32_t DebugOverlay_FrameCounter = 0;
float DebugOverlay_FpsReal = 0.0f;

void DebugOverlay_Init() {
    DebugOverlay_TextureSwaps = 0;
    DebugOverlay_VertexBatches = 0;
    ++DebugOverlay_FrameCounter;
}

void DebugOverlay_DrawMenuBar() {
    // Nothing to draw or render while the overlay is closed, and nothing opens it yet.
}
