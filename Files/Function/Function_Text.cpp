#include "Files/Function/Function_Text.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_Text.h"

namespace {

// The _ext measuring forms: nearest integer, halves away from zero, within the int32 range.
int32_t RoundedArg(const RValue* args, int32_t i) {
    const double v = QxGetReal(args, i);
    if (std::isnan(v)) return 0;
    return int32_t(std::round(std::clamp(v, -2147483648.0, 2147483647.0)));
}

uint32_t ColourArg(const RValue* args, int32_t i) {
    return uint32_t(QxGetInt32(args, i));
}

struct Colours {
    uint32_t c[4];
    float alpha;
};
Colours ReadColours(const RValue* a, int32_t first) {
    Colours c{};
    for (int32_t k = 0; k < 4; ++k) c.c[k] = ColourArg(a, first + k);
    c.alpha = QxGetFloat(a, first + 4);
    return c;
}

} // namespace

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Direct_draw_set_font(QxGetRefIndex(padded.Get(), 0, REFTYPE_FONT, false));
}

void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetRef(&result, REFTYPE_FONT, GR_Text_GetFont());
}

void F_DrawSetHAlign(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Direct_draw_set_halign(QxGetInt32(padded.Get(), 0));
}

void F_DrawGetHAlign(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(GR_Text_GetHAlign()));
}

void F_DrawSetVAlign(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Direct_draw_set_valign(QxGetInt32(padded.Get(), 0));
}

void F_DrawGetVAlign(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, double(GR_Text_GetVAlign()));
}

void F_StringWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const char* text = QxGetString(padded.Get(), 0);
    RValue_SetReal(&result, double(GR_Text_Width(text, -1, -1)));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const char* text = QxGetString(padded.Get(), 0);
    RValue_SetReal(&result, double(GR_Text_Height(text, -1, -1)));
}

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const char* text = QxGetString(a, 0);
    const int32_t sep = RoundedArg(a, 1), w = RoundedArg(a, 2);
    RValue_SetReal(&result, double(GR_Text_Width(text, sep, w)));
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const char* text = QxGetString(a, 0);
    const int32_t sep = RoundedArg(a, 1), w = RoundedArg(a, 2);
    RValue_SetReal(&result, double(GR_Text_Height(text, sep, w)));
}

void F_DrawText(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    GR_Text_Draw(QxGetString(a, 2), -1, -1, x, y);
}

void F_DrawTextExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(5, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const int32_t sep = QxGetInt32(a, 3), w = QxGetInt32(a, 4);
    GR_Text_Draw(text, sep, w, x, y);
}

void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(6, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const float xscale = QxGetFloat(a, 3), yscale = QxGetFloat(a, 4), angle = QxGetFloat(a, 5);
    GR_Text_DrawTransformed(text, -1, -1, x, y, xscale, yscale, angle);
}

void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(8, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const int32_t sep = QxGetInt32(a, 3), w = QxGetInt32(a, 4);
    const float xscale = QxGetFloat(a, 5), yscale = QxGetFloat(a, 6), angle = QxGetFloat(a, 7);
    GR_Text_DrawTransformed(text, sep, w, x, y, xscale, yscale, angle);
}

void F_DrawTextColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(8, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const Colours c = ReadColours(a, 3);
    GR_Text_DrawColour(text, -1, -1, c.c[0], c.c[1], c.c[2], c.c[3], x, y, c.alpha);
}

void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(10, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const int32_t sep = QxGetInt32(a, 3), w = QxGetInt32(a, 4);
    const Colours c = ReadColours(a, 5);
    GR_Text_DrawColour(text, sep, w, c.c[0], c.c[1], c.c[2], c.c[3], x, y, c.alpha);
}

void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(11, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const float xscale = QxGetFloat(a, 3), yscale = QxGetFloat(a, 4), angle = QxGetFloat(a, 5);
    const Colours c = ReadColours(a, 6);
    GR_Text_DrawTransformedColour(text, -1, -1, c.c[0], c.c[1], c.c[2], c.c[3], x, y, xscale, yscale, angle, c.alpha);
}

void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(13, argc, args);
    const RValue* a = padded.Get();
    const float x = QxGetFloat(a, 0), y = QxGetFloat(a, 1);
    const char* text = QxGetString(a, 2);
    const int32_t sep = QxGetInt32(a, 3), w = QxGetInt32(a, 4);
    const float xscale = QxGetFloat(a, 5), yscale = QxGetFloat(a, 6), angle = QxGetFloat(a, 7);
    const Colours c = ReadColours(a, 8);
    GR_Text_DrawTransformedColour(text, sep, w, c.c[0], c.c[1], c.c[2], c.c[3], x, y, xscale, yscale, angle, c.alpha);
}

void Direct_draw_set_font(int32_t font) {
    GR_Text_SetFont(font);
}

void Direct_draw_set_halign(int32_t align) {
    GR_Text_SetHAlign(align);
}

void Direct_draw_set_valign(int32_t align) {
    GR_Text_SetVAlign(align);
}

void Function_Text_Register() {
    Function_Add("draw_get_font", F_DrawGetFont, 0, true);
    Function_Add("draw_set_font", F_DrawSetFont, 1, true);
    Function_Add("draw_get_halign", F_DrawGetHAlign, 0, true);
    Function_Add("draw_set_halign", F_DrawSetHAlign, 1, true);
    Function_Add("draw_get_valign", F_DrawGetVAlign, 0, true);
    Function_Add("draw_set_valign", F_DrawSetVAlign, 1, true);
    Function_Add("string_width", F_StringWidth, 1, true);
    Function_Add("string_height", F_StringHeight, 1, true);
    Function_Add("string_width_ext", F_StringWidthExt, 3, true);
    Function_Add("string_height_ext", F_StringHeightExt, 3, true);
    Function_Add("draw_text", F_DrawText, 3, true);
    Function_Add("draw_text_ext", F_DrawTextExt, 5, true);
    Function_Add("draw_text_transformed", F_DrawTextTransformed, 6, true);
    Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8, true);
    Function_Add("draw_text_color", F_DrawTextColour, 8, true);
    Function_Add("draw_text_colour", F_DrawTextColour, 8, true);
    Function_Add("draw_text_transformed_color", F_DrawTextTransformedColour, 11, true);
    Function_Add("draw_text_transformed_colour", F_DrawTextTransformedColour, 11, true);
    Function_Add("draw_text_ext_color", F_DrawTextExtColour, 10, true);
    Function_Add("draw_text_ext_colour", F_DrawTextExtColour, 10, true);
    Function_Add("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13, true);
    Function_Add("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13, true);
}
