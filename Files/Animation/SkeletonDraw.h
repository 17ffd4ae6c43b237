// Drawing posed skeletons: every region and mesh attachment in draw order becomes textured triangles
// in the vertex batch, coloured by attachment, skeleton, slot and draw colour, with per-slot blend
// modes when they are switched on, the tint-black colour for a shader that declares
// mv_SpineTintBlackColour, and clipping by clipping attachments. The entry points pose a state (the
// instance's own, or a temporary one freed after the draw) and draw it. Angles are degrees; the
// skeleton turns by -angle about (x, y), as sprites do on the y-down screen.
//
// The blend-mode switch, the tint cache and the world-vertex scratch are process-wide and main
// thread only.
#pragma once

#include <cstdint>

#include "Files/Animation/SkeletonAnimation.h"

class CSprite;
struct ShaderAsset;
struct SkeletonSpriteData;

extern bool g_SkeletonBlendModesEnabled;

// What the tint needs of the game's shaders, which live above the skeletons: the shader the game set
// for drawing (null: the default programs) and the index of a uniform in its program (-1 when it has
// none). Installed by Shader_InstallDrawingCalls; a null entry reads as no game shader, so no tint is
// sent.
struct SkeletonShaderCalls {
    const ShaderAsset* (*pending)();
    int32_t (*uniformIndex)(const ShaderAsset* asset, const char* name);
};
extern SkeletonShaderCalls g_SkeletonShaderCalls;

// The posed skeleton; colour is red in bits 0-7, green 8-15, blue 16-23. Nothing for a missing
// skeleton, attachment or texture, or a non-finite angle or position.
void SkeletonAnimation_DrawSkeleton(SkeletonSpriteData* d, SkSkeleton* skeleton, uint32_t colour, float alpha,
                                    float angle, float x, float y);
// draw_skeleton: animation and skin null for the first animation and the default skin; instance is
// the caller when it shows this very sprite (its state is then used and kept), else null.
void SkeletonAnimation_DrawWith(SkeletonSpriteData* d, const char* animation, const char* skin,
                                uint32_t colour, CInstance* instance, const CSprite* sprite, float frame,
                                float x, float y, float xscale, float yscale, float angle, float alpha);
// draw_skeleton_time: time in seconds, rounded to the nearest frame at the game speed.
void SkeletonAnimation_DrawAtTime(SkeletonSpriteData* d, const char* animation, const char* skin,
                                  uint32_t colour, float time, float x, float y, float xscale, float yscale,
                                  float angle, float alpha);
// draw_skeleton_instance: a copy of source's state, its custom attachments shown where source shows
// them.
void SkeletonAnimation_DrawFromInstance(SkeletonSpriteData* d, const SkeletonAnimation* source,
                                        const char* animation, const char* skin, uint32_t colour, float frame,
                                        float x, float y, float xscale, float yscale, float angle,
                                        float alpha);
// draw_skeleton_collision: only the bounding polygons and their box, as lines in the draw colour.
void SkeletonAnimation_DrawCollision(SkeletonSpriteData* d, const char* animation, uint32_t colour,
                                     const CSprite* sprite, float frame, float x, float y, float xscale,
                                     float yscale, float angle);
// The box, then every polygon's edges (the last vertex back to the first).
void SkeletonAnimation_DrawBounds(const SkSkeletonBounds* bounds);

// A temporary state on the sprite data: track 0 plays animation (the first when null), looping, in
// skin (the default when null); dirty when that changed the current animation. Null when d holds no
// valid skeleton. Free it with SkeletonAnimation_DeleteTemporary.
SkeletonAnimation* SkeletonAnimation_MakeTemporary(const SkeletonSpriteData* d, const char* animation,
                                                   const char* skin);
void SkeletonAnimation_DeleteTemporary(SkeletonAnimation* a);
// Track 0 plays animation (the first when null) unless it already does; skin likewise (the default
// when null). Marks the state dirty when the animation changed.
void SkeletonAnimation_SelectAnimationAndSkin(SkeletonAnimation* a, const char* animation, const char* skin);

// Releases the scratch and forgets the tint cache (shutdown and tests).
void SkeletonDraw_Reset();

// A skeleton sprite at a frame that is not floored: the sprite kinds' skeleton draw (g_SpriteKindCalls).
void SkeletonAnimation_DrawSprite(void* skeleton, uint32_t colour, CSprite* sprite, float frame, float x,
                                  float y, float xscale, float yscale, float angle, float alpha);
