// What sprite drawing shares with its tests and the other drawing code: the sphere test against the
// view frustum and the profiler marks of the sprite draws. The draw operations are CSprite's
// (Sprite_Main.h). Main thread only.
#pragma once

#include <cstdint>

// False as soon as the sphere lies wholly behind one of the six planes (a, b, c, d), in their order:
// a x + b y + c z + d < -radius.
inline bool Frustum_SphereVisible(const float* planes, float x, float y, float z, float radius) {
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
        const float* p = planes + 4 * i;
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < -radius) return false;
    }
    return true;
}
