/*
 * Fills the table through which the sprite code reaches the special kinds: vector and nine-slice
 * entries forward to the object that does the work, and skeleton entries do nothing until others
 * are installed.
 */
#include "Files/Sprite/Sprite_Kinds.h"

#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Vector_Data.h"

CInstance* g_SkeletonCurrentInstance = nullptr;

void CSprite_DrawSWFFrame(CSprite* sprite, int32_t frame, uint32_t colour, float xorig, float yorig, float x,
                          float y, float xscale, float yscale, float angle, float alpha) {
    sprite->DrawSWFFrame(frame, colour, xorig, yorig, x, y, xscale, yscale, angle, alpha);
}

void CSprite_DrawSVG(CSprite* sprite, uint32_t colour, float xorig, float yorig, float x, float y,
                     float xscale, float yscale, float angle, float alpha) {
    sprite->DrawSVG(colour, xorig, yorig, x, y, xscale, yscale, angle, alpha);
}

namespace {

bool DrawNineSlice(CNineSliceData* settings, CSprite* sprite, int32_t frame, uint32_t colour,
                   bool originApplied, float x, float y, float width, float height, float angle,
                   float alpha) {
    return settings->Draw(sprite, frame, colour, originApplied, x, y, width, height, angle, alpha);
}

void NoSkeletonDraw(void*, uint32_t, CSprite*, float, float, float, float, float, float, float) {}

// The 0 means no animation, so CSprite::FindSkeletonSlot passes the image index on without
// wrapping it.
float NoSkeletonDuration(const CSprite*, CInstance*) {
    return 0.0f;
}

void NoSkeletonSlots(const CSprite*, CInstance*, float, float, float, std::vector<int32_t>*) {}

// Frees vector data only: CSprite::Clear releases skeleton data through SkeletonSprite_Release
// just before this call.
void FreeKindData(CSprite* sprite) {
    Vector_Free(sprite);
}

} // namespace

// The entries are positional and must keep the member order of SpriteKindCalls.
constexpr SpriteKindCalls kDefaultCalls{
    &CSprite_DrawSWFFrame, &CSprite_DrawSVG,    &NoSkeletonDraw,  &DrawNineSlice,
    &Vector_FrameBox,      &NoSkeletonDuration, &NoSkeletonSlots, &FreeKindData};

SpriteKindCalls SpriteKind_DefaultCalls() {
    return kDefaultCalls;
}

// Set at compile time, so a CSprite built during static initialisation can already reach
// freeKindData from Clear.
constinit SpriteKindCalls g_SpriteKindCalls = kDefaultCalls;
