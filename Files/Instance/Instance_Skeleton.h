// What an instance needs of skeleton animation: whether its sprite carries skeleton data, and making,
// copying and freeing the animation state it keeps for it. The skeleton runtime lives above the
// instances and installs these calls when it is built; a null entry answers as a runner without
// skeleton data: no sprite is a skeleton sprite, so no state is ever made (and none is there to copy
// or free). Main thread only.
#pragma once

#include <cstdint>

// An instance's skeleton animation state; only the skeleton runtime knows what is inside.
struct CSkeletonInstance;
class CSprite;

// Where a skeleton is posed for a collision test: the frame is the instance's image index plus its
// wrap offset; the angle is in degrees.
struct SkeletonPose {
    float frame, x, y, xscale, yscale, angle;
};

struct SkeletonCalls {
    // True when the sprite exists and is a skeleton sprite.
    bool (*isSkeletonSprite)(int32_t spriteIndex);
    // A new state for the sprite's skeleton data (owned by the caller), or null.
    CSkeletonInstance* (*init)(int32_t spriteIndex);
    // A new state holding a copy of source (not null), or null.
    CSkeletonInstance* (*copy)(const CSkeletonInstance* source);
    void (*free)(CSkeletonInstance* state);
    // The length of the state's track-0 animation in frames (0 without one).
    float (*durationFrames)(const CSkeletonInstance* state);
    // Multiplies the state's animation time by factor.
    void (*scaleAnimationTime)(CSkeletonInstance* state, float factor);
    // The duration in seconds of the sprite's track-0 animation; false when it has none.
    bool (*animationDuration)(int32_t spriteIndex, float* seconds);
    // The box (left, top, right, bottom) of the bounding polygons posed so; false without a polygon.
    // The caller sets g_SkeletonCurrentInstance to the instance around this and the tests below.
    bool (*computeBBox)(CSkeletonInstance* state, const SkeletonPose& pose, float box[4]);
    // Whether the bounding polygons posed so hold the point, cross the line, cross the rectangle's
    // edges or diagonal, hold a point of the ellipse in the rectangle, hold a pixel of the other
    // sprite's mask (its box, frame and placement given), or cross the other skeleton's polygons.
    bool (*collidePoint)(CSkeletonInstance* state, const SkeletonPose& pose, float px, float py);
    bool (*collideLine)(CSkeletonInstance* state, const SkeletonPose& pose, float x1, float y1, float x2,
                        float y2);
    bool (*collideRectangle)(CSkeletonInstance* state, const SkeletonPose& pose, float x1, float y1, float x2,
                             float y2);
    bool (*collideEllipse)(CSkeletonInstance* state, const SkeletonPose& pose, float x1, float y1, float x2,
                           float y2);
    bool (*collideSprite)(CSkeletonInstance* state, const SkeletonPose& pose, const CSprite* other,
                          const float otherBox[4], int32_t otherFrame, const SkeletonPose& otherPlace);
    bool (*collideSkeleton)(CSkeletonInstance* state, const SkeletonPose& pose, CSkeletonInstance* other,
                            const SkeletonPose& otherPose);
};
extern SkeletonCalls g_SkeletonCalls;

bool Skeleton_IsSkeletonSprite(int32_t spriteIndex);
CSkeletonInstance* Skeleton_Init(int32_t spriteIndex);
CSkeletonInstance* Skeleton_Copy(const CSkeletonInstance* source);
// Nothing for null.
void Skeleton_Free(CSkeletonInstance* state);
// 0, nothing and false without the runtime (or for a null state).
float Skeleton_DurationFrames(const CSkeletonInstance* state);
void Skeleton_ScaleAnimationTime(CSkeletonInstance* state, float factor);
bool Skeleton_AnimationDuration(int32_t spriteIndex, float* seconds);
