// The instance operations that keep derived state consistent when a field changes: motion components,
// alarms, bounding box, sprite and mask, image transform and the path block.
#include <cmath>

#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Value/Error.h"
#include "Platform/Timing.h"

CollisionList g_CollisionDirtyList;
CollisionList g_CollisionEventList;
bool g_CollisionTreeHoldsAll = false;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kPiF = 3.1415927f;

} // namespace

void CollisionList_Unlink(CollisionLink* link) {
    if (link->owner == nullptr) return;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link->prev = link;
    --link->owner->count;
    link->owner = nullptr;
}

void CollisionList_PushFront(CollisionList* list, CollisionLink* link) {
    CollisionList_Unlink(link);
    CollisionLink* head = &list->sentinel;
    link->next = head->next;
    link->prev = head;
    head->next->prev = link;
    head->next = link;
    link->owner = list;
    ++list->count;
}

void CollisionList_Clear(CollisionList* list) {
    while (!list->Empty()) CollisionList_Unlink(list->sentinel.next);
}

// The box is out of date and the collision tree has to look at the instance again.
void CInstance::MarkMoved() {
    m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    MarkCollisionDirty();
}

void CInstance::SetPosition(float x, float y) {
    // The motion phase sets every instance's position every step; a skeleton follows every write.
    if (x == m_x && y == m_y && m_pSkeleton == nullptr) return;
    m_x = x;
    m_y = y;
    MarkMoved();
}

// A computed speed or direction within 0.0001 of a whole number becomes it, so that speed 5 at
// direction 90 moves by exactly (0, -5) rather than by a cosine residue.
static float Snap(float v) {
    const float n = std::nearbyint(v);
    return std::fabs(v - n) < 0.0001f ? n : v;
}

void CInstance::ComputeComponentsFromSpeed() {
    SettleMotion();
    const float radians = m_direction * kPiF / 180.0f;
    m_hspeed = Snap(std::cos(radians) * m_speed);
    m_vspeed = Snap(-std::sin(radians) * m_speed);
    MarkMoved();
}

namespace {

// y grows downwards, so a direction of 90 moves up and a positive vspeed moves down. direction holds
// the one before, which a standstill keeps.
void DirectionAndSpeed(double h, double v, float* direction, float* speed) {
    if (h != 0.0) {
        const double a = std::atan2(v, h) * 180.0 / kPi;
        *direction = float(a <= 0.0 ? -a : 360.0 - a);
    } else if (v > 0.0) {
        *direction = 270.0f;
    } else if (v < 0.0) {
        *direction = 90.0f;
    } // a standstill keeps its direction
    *direction = float(std::fmod(double(Snap(*direction)), 360.0));
    *speed = Snap(float(std::sqrt(h * h + v * v)));
}

// Whether the components alone decide the direction: not a standstill, nor a NaN vspeed beside a
// zero hspeed (both keep the direction before).
bool DecidesDirection(float h, float v) {
    return h != 0.0f || v > 0.0f || v < 0.0f;
}

} // namespace

void CInstance::ComputeSpeedFromComponents() {
    m_motionPending = false;
    DirectionAndSpeed(m_hspeed, m_vspeed, &m_direction, &m_speed);
    MarkMoved();
}

void CInstance::SettleMotionNow() const {
    m_motionPending = false;
    DirectionAndSpeed(m_hspeed, m_vspeed, &m_direction, &m_speed);
}

void CInstance::SetHSpeed(float hspeed) {
    if (hspeed == m_hspeed) return;
    SettleMotion();
    m_hspeed = hspeed;
    ComputeSpeedFromComponents();
}

void CInstance::SetVSpeed(float vspeed) {
    if (vspeed == m_vspeed) return;
    SettleMotion();
    m_vspeed = vspeed;
    ComputeSpeedFromComponents();
}

void CInstance::SetHSpeedDeferred(float hspeed) {
    if (hspeed == m_hspeed) return;
    if (!DecidesDirection(hspeed, m_vspeed)) {
        SetHSpeed(hspeed);
        return;
    }
    m_hspeed = hspeed;
    m_motionPending = true;
    MarkMoved();
}

void CInstance::SetVSpeedDeferred(float vspeed) {
    if (vspeed == m_vspeed) return;
    if (!DecidesDirection(m_hspeed, vspeed)) {
        SetVSpeed(vspeed);
        return;
    }
    m_vspeed = vspeed;
    m_motionPending = true;
    MarkMoved();
}

void CInstance::SetDirection(float direction) {
    SettleMotion();
    float wrapped = std::fmod(direction, 360.0f);
    if (wrapped < 0.0f) wrapped += 360.0f;
    m_direction = wrapped;
    ComputeComponentsFromSpeed();
}

void CInstance::SetSpeed(float speed) {
    SettleMotion();
    if (speed == m_speed) return;
    m_speed = speed;
    ComputeComponentsFromSpeed();
}

