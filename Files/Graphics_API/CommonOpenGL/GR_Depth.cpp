#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"

namespace {
constexpr float kDepthLimit = 16000.0f;
}

float g_DrawDepth = 0.0f;

float GR_ClampDepth(float z) {
    // A NaN depth would pass both comparisons and reach every vertex.
    if (z != z) return 0.0f;
    if (z < -kDepthLimit) return -kDepthLimit;
    if (z > kDepthLimit) return kDepthLimit;
    return z;
}

void GR_SetDepth(float z) {
    g_DrawDepth = GR_ClampDepth(z);
}

float GR_GetDepth() {
    return g_DrawDepth;
}
