// Sprite speed and nine-slice builtins: a sprite's animation playback speed and speed type (kept in
// step with the sequence that drives the sprite, when it has one), its nine-slice settings struct
// ("NineSlice", object kind 20) made, attached and detached, and sprite_get_tpe's argument checks.
// A missing sprite is a line on the main console; argument-count errors are raised through QxError
// and, when ignored, leave the default result. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Sprite argument i of a builtin, read by the bounded reference accessor (which reports a wrong kind,
// an index outside the table or an empty slot); when a handler goes on after such a report, the index
// that was read, so that the builtin's own missing-sprite line names it.
int32_t SpriteArgument_Index(const RValue* args, int32_t i);

#define SPRITE_SPEED_BUILTIN(Name)                                                                           \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
SPRITE_SPEED_BUILTIN(F_SpriteSetSpeed);
SPRITE_SPEED_BUILTIN(F_SpriteGetSpeed);
SPRITE_SPEED_BUILTIN(F_SpriteGetSpeedType);
SPRITE_SPEED_BUILTIN(F_SpriteGetNineSlice);
SPRITE_SPEED_BUILTIN(F_SpriteSetNineSlice);
SPRITE_SPEED_BUILTIN(F_SpriteNineSliceCreate);
SPRITE_SPEED_BUILTIN(F_SpriteGetTPE);
#undef SPRITE_SPEED_BUILTIN
