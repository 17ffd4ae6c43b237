/*
 * Storage for the debug overlay's two window masks, initially zero.
 */
#include "Files/Option/DebugOverlayOptions.h"

uint32_t DebugOverlay_WindowMask = 0;
uint32_t DebugOverlay_CollapsedMask = 0;
