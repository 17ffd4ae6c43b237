// The move commands: snapping to a grid, heading for a point, and stepping by the collision rules.
#include <cmath>

#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Commands_Internal.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr int32_t kDefaultSteps = 1000;

// The place test of a move: free of every instance, or of solid ones.
bool Free(CInstance* self, bool all, float x, float y) {
    return all ? Command_PlaceEmpty(self, -3, x, y) : Command_PlaceFree(self, x, y);
}

// A positive limit is rounded to the nearest whole number, ties to even: 2.5 gives 2 steps, and
// 0.4 gives none at all rather than the default.
int32_t Steps(float max) {
    return max <= 0.0f ? kDefaultSteps : int32_t(std::nearbyint(max));
}

float Cos(float degrees) {
    return std::cos(degrees * kPi / 180.0f);
}
float Sin(float degrees) {
    return std::sin(degrees * kPi / 180.0f);
}

} // namespace

void Command_MoveSnap(CInstance* self, float hsnap, float vsnap) {
    if (!Command_RequireSelf(self)) return;
    float x = self->m_x, y = self->m_y;
    // For example, with a grid of 16, x = 24 gives 1.5, rounded to 2, so 32; x = 40 gives 2.5,
    // also rounded to 2, so 32 again.
    if (hsnap > 0.0f) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0.0f) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

// The offsets only set the direction, so SetSpeed must come last to give the length. From (0, 0)
// towards (30, 40) at speed 5, the parts go from 30 and 40 to 3 and 4.
void CInstance::MoveTowardsPoint(float x, float y, float speed) {
    SetHSpeed(x - m_x);
    SetVSpeed(y - m_y);
    SetSpeed(speed);
}

void Command_MoveContact(CInstance* self, bool all, float direction, float max) {
    if (!Command_RequireSelf(self)) return;
    const int32_t n = Steps(max);
    const float c = Cos(direction), s = Sin(direction);
    if (!Free(self, all, self->m_x, self->m_y)) return;
    for (int32_t i = 0; i < n; ++i) {
        // The sine is subtracted because y grows downwards: direction 90 moves to y - 1.
        const float x = self->m_x + c, y = self->m_y - s;
        if (!Free(self, all, x, y)) return;
        self->SetPosition(x, y);
    }
}

void Command_MoveOutside(CInstance* self, bool all, float direction, float max) {
    if (!Command_RequireSelf(self)) return;
    const int32_t n = Steps(max);
    const float c = Cos(direction), s = Sin(direction);
    // The place is tested before each step, so a free start does not move. When the steps run out,
    // self may still not be free.
    for (int32_t i = 0; i < n && !Free(self, all, self->m_x, self->m_y); ++i)
        self->SetPosition(self->m_x + c, self->m_y - s);
}

void Command_MoveBounce(CInstance* self, bool advanced, bool all) {
    if (!Command_RequireSelf(self)) return;
    bool collided = false;
    // Going back counts as a collision, so the advanced form turns even if its first probes are
    // free.
    if (!Free(self, all, self->m_x, self->m_y)) {
        self->SetPosition(self->m_xprevious, self->m_yprevious);
        collided = true;
    }
    const float x = self->m_x, y = self->m_y;
    if (!advanced) {
        const float hs = self->m_hspeed, vs = self->m_vspeed;
        const bool h = Free(self, all, x + hs, y);
        const bool v = Free(self, all, x, y + vs);
        const bool d = Free(self, all, x + hs, y + vs);
        // A corner, with both axes blocked or only the diagonal, reverses both speeds; a single
        // blocked axis reverses its own.
        if ((!h && !v) || (h && v && !d)) {
            self->SetHSpeed(-hs);
            self->SetVSpeed(-vs);
        } else if (!h) {
            self->SetHSpeed(-hs);
        } else if (!v) {
            self->SetVSpeed(-vs);
        }
        return;
    }
    self->SettleMotion();
    const float a = 10.0f * std::nearbyint(self->m_direction / 10.0f);
    const float speed = self->m_speed;
    float e = a, g = a;
    for (int32_t i = 1; i <= 35; ++i) {
        // Probes step away from a on one side, then the other, up to 350 degrees; a itself is not
        // probed.
        e = a - 10.0f * float(i);
        if (Free(self, all, x + Cos(e) * speed, y - Sin(e) * speed)) break;
        collided = true;
    }
    for (int32_t i = 1; i <= 35; ++i) {
        g = a + 10.0f * float(i);
        if (Free(self, all, x + Cos(g) * speed, y - Sin(g) * speed)) break;
        collided = true;
    }
    // Mirrors the heading between the two free directions. Heading 320 onto a flat floor, e stops
    // at 180 and g at 360, giving 360 + 180 + 180 - 320 = 400, the same as 40.
    if (collided) self->SetDirection(e + g + 180.0f - a);
}
