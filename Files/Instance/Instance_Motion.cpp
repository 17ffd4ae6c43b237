// The per-step motion of an instance: friction and gravity, and following a path.
#include <cmath>

#include "Files/Instance/Instance.h"
#include "Files/Path/Path.h"

namespace {

constexpr double kPi = 3.141592653589793;

} // namespace

// Friction works on m_speed and gravity on the components, and each then rebuilds the other form.
// Friction goes first, so gravity is added to components already slowed.
void CInstance::ApplyFrictionAndGravity() {
    SettleMotion();
    if (m_friction != 0.0f && m_speed != 0.0f) {
        // Friction pulls towards 0 from either side: with friction 0.5, 3 becomes 2.5 and -3
        // becomes -2.5, while 0.2 would become -0.3 and is set to 0 below. A negative friction
        // speeds the instance up.
        const float slowed = m_speed > 0.0f ? m_speed - m_friction : m_speed + m_friction;
        bool changed = false;
        if ((m_speed > 0.0f && slowed < 0.0f) || (m_speed < 0.0f && slowed > 0.0f)) {
            m_speed = 0.0f; // friction stops an instance, it never turns it round
            changed = true;
        } else if (slowed != m_speed) {
            m_speed = slowed;
            changed = true;
        }
        if (changed) ComputeComponentsFromSpeed();
    }
    if (m_gravity != 0.0f) {
        const double radians = double(m_gravityDirection) * kPi / 180.0;
        m_hspeed = float(double(m_hspeed) + std::cos(radians) * double(m_gravity));
        // Subtracted because y grows downwards: at direction 270 the sine is -1, so m_vspeed rises
        // by m_gravity while m_hspeed barely changes.
        m_vspeed = float(double(m_vspeed) - std::sin(radians) * double(m_gravity));
        ComputeSpeedFromComponents();
    }
}

void CInstance::StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale,
                          float orientation) {
    CInstancePathTimeline* block = PathTimeline();
    block->pathIndex = path;
    if (path < 0) return;
    const CPath* p = Path_Get(path);
    // AdvancePath divides by the length, so a path without one is refused here; the negated test
    // also catches NaN.
    if (p == nullptr || !(p->GetLength() > 0.0f)) {
        block->pathIndex = -1;
        return;
    }
    block->pathSpeed = speed;
    block->pathPosition = speed >= 0.0f ? 0.0f : 1.0f;
    block->pathPositionPrevious = block->pathPosition;
    block->pathScale = scale;
    if (scale < 0.0f) {
        block->pathIndex = -1;
        return;
    }
    block->pathOrientation = orientation;
    block->pathEndAction = endAction;
    if (relative) {
        block->pathOriginX = m_x;
        block->pathOriginY = m_y;
    } else {
        const float at = block->pathPosition;
        SetPosition(p->GetX(at), p->GetY(at));
        // The origin is the path's first point even when a negative speed starts at its end,
        // because AdvancePath measures each target from that point.
        block->pathOriginX = p->GetX(0.0f);
        block->pathOriginY = p->GetY(0.0f);
    }
}

// Returns true on a step that reaches either end with a nonzero pathSpeed, whatever the end action
// then does.
bool CInstance::AdvancePath() {
    CInstancePathTimeline* block = m_pPathTimeline;
    if (block == nullptr) return false;
    const CPath* path = Path_Get(block->pathIndex);
    if (path == nullptr || !(path->GetLength() > 0.0f)) return false;
    SettleMotion();

    const double o = double(block->pathOrientation) * kPi / 180.0;
    const double cosO = std::cos(o), sinO = std::sin(o);
    const PathPoint here = path->GetPosition(block->pathPosition);
    // The point's speed is a percentage, and dividing by the scale keeps the distance covered the
    // same: with point speed 100, pathSpeed 4 and length 200 the step is 0.02 at scale 1 and 0.01
    // at scale 2, 4 units either way.
    float step = here.speed / (block->pathScale * 100.0f) * block->pathSpeed / path->GetLength();
    // A path scaled to nothing has no length to move along; its position stays where it is rather
    // than becoming NaN.
    if (!std::isfinite(step)) step = 0.0f;
    float position = block->pathPosition + step;
    // Overshoot is dropped here: 0.99 + 0.02 gives 1, so a restart begins at exactly 0.
    position = position < 0.0f ? 0.0f : (position > 1.0f ? 1.0f : position);

    bool ended = false;
    if (position <= 0.0f || position >= 1.0f) {
        ended = block->pathSpeed != 0.0f;
        const bool atStart = position < 0.0f || (position == 0.0f && block->pathSpeed < 0.0f);
        const bool atEnd = position > 1.0f || (position == 1.0f && block->pathSpeed > 0.0f);
        switch (block->pathEndAction) {
        case 0: // stop
            if (atStart) {
                position = 0.0f;
                // Ends the following from the next step on; the local path pointer is still used
                // below to put the instance on the end point.
                block->pathIndex = -1;
            } else if (atEnd) {
                position = 1.0f;
                block->pathIndex = -1;
            }
            break;
        case 1: // restart
            if (atStart)
                position += 1.0f;
            else if (atEnd)
                position -= 1.0f;
            break;
        case 2: { // continue from where the path ended
            const PathPoint first = path->GetPosition(0.0f), last = path->GetPosition(1.0f);
            const double dx = double(last.x) - first.x, dy = double(last.y) - first.y;
            // The origin moves by the whole path, scaled and turned, so the next lap starts where
            // this one finished. With first (0, 0), last (100, 0), scale 1 and orientation 0, an
            // origin of (10, 10) becomes (110, 10) going forwards.
            const auto offsetX = float(block->pathScale * (cosO * dx + sinO * dy));
            const auto offsetY = float(block->pathScale * (cosO * dy - sinO * dx));
            if (atStart) {
                block->pathOriginX -= offsetX;
                block->pathOriginY -= offsetY;
                position += 1.0f;
            } else if (atEnd) {
                block->pathOriginX += offsetX;
                block->pathOriginY += offsetY;
                position -= 1.0f;
            }
            break;
        }
        case 3: // reverse
            if (atStart) {
                // The clamp has left position at exactly 0 or 1, so it stays on that end and only
                // the sign of pathSpeed changes.
                position = -position;
                block->pathSpeed = std::fabs(block->pathSpeed);
            } else if (atEnd) {
                position = 2.0f - position;
                block->pathSpeed = -std::fabs(block->pathSpeed);
            }
            break;
        default:
            position = 1.0f;
            block->pathIndex = -1;
            break;
        }
    }
    block->pathPosition = position;

    // The point, offset from the path's first point, scaled and turned about the path origin.
    const PathPoint target = path->GetPosition(position), first = path->GetPosition(0.0f);
    const double dx = double(target.x) - first.x, dy = double(target.y) - first.y;
    const auto nx = float(block->pathOriginX + block->pathScale * (cosO * dx + sinO * dy));
    const auto ny = float(block->pathOriginY + block->pathScale * (cosO * dy - sinO * dx));
    // The move shows as hspeed and vspeed (so direction follows the path) but speed ends at 0: the
    // path, not the speed, moves the instance.
    if (nx - m_x != m_hspeed) {
        m_hspeed = nx - m_x;
        ComputeSpeedFromComponents();
    }
    if (ny - m_y != m_vspeed) {
        m_vspeed = ny - m_y;
        ComputeSpeedFromComponents();
    }
    if (m_speed != 0.0f) {
        m_speed = 0.0f;
        ComputeComponentsFromSpeed();
    }
    // Must come last: the speeds above are differences from the old m_x and m_y.
    SetPosition(nx, ny);
    return ended;
}
