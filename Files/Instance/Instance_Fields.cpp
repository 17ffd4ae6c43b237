// The instance operations that keep derived state consistent when a field changes: motion components,
// alarms, bounding box, sprite and mask, image transform and the path block.
#include <cmath>

#include "Files/Code/Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"

InstanceList g_CollisionDirtyInstances = {nullptr, 0, 0};
bool g_CollisionKeepAllInTree = false;

namespace {

constexpr double kPi = 3.141592653589793;

} // namespace

void CollisionDirty_Clear() {
    for (int32_t i = 0; i < g_CollisionDirtyInstances.m_count; ++i)
        g_CollisionDirtyInstances.m_pItems[i]->m_collisionQueued = false;
    InstanceList_Free(&g_CollisionDirtyInstances);
}

void CInstance::SetPosition(float x, float y) {
    if (x == m_x && y == m_y) return; // the motion phase sets every instance's position every step
    m_x = x;
    m_y = y;
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

// A computed speed or direction within 0.0001 of a whole number becomes it, so that speed 5 at
// direction 90 moves by exactly (0, -5) rather than by a cosine residue.
static float Snap(float v) {
    const float n = std::nearbyint(v);
    return std::fabs(v - n) < 0.0001f ? n : v;
}

void CInstance::ComputeComponentsFromSpeed() {
    const float radians = m_direction * float(kPi) / 180.0f;
    m_hspeed = Snap(std::cos(radians) * m_speed);
    m_vspeed = Snap(-std::sin(radians) * m_speed);
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

// y grows downwards, so a direction of 90 moves up and a positive vspeed moves down.
void CInstance::ComputeSpeedFromComponents() {
    const double h = m_hspeed, v = m_vspeed;
    if (h != 0.0) {
        const double a = std::atan2(v, h) * 180.0 / kPi;
        m_direction = float(a <= 0.0 ? -a : 360.0 - a);
    } else if (v > 0.0) {
        m_direction = 270.0f;
    } else if (v < 0.0) {
        m_direction = 90.0f;
    } // a standstill keeps its direction
    m_direction = float(std::fmod(double(Snap(m_direction)), 360.0));
    m_speed = Snap(float(std::sqrt(h * h + v * v)));
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetHSpeed(float hspeed) {
    m_hspeed = hspeed;
    ComputeSpeedFromComponents();
}

void CInstance::SetVSpeed(float vspeed) {
    m_vspeed = vspeed;
    ComputeSpeedFromComponents();
}

void CInstance::SetDirection(double direction) {
    double wrapped = std::fmod(direction, 360.0);
    if (wrapped < 0.0) wrapped += 360.0;
    m_direction = float(wrapped);
    ComputeComponentsFromSpeed();
}

void CInstance::SetSpeed(double speed) {
    m_speed = float(speed);
    ComputeComponentsFromSpeed();
}

int32_t CInstance::GetAlarm(int32_t i) const {
    return i >= 0 && i < INSTANCE_ALARM_COUNT ? m_alarms[i] : -1;
}

void CInstance::SetAlarm(int32_t i, int32_t value) {
    if (i >= 0 && i < INSTANCE_ALARM_COUNT) m_alarms[i] = value;
}

void CInstance::ComputeBoundingBox(bool) {
    InstanceSpriteShape sprite;
    if (!Instance_SpriteShape(m_maskIndex >= 0 ? m_maskIndex : m_spriteIndex, &sprite)) {
        m_bboxLeft = m_bboxRight = m_x;
        m_bboxTop = m_bboxBottom = m_y;
    } else {
        // The sprite's rectangle about its origin, scaled, then turned by the angle (counter-clockwise on
        // screen, where y grows downwards).
        double left = -double(sprite.xOrigin) * m_imageXScale;
        double right = double(sprite.width - sprite.xOrigin) * m_imageXScale;
        double top = -double(sprite.yOrigin) * m_imageYScale;
        double bottom = double(sprite.height - sprite.yOrigin) * m_imageYScale;
        double radians = double(m_imageAngle) * kPi / 180.0;
        double c = std::cos(radians), s = std::sin(radians);
        double xs[4] = {left, right, left, right}, ys[4] = {top, top, bottom, bottom};
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (int i = 0; i < 4; ++i) {
            double rx = xs[i] * c + ys[i] * s;
            double ry = -xs[i] * s + ys[i] * c;
            if (i == 0 || rx < minX) minX = rx;
            if (i == 0 || rx > maxX) maxX = rx;
            if (i == 0 || ry < minY) minY = ry;
            if (i == 0 || ry > maxY) maxY = ry;
        }
        m_bboxLeft = float(m_x + minX);
        m_bboxRight = float(m_x + maxX);
        m_bboxTop = float(m_y + minY);
        m_bboxBottom = float(m_y + maxY);
    }
    m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
}

void CInstance::SetSpriteIndex(int32_t index) {
    m_spriteIndex = index;
    float frames = GetImageNumber();
    if (frames > 0.0f && (m_imageIndex >= frames || m_imageIndex < 0.0f)) {
        float wrapped = std::fmod(m_imageIndex, frames);
        m_imageIndex = wrapped < 0.0f ? wrapped + frames : wrapped;
    }
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetMaskIndex(int32_t index) {
    m_maskIndex = index;
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

float CInstance::GetImageNumber() const {
    InstanceSpriteShape sprite;
    return Instance_SpriteShape(m_spriteIndex, &sprite) ? float(sprite.frameCount) : 0.0f;
}

void CInstance::UpdatePlainDraw() {
    bool plain = m_imageXScale == 1.0f && m_imageYScale == 1.0f && m_imageAngle == 0.0f &&
                 m_imageAlpha == 1.0f && m_imageBlend == 0xFFFFFF;
    if (plain)
        m_instanceFlags |= INSTANCE_FLAG_PLAIN_DRAW;
    else
        m_instanceFlags &= ~INSTANCE_FLAG_PLAIN_DRAW;
}

void CInstance::SetImageXScale(float scale) {
    m_imageXScale = scale;
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    UpdatePlainDraw();
}

void CInstance::SetImageYScale(float scale) {
    m_imageYScale = scale;
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    UpdatePlainDraw();
}

void CInstance::SetImageAngle(float angle) {
    if (std::isnan(angle)) {
        QxError("Attempting to set image angle to NaN");
        return;
    }
    m_imageAngle = angle;
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    UpdatePlainDraw();
}

CInstancePathTimeline* CInstance::PathTimeline() {
    if (m_pPathTimeline == nullptr) m_pPathTimeline = new CInstancePathTimeline();
    return m_pPathTimeline;
}

static float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

void CInstance::SetPathPosition(float position) {
    PathTimeline()->pathPosition = Clamp01(position);
}

void CInstance::SetPathPositionPrevious(float position) {
    PathTimeline()->pathPositionPrevious = Clamp01(position);
}

void CInstance::MarkCollisionDirty() {
    // A flag, not a search of the queue: every move of every instance comes through here.
    if (m_collisionQueued) return;
    InstanceList_Push(&g_CollisionDirtyInstances, this);
    m_collisionQueued = true;
}

void CInstance::RemoveFromCollisionTree() {
    m_instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
    if (m_collisionQueued) InstanceList_Remove(&g_CollisionDirtyInstances, this);
    m_collisionQueued = false;
}
