/*
 * Puts script builtins for text state, measuring and drawing on top of the GR_Text functions. A
 * call's arguments go through BuiltinArgs, are read in index order by small readers shared between
 * the forms, and are handed on in the order GR_Text expects; the getters take no arguments and
 * skip that step. Font and alignment live behind GR_Text, so the setters and getters meet there
 * and no state is kept here. Each plain and _ext pair shares one body, and Function_Text_Register
 * binds the script names.
 */
#include "Files/Function/Function_Text.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_Text.h"

namespace {

// The _ext measuring forms: nearest integer, halves away from zero, within the int32 range.
int32_t RoundedArg(const RValue* args, int32_t i) {
    // Read as a real so that the fraction survives until the rounding; the drawing forms read the
    // same two arguments with QxGetInt32 instead.
    const double v = QxGetReal(args, i);
    // NaN passes through std::clamp unchanged, and converting it to int32_t is undefined, so it
    // becomes 0 first.
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast because an out-of-range conversion is undefined; both limits
    // are whole numbers, so rounding cannot step past them. 2.5 gives 3, -2.5 gives -3 and 1e12
    // gives 2147483647.
    return int32_t(std::round(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// The cast keeps the 32 bits of the signed value: -1 becomes 0xFFFFFFFF.
uint32_t ColourArg(const RValue* args, int32_t i) {
    return uint32_t(QxGetInt32(args, i));
}

// The five trailing arguments of the colour forms: four colours in argument order, then one alpha
// for the whole text.
struct Colours {
    uint32_t c[4];
    float alpha;
};
// Takes five consecutive arguments from `first`: with first = 3 the colours are 3 to 6 and the
// alpha is 7.
Colours ReadColours(const RValue* a, int32_t first) {
    Colours c{};
    for (int32_t k = 0; k < 4; ++k) c.c[k] = ColourArg(a, first + k);
    c.alpha = QxGetFloat(a, first + 4);
    return c;
}

} // namespace

// The argument is resolved to a plain font index, with REFTYPE_FONT as the expected kind, before
// the setter sees it.
void F_DrawSetFont(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    Direct_draw_set_font(QxGetRefIndex(padded.Get(), 0, REFTYPE_FONT, false));
}

// Answers with a font reference rather than a bare number, the same kind F_DrawSetFont reads.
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
    // The text is read through `padded`, which stays in scope until the measure has returned.
    const char* text = QxGetString(padded.Get(), 0);
    // -1 for both sep and w, the same values a plain draw passes through Head's defaults.
    RValue_SetReal(&result, double(GR_Text_Width(text, -1, -1)));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const char* text = QxGetString(padded.Get(), 0);
    RValue_SetReal(&result, double(GR_Text_Height(text, -1, -1)));
}

namespace {

// The _ext measures: the text, then sep and w rounded.
void MeasureExt(RValue& result, int32_t argc, RValue* args, int32_t (*measure)(const char*, int32_t, int32_t)) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const char* text = QxGetString(a, 0);
    const int32_t sep = RoundedArg(a, 1), w = RoundedArg(a, 2);
    RValue_SetReal(&result, double(measure(text, sep, w)));
}

} // namespace

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MeasureExt(result, argc, args, GR_Text_Width);
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MeasureExt(result, argc, args, GR_Text_Height);
}

