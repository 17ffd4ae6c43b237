#include "Files/Animation/SkeletonHooks.h"

#include "Files/Animation/SkeletonSprite.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// What freed the sprite's other kind data before the skeleton's release was put in front of it.
void (*s_nextFreeKindData)(CSprite*) = nullptr;

void FreeKindData(CSprite* sprite) {
    if (sprite->m_kind == SPRITE_KIND_SKELETON || sprite->m_pSkeleton != nullptr) {
        auto* d = static_cast<SkeletonSpriteData*>(sprite->m_pSkeleton);
        SkeletonSprite_Free(d);
        delete d;
        sprite->m_pSkeleton = nullptr;
    }
    if (s_nextFreeKindData != nullptr) s_nextFreeKindData(sprite);
}

} // namespace

void Skeleton_InstallHooks() {
    g_SkeletonRuntimeCalls = {&SkeletonAtlasPage_CreateTexture, &SkeletonAtlasPage_DisposeTexture,
                              &SkeletonRuntime_ReadFile};
    if (g_SpriteKindCalls.freeKindData != &FreeKindData) {
        s_nextFreeKindData = g_SpriteKindCalls.freeKindData;
        g_SpriteKindCalls.freeKindData = &FreeKindData;
    }
}
