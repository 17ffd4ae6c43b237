// The sprite resource builtins: scripts query sprites (existence, name, frames, size, origin, box),
// change their origin, box and collision masks, make sprites from files, addresses and surfaces,
// replace, duplicate, assign, merge and delete them, and write a frame or a strip of all frames as a
// PNG file in the save area.
//
// A sprite argument is a sprite reference or an index. sprite_exists takes it quietly (a wrong kind is
// -1, no report), sprite_get_name, sprite_get_number and sprite_get_width unbounded (a wrong kind is
// reported, any index passes), every other builtin bounded (an index outside the table or naming an
// empty slot raises "<builtin> argument <n> invalid reference to (sprite) - requested <i> max is
// <count>"). When an error report returns, a builtin goes on as for a missing sprite and never reads
// the slot. After a change to a sprite's origin, box or masks the builtins refresh the boxes of the
// current room's instances colliding with it (Instances_RefreshBBoxForSprite), even when the change
// had no effect. Registered by the Resource family; main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// 1 when the value names a sprite, else 0 (undefined, structs, other reference types: 0).
void F_SpriteExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// "<undefined>" when missing.
void F_SpriteGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The queries give -1 for a missing sprite; the box edges are the stored floats.
void F_SpriteGetNumber(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetWidth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetHeight(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetXOffset(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetYOffset(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxMode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxLeft(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxRight(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxTop(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxBottom(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// (sprite, separate masks, box mode, left, top, right, bottom, kind, tolerance). Swapped edges are put
// in order. Bitmap sprites: kind 4 (skeleton) is refused, the masks are rebuilt with the tolerance in
// the top byte of a 32-bit alpha. Skeleton sprites: mode 1 or 2 and kind 1 or 4 only; the box and
// mode are set. Vector sprites are refused.
void F_SpriteCollisionMask(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetOffset(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Mode 0 on a skeleton sprite is refused; a mode outside 0..2 changes nothing.
void F_SpriteSetBBoxMode(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Changes the box of a sprite in manual mode only.
void F_SpriteSetBBox(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetAlphaFromSprite(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                RValue* args);

// The loaders give a sprite reference to the new index, -1 when the file cannot be loaded (no slot
// stays behind).
void F_SpriteAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteAddExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (surface, x, y, w, h, remove background, smooth, x origin, y origin): w or h <= 0 gives a reference
// to -1 and adds nothing; otherwise a new sprite is added first and stays empty when the surface
// cannot be read (another format, no surface).
void F_SpriteCreateFromSurface(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Appends a frame read from the surface to a sprite that holds frame bitmaps (a duplicate or one
// made at run time).
void F_SpriteAddFromSurface(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A reference to -1 for a missing sprite, else to 1 (replaced) or 0 (the load failed).
void F_SpriteReplace(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (sprite, file name): every frame side by side in one PNG of frame count x width by height; frames
// of another size are clipped to the sprite's cell, the rest of the cell stays opaque black. Prints
// "sprite_save_strip() failed - Missing bitmap data" and writes nothing when a frame has no bitmap.
void F_SpriteSaveStrip(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// -1 for a missing sprite, else 1 or 0.
void F_SpriteDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A reference to the copy; vector and skeleton sprites are refused (no result).
void F_SpriteDuplicate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteAssign(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteMerge(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (sprite, frame, file name): the frame as a PNG of the sprite's size (a frame of another size is
// clipped, the rest opaque black). Prints "sprite_save() failed - no bitmap data available" and writes
// nothing for a frame outside the sprite or a sprite without frame bitmaps (a game-data sprite).
void F_SpriteSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