void CInstance::AddMotion(float d, float s) {
    SettleMotion();
    const float radians = d * kPiF / 180.0f;
    m_hspeed += std::cos(radians) * s;
    m_vspeed -= std::sin(radians) * s;
    ComputeSpeedFromComponents();
}

int32_t CInstance::GetAlarm(int32_t i) const {
    return i >= 0 && i < INSTANCE_ALARM_COUNT ? m_alarms[i] : -1;
}

void CInstance::SetAlarm(int32_t i, int32_t value) {
    if (i >= 0 && i < INSTANCE_ALARM_COUNT) m_alarms[i] = value;
}

void CInstance::SetSpriteIndex(int32_t index) {
    if (index == m_spriteIndex) return;
    m_frameCountSeen = -1.0f;
    m_spriteIndex = index;
    Skeleton_Free(m_pSkeleton);
    m_pSkeleton = nullptr;
    int32_t frames = 0;
    InstanceSpriteShape sprite;
    if (Instance_SpriteShape(index, &sprite)) {
        frames = sprite.frameCount;
        GetSkeleton(); // a skeleton sprite gets its state at once
    }
    // The whole part of the index, compared without converting a NaN or a huge value to an integer.
    if (double(frames) <= std::trunc(double(m_imageIndex))) SetImageIndex(0.0f);
    m_wrappedFrames = 0.0f;
    MarkMoved();
}

void CInstance::SetMaskIndex(int32_t index) {
    if (index == m_maskIndex) return;
    m_maskIndex = index;
    MarkMoved();
}

void CInstance::SetImageIndex(float frame) {
    float head = 0.0f;
    if (Instance_SequenceFrameHead(m_spriteIndex, frame, &head)) m_sequenceTime = head;
    m_imageIndex = frame;
}

float CInstance::GetImageIndex() {
    if (m_objectKind != OBJECT_KIND_INSTANCE) return 0.0f;
    InstanceSpriteShape sprite;
    if (m_pSkeleton != nullptr && CheckSkeleton() && Instance_SpriteShape(m_spriteIndex, &sprite)) {
        // A skeleton sprite's images are its animation's frames: when their number changes, the index
        // keeps its place in the animation.
        const float n = Skeleton_DurationFrames(m_pSkeleton);
        if (n > 0.0f) {
            if (m_frameCountSeen > 0.0f && m_frameCountSeen != n) {
                const float factor = n / m_frameCountSeen;
                m_imageIndex *= factor;
                Skeleton_ScaleAnimationTime(m_pSkeleton, factor);
            }
            m_frameCountSeen = n;
        }
    }
    return m_imageIndex;
}

float CInstance::GetImageNumber() const {
    InstanceSpriteShape sprite;
    if (!Instance_SpriteShape(m_spriteIndex, &sprite)) return 0.0f;
    if (!Skeleton_IsSkeletonSprite(m_spriteIndex)) return float(sprite.frameCount);
    float seconds = 0.0f;
    if (!Skeleton_AnimationDuration(m_spriteIndex, &seconds)) return 0.0f;
    const double fps = sprite.playbackPerGameFrame ? GameSpeed_GetFPS() : double(sprite.playbackSpeed);
    return float(double(seconds) * fps);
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
    if (scale == m_imageXScale) return;
    m_imageXScale = scale;
    UpdatePlainDraw();
    MarkMoved();
}

void CInstance::SetImageYScale(float scale) {
    if (scale == m_imageYScale) return;
    m_imageYScale = scale;
    UpdatePlainDraw();
    MarkMoved();
}

void CInstance::SetImageAngle(float angle) {
    if (angle == m_imageAngle) return;
    // Under suppressed errors the error returns and the NaN is stored: the bounding box catches it.
    if (std::isnan(angle)) QxError("Attempting to set image angle to NaN");
    m_imageAngle = angle;
    UpdatePlainDraw();
    MarkMoved();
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
    // Every move of every instance comes through here: two list moves at most, no search. An
    // instance that can be in no tree is not queued, so objects that never collide cost nothing.
    InstanceObjectInfo object{};
    const uint32_t objectFlags = Instance_ObjectOf(this, &object) ? object.flags : 0;
    constexpr uint32_t kEvents = 0x8, kQueried = 0x20; // the object's Collision-event and queried flags
    // With every instance in the trees, a moved one must be refreshed too or its entry goes stale.
    if ((objectFlags & (kEvents | kQueried)) != 0 || (m_instanceFlags & INSTANCE_FLAG_SOLID) != 0 ||
        g_CollisionTreeHoldsAll)
        CollisionList_PushFront(&g_CollisionDirtyList, &m_dirtyLink);
    if ((objectFlags & kEvents) != 0) CollisionList_PushFront(&g_CollisionEventList, &m_eventLink);
}
