// The colour builtins: making and taking apart colour values (RGB, HSV, merges), the draw colour and
// alpha, the clears of the current target, pixel reads under a room point and PNG shots of the screen
// into the save area. Colours and channels are read with QxGetInt32, hue, saturation, value, amounts
// and alphas with QxGetFloat; results are reals. Every British spelling has its American twin bound
// to the same routine. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// red + green x 256 + blue x 65536, neither clamped nor masked.
void F_MakeColourRGB(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MakeColourHSV(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetRed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetGreen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetBlue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// HSV parts on the 0..255 scale, not rounded.
void F_ColourGetHue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetSaturation(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Colour_Merge: the amount is not clamped and each channel wraps to 8 bits.
void F_MergeColour(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Sets the low 24 bits of the draw colour word; its alpha byte stays.
void F_DrawSetColour(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetColour(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Stored as clamp(alpha, 0, 1) x 255 truncated; read back as that byte / 255.
void F_DrawSetAlpha(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetAlpha(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawClearAlpha(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Exactly one argument, else "draw_clear_depth() - should be passed a single parameter" (likewise the
// stencil) and nothing is cleared.
void F_DrawClearDepth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawClearStencil(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// [colour], [alpha], [depth], [stencil]: clears each buffer whose argument is present and not
// undefined; a colour needs its alpha and an alpha its colour (an error and no clear otherwise).
void F_DrawClearExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The back-buffer pixel under room point (x, y) through view_current's view: the 32-bit word with its
// alpha (_ext), or its colour alone; 0 when it cannot be read.
void F_DrawGetPixel(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetPixelExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Writes the application surface's rectangle of the window (screen_save) or the part x, y, w, h
// clipped to the window (screen_save_part) as an opaque RGBA PNG to the save-area file named; a name
// that leaves the save area writes nothing, and a failed write leaves an existing file whole.
void F_ScreenSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ScreenSavePart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the group's 33 builtins in their fixed order, screen_save to draw_clear_ext.
void Function_Colour_Register();
