// The library-wide settings that positioned sounds and new voices read: the remembered falloff model
// (0 to 8, initially 0) and the global listener mask (initially 1). Both are process-wide and outlive a
// library shutdown. Game thread only.
#pragma once

#include <cstdint>

// Stores the model number as it is; the caller refuses numbers outside 0 to 8.
void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetFalloffModel();
// The core distance model of the remembered number (0, then 0xD001 to 0xD008 in order); a number
// outside 0 to 8 logs "Audio falloff is an unknown model\n" at level 2 and gives -1.
int32_t Audio_GetDistanceModel();

void Audio_SetGlobalListenerMask(uint32_t mask);
uint32_t Audio_GetGlobalListenerMask();
