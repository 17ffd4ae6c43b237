// The texture and resource-info builtins: the textures behind sprites, tile sets and fonts, the
// texture coordinates of a frame or an entry, font glyph caching, the sizes of textures, and the
// font switches for signed-distance-field glyphs and effects. A texture value is a ptr value holding
// a texture-page entry's address or a number naming a texture index (-1 none); a number is followed
// as an entry only when the texture table knows that entry (GR_Texture_FindPageEntry), so a script's
// number is never read as an address. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// The 8 texture coordinates of a texture-page entry: left, top, right, bottom on its page (single
// precision, through 1 / page size), x and y offset, crop width / original width, crop height /
// original height. False (out untouched) when the entry's texture is not in the table.
bool TextureInfo_EntryUvs(const uint8_t* entry, double out[8]);

// The frame's texture: a ptr value to its entry, or its texture index; -1 for vector and skeleton
// sprites (with their messages) and for sprites without frames.
void F_SpriteGetTexture(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The 8 coordinates of the frame (subimg wrapped; negative from an instance: its image index), or
// 0, 0, 1, 1, 0, 0, 1, 1 when the frame has no entry with a texture.
void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetTexture(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetUvs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A struct {x, y} of the glyph's place on the page; the result untouched when there is no glyph.
void F_FontCacheGlyph(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A struct of the font's settings, its effects and one struct per glyph named by the glyph's
// character (kerning pairs as a flat array of other character and amount); nothing for no font.
void F_FontGetInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A struct of the sprite's size, flags, box, frames (bitmap sprites: each frame's entry fields),
// playback, masks, nine-slice settings and its sequence's frame keys; nothing for no sprite. A
// skeleton sprite's atlas, animation, skin, bone and slot members are not given.
void F_SpriteGetInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontEnableSDF(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetSDFEnabled(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Spreads 2..32 only; another value prints the range message and changes nothing.
void F_FontSDFSpread(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_FontGetSDFSpread(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The effects switch, and with a struct as third argument the effects it names (each absent member
// leaves its setting alone; values clamped as CFontMV::EnableEffects does).
void F_FontEnableEffects(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The part of the page the texture's image covers; 1 for -1 and for a value naming no texture.
void F_TextureGetWidth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TextureGetHeight(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TexturePreload(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TextureSetPriority(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Registered with the layer builtins: the tile set's texture and its 8 coordinates.
void F_TilesetGetTexture(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TilesetGetUvs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The tile set's name (a plain index), "<undefined>" for none.
void F_TilesetGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A struct of the tile set: width, height, texture, tile_width, tile_height,
// tile_horizontal_separator, tile_vertical_separator, tile_columns, tile_count, frame_count,
// frame_length_ms, and frames: one key per animated tile (its number) holding the tiles it shows in
// turn; a tile that shows only itself has none. No result for no tile set.
void F_TilesetGetInfo(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the group's 17 places in their fixed order, sprite_get_uvs to texture_set_priority
// (sprite_get_convex_hull among them, Function_SpriteHull.h).
void Function_TextureInfo_Register();