namespace {

// The leading arguments of the drawing forms, read in order: x, y, the text and, for the _ext forms,
// sep and w (truncated); `next` is the index of the first argument after them.
struct Head {
    float x, y;
    const char* text;
    // The plain forms leave both at -1, as the plain measures do.
    int32_t sep = -1, w = -1;
    int32_t next = 3;
};
// Braced initialisers are evaluated left to right, so x is read before y and both before the text.
Head ReadHead(const RValue* a, bool ext) {
    Head h{QxGetFloat(a, 0), QxGetFloat(a, 1), nullptr};
    h.text = QxGetString(a, 2);
    if (ext) {
        h.sep = QxGetInt32(a, 3);
        h.w = QxGetInt32(a, 4);
        // Must equal the number of arguments read above, since the scale and colour readers start
        // from it.
        h.next = 5;
    }
    return h;
}

struct Scales {
    float x, y, angle;
};
// Three consecutive arguments from `first`: x scale, y scale, angle.
Scales ReadScales(const RValue* a, int32_t first) {
    const float x = QxGetFloat(a, first), y = QxGetFloat(a, first + 1);
    return {x, y, QxGetFloat(a, first + 2)};
}

// The count given to BuiltinArgs must cover the highest index read below: 0 to 2 for the plain
// form, 0 to 4 for _ext. The other drawing bodies follow the same rule.
void DrawPlain(int32_t argc, RValue* args, bool ext) {
    const BuiltinArgs padded(ext ? 5 : 3, argc, args);
    const Head h = ReadHead(padded.Get(), ext);
    // Script order is x, y, text, sep, w; GR_Text takes the text and its layout first and the
    // position after.
    GR_Text_Draw(h.text, h.sep, h.w, h.x, h.y);
}

// Three scale arguments follow the head: 3 + 3 = 6, or 5 + 3 = 8 for _ext.
void DrawTransformed(int32_t argc, RValue* args, bool ext) {
    const BuiltinArgs padded(ext ? 8 : 6, argc, args);
    const Head h = ReadHead(padded.Get(), ext);
    const Scales s = ReadScales(padded.Get(), h.next);
    GR_Text_DrawTransformed(h.text, h.sep, h.w, h.x, h.y, s.x, s.y, s.angle);
}

// Five colour arguments follow the head: 3 + 5 = 8, or 5 + 5 = 10 for _ext.
void DrawColour(int32_t argc, RValue* args, bool ext) {
    const BuiltinArgs padded(ext ? 10 : 8, argc, args);
    const Head h = ReadHead(padded.Get(), ext);
    const Colours c = ReadColours(padded.Get(), h.next);
    GR_Text_DrawColour(h.text, h.sep, h.w, c.c[0], c.c[1], c.c[2], c.c[3], h.x, h.y, c.alpha);
}

// Head, scales, then colours: 3 + 3 + 5 = 11, or 5 + 3 + 5 = 13 for _ext.
void DrawTransformedColour(int32_t argc, RValue* args, bool ext) {
    const BuiltinArgs padded(ext ? 13 : 11, argc, args);
    const Head h = ReadHead(padded.Get(), ext);
    const Scales s = ReadScales(padded.Get(), h.next);
    // The colours start after the three scale arguments: for _ext the scales are 5 to 7, the
    // colours 8 to 11 and the alpha 12.
    const Colours c = ReadColours(padded.Get(), h.next + 3);
    GR_Text_DrawTransformedColour(h.text, h.sep, h.w, c.c[0], c.c[1], c.c[2], c.c[3], h.x, h.y, s.x, s.y, s.angle,
                                  c.alpha);
}

} // namespace

void F_DrawText(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawPlain(argc, args, false);
}

void F_DrawTextExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawPlain(argc, args, true);
}

void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawTransformed(argc, args, false);
}

void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawTransformed(argc, args, true);
}

void F_DrawTextColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawColour(argc, args, false);
}

void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawColour(argc, args, true);
}

void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawTransformedColour(argc, args, false);
}

void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    DrawTransformedColour(argc, args, true);
}

// The Direct_ setters take plain integers, so C++ code can call them without building RValues; the
// script setters end in them too.
void Direct_draw_set_font(int32_t font) {
    GR_Text_SetFont(font);
}

void Direct_draw_set_halign(int32_t align) {
    GR_Text_SetHAlign(align);
}

void Direct_draw_set_valign(int32_t align) {
    GR_Text_SetVAlign(align);
}

// The count beside each name equals the one its body gives BuiltinArgs, so a changed argument list
// must be updated in both places. The color and colour spellings bind to the same function.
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
