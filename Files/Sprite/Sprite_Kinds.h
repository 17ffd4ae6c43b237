// The special sprite kinds as the sprite code reaches them: vector frames and shapes, skeletons and
// nine-slice cells. Vector sprites are read and drawn (Vector_Data.h); skeletons are drawn and hit-tested
// by Files/Animation (SkeletonDraw.h, SkeletonBounds.h), which installs them (Skeleton_InstallHooks); until
// then a skeleton draws nothing and has no slots. The sprite code calls them through g_SpriteKindCalls,
// which tests replace with recording fakes. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CNineSliceData;
class CSprite;

// The instance whose skeleton is being drawn (its own animation state is used); null outside such a
// draw.
extern CInstance* g_SkeletonCurrentInstance;

// Makes the instance current for the scope's length, putting the previous one back however it ends.
class SkeletonCurrentInstanceScope {
public:
    explicit SkeletonCurrentInstanceScope(CInstance* instance) : m_previous(g_SkeletonCurrentInstance) {
        g_SkeletonCurrentInstance = instance;
    }
    ~SkeletonCurrentInstanceScope() { g_SkeletonCurrentInstance = m_previous; }
    SkeletonCurrentInstanceScope(const SkeletonCurrentInstanceScope&) = delete;
    SkeletonCurrentInstanceScope& operator=(const SkeletonCurrentInstanceScope&) = delete;

private:
    CInstance* m_previous;
};

struct SpriteKindCalls {
    // A vector frame (kind 1): frame, colour, origin, position, scale, angle in degrees, alpha.
    void (*drawSWFFrame)(CSprite* sprite, int32_t frame, uint32_t colour, float xorig, float yorig, float x,
                         float y, float xscale, float yscale, float angle, float alpha);
    // The vector shape (kind 3).
    void (*drawSVG)(CSprite* sprite, uint32_t colour, float xorig, float yorig, float x, float y,
                    float xscale, float yscale, float angle, float alpha);
    // A skeleton (kind 2) at a frame that is not floored.
    void (*drawSkeleton)(void* skeleton, uint32_t colour, CSprite* sprite, float frame, float x, float y,
                         float xscale, float yscale, float angle, float alpha);
    // The nine cells of a bitmap frame at a target size; whether it drew.
    bool (*drawNineSlice)(CNineSliceData* settings, CSprite* sprite, int32_t frame, uint32_t colour,
                          bool originApplied, float x, float y, float width, float height, float angle,
                          float alpha);
    // The bounds of a vector frame (kind 1) or of the shape (kind 3).
    void (*vectorFrameBox)(const CSprite* sprite, int32_t frame, float* left, float* top, float* right,
                           float* bottom);
    // The duration in frames of the animation on the instance's track 0 (0: none).
    float (*skeletonDuration)(const CSprite* sprite, CInstance* instance);
    // The skeleton slots under (x, y) for the instance at the image index.
    void (*skeletonFindSlots)(const CSprite* sprite, CInstance* instance, float imageIndex, float x, float y,
                              std::vector<int32_t>* slots);
    // Frees the vector and skeleton data the sprite holds.
    void (*freeKindData)(CSprite* sprite);
};
extern SpriteKindCalls g_SpriteKindCalls;
// The start values: the vector kinds and nine-slice cells; skeletons draw nothing, have no slots and
// no duration.
SpriteKindCalls SpriteKind_DefaultCalls();

// The entry points of the special kinds: the vector ones call CSprite::DrawSWFFrame and DrawSVG.
void CSprite_DrawSWFFrame(CSprite* sprite, int32_t frame, uint32_t colour, float xorig, float yorig, float x,
                          float y, float xscale, float yscale, float angle, float alpha);
void CSprite_DrawSVG(CSprite* sprite, uint32_t colour, float xorig, float yorig, float x, float y,
                     float xscale, float yscale, float angle, float alpha);
