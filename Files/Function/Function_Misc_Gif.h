// The GIF writer's builtins (gif_open, gif_add_surface, gif_save, gif_save_buffer), part of the Misc
// family. Each open GIF is an encoder writing into a growable buffer; frames come from format-6
// surfaces, mapped to a fixed 256-colour palette (quality 0) or quantised to a table of their own,
// and every frame loops and carries its delay. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

constexpr int32_t kGifBuiltinCount = 4;

// Registers the GIF builtins in their fixed order, as one run of the Misc family.
void Function_Gif_Register();

void F_GifOpen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GifAddSurface(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GifSaveBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GifSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Entry index of the fixed palette (every GIF's global table): red and green in eight levels
// (15, 47, ..., 239), blue in four (31, 95, 159, 223), index = blue level + green level * 4 + red
// level * 32.
void Gif_FixedPaletteColour(int32_t index, uint8_t* red, uint8_t* green, uint8_t* blue);
// The fixed-palette index of a colour (0..255 each channel).
int32_t Gif_FixedPaletteIndex(int32_t red, int32_t green, int32_t blue);
// The GIFs open now.
int32_t Gif_OpenCount();
