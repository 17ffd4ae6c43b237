// The current draw depth: the z that every primitive is drawn at until it is set again (room drawing
// sets it per layer, scripts through gpu_set_depth). Main thread only.
#pragma once

// Held within -16000..16000; 0 until first set.
extern float g_DrawDepth;

// Clamps z to -16000..16000 (NaN: 0) and makes it the current draw depth.
void GR_SetDepth(float z);
// The clamp of GR_SetDepth without storing anything (layer depths).
float GR_ClampDepth(float z);
// The current draw depth.
float GR_GetDepth();
