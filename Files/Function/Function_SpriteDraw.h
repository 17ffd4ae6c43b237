// The sprite drawing builtins: draw_sprite and its forms (ext, pos, part, part_ext, general,
// stretched, stretched_ext, tiled, tiled_ext) and draw_self draw one frame of a sprite asset in the
// current render target through the draw operations of CSprite. They keep no state and write no
// result.
//
// Every form reads the frame (argument 1; a negative one from an instance is that instance's current
// frame, from anything else it is passed on for the sprite to wrap), then the sprite reference
// (argument 0), refuses the kinds its drawing cannot handle with "<name>: not supported for vector
// sprites" or "<name>: not supported for skeleton based sprites" through the error raiser (a refusal
// draws nothing, except that the two stretched forms still draw when the error is ignored), then reads
// the rest in argument order: colours with QxGetInt32, everything else with QxGetFloat. Where a form
// has no colour it draws white, where it has no alpha the draw alpha; draw_sprite passes neither.
// A sprite missing after an ignored reference error prints "Unable to render sprite %d\n" (or, for
// draw_sprite_pos, "Trying to draw non-existing sprite.") on the main console, or nothing. Main
// thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

void F_DrawSprite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The current drawing instance is self while the draw runs when self is an instance showing that
// sprite, else none; the previous value comes back afterwards, however the draw ends.
void F_DrawSpriteExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpritePos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpritePart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpritePartExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpriteGeneral(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpriteStretched(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpriteStretchedExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The tiled forms do nothing at all (not even read their arguments) while no room is current;
// otherwise they tile the room's rectangle from (0, 0) both ways.
void F_DrawSpriteTiled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSpriteTiledExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The calling instance's own sprite with its position, scales, angle, blend and alpha; nothing for a
// self without a sprite (or not an instance). The frame is the image index plus the instance's
// pending frame offset, which is then 0. The instance is the current drawing instance for the draw,
// and none afterwards.
void F_DrawSelf(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers draw_self and the draw_sprite forms in their fixed order.
void Function_SpriteDraw_Register();
