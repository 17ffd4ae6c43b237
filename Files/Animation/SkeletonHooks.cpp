/*
 * Fills global call tables with functions that bind skeleton sprites and instances to the skeleton
 * animation code. The local functions are thin adapters: those given a sprite index first turn it
 * into checked skeleton data, and those given an instance hand it on or read its fields.
 * Skeleton_InstallHooks has to run before anything calls through these tables.
 */
#include "Files/Animation/SkeletonHooks.h"

#include "Files/Animation/SkeletonAnimation.h"
#include "Files/Animation/SkeletonBounds.h"
#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Gives null for a missing sprite, another sprite kind or data that fails the validity check. The
// kind is tested before the cast, since m_pSkeleton is read as skeleton data only for that kind.
const SkeletonSpriteData* ValidData(int32_t spriteIndex) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (sprite == nullptr || sprite->m_kind != SPRITE_KIND_SKELETON) return nullptr;
    const auto* d = static_cast<const SkeletonSpriteData*>(sprite->m_pSkeleton);
    return SkeletonSprite_IsValid(d) ? d : nullptr;
}

bool IsSkeletonSprite(int32_t spriteIndex) {
    return ValidData(spriteIndex) != nullptr;
}

// The caller owns the result and ends it through Free; null means the sprite has no usable
// skeleton data and nothing was allocated.
CSkeletonInstance* Init(int32_t spriteIndex) {
    const SkeletonSpriteData* d = ValidData(spriteIndex);
    if (d == nullptr) return nullptr;
    auto* a = new CSkeletonInstance();
    SkeletonAnimation_Init(a, d);
    a->spriteIndex = spriteIndex;
    return a;
}

CSkeletonInstance* Copy(const CSkeletonInstance* source) {
    auto* a = new CSkeletonInstance();
    SkeletonAnimation_CopyFrom(a, source);
    a->spriteIndex = source->spriteIndex;
    return a;
}

void Free(CSkeletonInstance* a) {
    SkeletonAnimation_Free(a);
    delete a;
}

float DurationFrames(const CSkeletonInstance* a) {
    return SkeletonAnimation_GetDurationFrames(a, Sprite_Get(a->spriteIndex), 0);
}

// Scales the frame and each track's time by one factor so they stay in step: with 0.5, frame 30
// becomes 15 and a track at 2.0 becomes 1.0. Entries in tracks can be null.
void ScaleAnimationTime(CSkeletonInstance* a, float factor) {
    a->frame *= factor;
    if (a->state == nullptr) return;
    for (int32_t t = 0; t < a->state->tracksCount; ++t)
        if (SkTrackEntry* e = a->state->tracks[t]) e->trackTime *= factor;
}

// Reports the first animation's length; on false, seconds is left unwritten.
bool AnimationDuration(int32_t spriteIndex, float* seconds) {
    const SkeletonSpriteData* d = ValidData(spriteIndex);
    if (d == nullptr || d->data->animationsCount == 0) return false;
    *seconds = d->data->animations[0]->duration;
    return true;
}

float SkeletonDuration(const CSprite* sprite, CInstance* instance) {
    return instance != nullptr ? SkeletonAnimation_GetDurationFrames(instance->GetSkeleton(), sprite, 0) : 0.0f;
}

} // namespace

void Skeleton_InstallHooks() {
    // The initialiser is positional, so the order here must match the order of the table's
    // members.
    g_SkeletonCalls = {&IsSkeletonSprite,
                       &Init,
                       &Copy,
                       &Free,
                       &DurationFrames,
                       &ScaleAnimationTime,
                       &AnimationDuration,
                       &SkeletonAnimation_ComputeBBox,
                       &SkeletonAnimation_CollidePoint,
                       &SkeletonAnimation_CollideLine,
                       &SkeletonAnimation_CollideRectangle,
                       &SkeletonAnimation_CollideEllipse,
                       &SkeletonAnimation_CollideSprite,
                       &SkeletonAnimation_CollideSkeleton};
    g_SpriteKindCalls.drawSkeleton = &SkeletonAnimation_DrawSprite;
    g_SpriteKindCalls.skeletonDuration = &SkeletonDuration;
    g_SpriteKindCalls.skeletonFindSlots = &SkeletonSprite_FindSlotsAt;
    g_SkeletonRuntimeCalls = {&SkeletonAtlasPage_CreateTexture, &SkeletonAtlasPage_DisposeTexture,
                              &SkeletonRuntime_ReadFile};
}
