// Which windows of the debug overlay are open and which are collapsed: options that -debug,
// -audiodebug and the game's header set at start-up, and that the overlay (Files/Debug/DebugOverlay.h)
// reads every frame. Main thread only.
#pragma once

#include <cstdint>

// Bit 30: the overlay is open; the low bits say which windows are visible (0x2 FPS, 0x4 Log).
extern uint32_t DebugOverlay_WindowMask;
// The same window bits: a set bit shows that window collapsed to its title bar.
extern uint32_t DebugOverlay_CollapsedMask;

// The mask values of -debug and -audiodebug.
constexpr uint32_t kDebugOverlayMaskDebug = 0x40000002u;
constexpr uint32_t kDebugOverlayMaskAudio = 0x40000010u;
