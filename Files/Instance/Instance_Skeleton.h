// What an instance needs of skeleton animation: whether its sprite carries skeleton data, and making,
// copying and freeing the animation state it keeps for it. The skeleton runtime lives above the
// instances and installs these calls when it is built; a null entry answers as a runner without
// skeleton data: no sprite is a skeleton sprite, so no state is ever made (and none is there to copy
// or free). Main thread only.
#pragma once

#include <cstdint>

// An instance's skeleton animation state; only the skeleton runtime knows what is inside.
struct CSkeletonInstance;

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
