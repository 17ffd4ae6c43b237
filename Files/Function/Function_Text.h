// The text builtins: the font and alignment setters and getters, string_width and string_height with
// their _ext forms, and the twelve draw_text forms (with their "color" spellings). They keep no state:
// each reads its arguments in order, converts them (reals with QxGetFloat, colours, separations and
// wrap widths of the drawing forms with QxGetInt32, texts with QxGetString: a number gives its text
// form, whole values without decimals, others with two) and calls the text operations. A wrong kind is
// the accessor's error naming the builtin and the 1-based argument; the builtin stops there.
//
// string_width_ext and string_height_ext round sep and w to the nearest integer (halves away from
// zero, clamped to the int32 range; NaN counts as 0); the drawing forms truncate them. Fonts are
// references of type font (0x1000006); plain numbers are accepted; any index is accepted, one naming no
// font selects the built-in font and reads back as -1. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

#define QX_TEXT_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_TEXT_BUILTIN(F_DrawSetFont);
QX_TEXT_BUILTIN(F_DrawGetFont);
QX_TEXT_BUILTIN(F_DrawSetHAlign);
QX_TEXT_BUILTIN(F_DrawGetHAlign);
QX_TEXT_BUILTIN(F_DrawSetVAlign);
QX_TEXT_BUILTIN(F_DrawGetVAlign);
QX_TEXT_BUILTIN(F_StringWidth);
QX_TEXT_BUILTIN(F_StringHeight);
QX_TEXT_BUILTIN(F_StringWidthExt);
QX_TEXT_BUILTIN(F_StringHeightExt);
QX_TEXT_BUILTIN(F_DrawText);
QX_TEXT_BUILTIN(F_DrawTextExt);
QX_TEXT_BUILTIN(F_DrawTextTransformed);
QX_TEXT_BUILTIN(F_DrawTextExtTransformed);
QX_TEXT_BUILTIN(F_DrawTextColour);
QX_TEXT_BUILTIN(F_DrawTextExtColour);
QX_TEXT_BUILTIN(F_DrawTextTransformedColour);
QX_TEXT_BUILTIN(F_DrawTextExtTransformedColour);
#undef QX_TEXT_BUILTIN

// The setters for compiled game code, with the value already converted: as the builtins.
void Direct_draw_set_font(int32_t font);
void Direct_draw_set_halign(int32_t align);
void Direct_draw_set_valign(int32_t align);

// Registers the text builtins in their fixed order.
void Function_Text_Register();
