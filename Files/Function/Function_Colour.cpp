/*
 * Carries out the script builtins for colour arithmetic, draw colour and alpha, target clears,
 * pixel reads and PNG screenshots. Most routines pad their arguments with BuiltinArgs, read them
 * through the QxGet calls and end in a single call to the colour helpers or the GR_Draw layer,
 * which holds the draw state between calls. Both pixel reads go through PixelUnderRoomPoint and
 * both screenshots through SaveRect, while the channel and HSV getters are instances of two
 * templates. Scripts reach the routines by name through the table at the end, once
 * Function_Colour_Register has handed it over.
 */
#include "Files/Function/Function_Colour.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "Files/Base/Colour.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Room.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformWindow.h"

namespace {

int32_t ColourArg(const RValue* args, int32_t i) {
    return QxGetInt32(args, i);
}

// An argument passed as undefined counts as left out, so a script can skip one in the middle. The
// index is tested first because args holds just argc values here, without padding.
bool Given(int32_t argc, const RValue* args, int32_t i) {
    return i < argc && RValue_Kind(&args[i]) != VALUE_UNDEFINED;
}

// The pixel word's bytes (red first) as GR_PixelToRValue takes format 6.
void PixelUnderRoomPoint(RValue& result, const RValue* args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    int32_t px = 0, py = 0;
    GR_Window_RoomToScreenView(g_ViewCurrent, x, y, &px, &py);
    uint32_t word = 0;
    // The default has to be in place before the read, because a failed read returns at once.
    RValue_SetReal(&result, 0.0);
    if (!GR_Draw_GetPixel(px, py, &word)) return;
    // Shifting takes the bytes lowest first whatever the byte order of the machine: the word
    // 0xFF332211 gives 0x11, 0x22, 0x33, 0xFF.
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    GR_PixelToRValue(&result, bytes, 6);
}

// Reads the rectangle of the current target and writes it as an opaque PNG; the message names the
// builtin when the target's format cannot be written.
void SaveRect(const char* name, const char* file, int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t kind = 0;
    // From here on this function owns the pixel buffer, so each exit below the null test has to
    // free it.
    uint8_t* pixels = Graphics::ReadBackBufferRect(x, y, w, h, &kind);
    if (pixels == nullptr) return;
    if (kind != 6) {
        // Freed before the error is raised, so the buffer is released whether or not QxError comes
        // back.
        QX_FREE(pixels);
        QxError("%s() trying to save screen from surface with unsupported format %s", name,
                GR_Surface_FormatName(kind));
        return;
    }
    // Both factors are widened before the product, so a large rectangle is not multiplied in 32
    // bits.
    const size_t count = size_t(w) * size_t(h);
    // A pixel takes four bytes with alpha last, so pixel 2 has its alpha at byte 11. Forcing it to
    // 255 keeps blending leftovers in the target's alpha from making the picture see-through.
    for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 0xFF;
    write_png_file_stream(file, pixels, w, h);
    QX_FREE(pixels);
}

// A negative start shortens the length by as much and becomes 0; the length then ends at the limit.
// int64 so that no script value overflows.
void ClipSpan(int64_t* start, int64_t* length, int64_t limit) {
    // With a limit of 100, start -10 and length 50 become 0 and 40, and start 90 with length 50
    // keeps 10. A span wholly outside ends with a length of zero or less (start 120 gives -20 at
    // most), which the caller must reject.
    if (*start < 0) {
        *length += *start;
        *start = 0;
    }
    *length = std::min(*length, limit - *start);
}

} // namespace

void F_MakeColourRGB(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    // The channels are held as doubles so that the weighted sum cannot overflow an int32. Red 255,
    // green 128, blue 0 gives 255 + 32768 = 33023.
    const double red = QxGetInt32(a, 0), green = QxGetInt32(a, 1), blue = QxGetInt32(a, 2);
    RValue_SetReal(&result, red + green * 256.0 + blue * 65536.0);
}

void F_MakeColourHSV(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const float h = QxGetFloat(a, 0), s = QxGetFloat(a, 1), v = QxGetFloat(a, 2);
    RValue_SetReal(&result, double(Colour_FromHSV(Colour_MakeHSV(h, s, v))));
}

namespace {

// Shift picks the byte: 0 for red, 8 for green, 16 for blue. For the colour 0x336699 a shift of 8
// leaves 0x3366 and the mask 0x66, so green is 102. The mask also drops the sign bits that a
// negative colour drags in.
template <int Shift> void ColourChannel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, double((ColourArg(padded.Get(), 0) >> Shift) & 0xFF));
}

// The member pointer is a template argument, so one body serves hue, saturation and value. Each
// call converts the whole colour and then picks its one part.
template <float ColourHSV::*Part>
void HSVPart(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, double(Colour_GetHSV(ColourArg(padded.Get(), 0)).*Part));
}

} // namespace

void F_ColourGetRed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    ColourChannel<0>(result, self, other, argc, args);
}
void F_ColourGetGreen(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    ColourChannel<8>(result, self, other, argc, args);
}
void F_ColourGetBlue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    ColourChannel<16>(result, self, other, argc, args);
}
void F_ColourGetHue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    HSVPart<&ColourHSV::h>(result, self, other, argc, args);
}
void F_ColourGetSaturation(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    HSVPart<&ColourHSV::s>(result, self, other, argc, args);
}
void F_ColourGetValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    HSVPart<&ColourHSV::v>(result, self, other, argc, args);
}

void F_MergeColour(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    const int32_t c1 = ColourArg(a, 0), c2 = ColourArg(a, 1);
    RValue_SetReal(&result, double(Colour_Merge(c1, c2, QxGetFloat(a, 2))));
}

void F_DrawSetColour(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    GR_Draw_SetColour(uint32_t(ColourArg(padded.Get(), 0)));
}

void F_DrawGetColour(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The draw colour word carries alpha in its top byte; masking it off gives back a plain colour
    // that can be passed to draw_set_colour again.
    RValue_SetReal(&result, double(GR_Draw_GetColour() & 0xFFFFFFu));
}

void F_DrawSetAlpha(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    GR_Draw_SetAlpha(QxGetFloat(padded.Get(), 0));
}

void F_DrawGetAlpha(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, GR_Draw_GetAlpha());
}

void F_DrawClear(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // The clear colour gets alpha 255 here; draw_clear_alpha is the form that takes an alpha from
    // the script.
    GR_Draw_Clear(GR_ColourWithAlpha(uint32_t(ColourArg(padded.Get(), 0)), 0xFF));
}

void F_DrawClearAlpha(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const uint32_t colour = uint32_t(ColourArg(padded.Get(), 0));
    GR_Draw_ClearAlpha(colour, QxGetFloat(padded.Get(), 1));
}

void F_DrawClearDepth(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // args is read without padding, so the count has to be checked before args[0] is touched.
    if (argc != 1) return QxError("draw_clear_depth() - should be passed a single parameter");
    GR_Draw_ClearDepth(QxGetFloat(args, 0));
}

void F_DrawClearStencil(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) return QxError("draw_clear_stencil() - should be passed a single parameter");
    GR_Draw_ClearStencil(QxGetInt32(args, 0));
}

void F_DrawClearExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const bool colour = Given(argc, args, 0), alpha = Given(argc, args, 1);
    const bool depth = Given(argc, args, 2), stencil = Given(argc, args, 3);
    // Both pairing errors are raised before anything is cleared, so a rejected call leaves depth
    // and stencil alone too.
    if (colour && !alpha)
        return QxError(
            "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    if (alpha && !colour)
        return QxError(
            "draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    // Past the two checks colour and alpha are either both given or both absent, so testing colour
    // covers alpha as well.
    if (!colour && !depth && !stencil) return;
    uint32_t word = 0;
    if (colour) word = GR_ColourWithAlpha(uint32_t(ColourArg(args, 0)), GR_AlphaToByte(QxGetFloat(args, 1)));
    // The 1.0 and the 0 below merely fill the parameters of a buffer that is not being cleared;
    // the depth and stencil flags go along to say which values count.
    const float z = depth ? QxGetFloat(args, 2) : 1.0f;
    const int32_t value = stencil ? QxGetInt32(args, 3) : 0;
    GR_Draw_ClearExt(colour, word, depth, stencil, value, z);
}

void F_DrawGetPixel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    PixelUnderRoomPoint(result, padded.Get());
    // Drops the alpha byte: 0xFF0000FF becomes 0x0000FF, which is 255. The cast is to an unsigned
    // type because a word with alpha 128 or more is above the int32 maximum.
    if (RValue_Kind(&result) == VALUE_REAL) result.val = double(uint32_t(result.val) & 0xFFFFFFu);
}

void F_DrawGetPixelExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    PixelUnderRoomPoint(result, padded.Get());
}

void F_ScreenSave(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const char* file = QxGetString(padded.Get(), 0);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    GR_Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    // An empty application surface rectangle ends the call quietly, with no file written.
    if (right - left < 1 || bottom - top < 1) return;
    SaveRect("screen_save", file, left, top, right - left, bottom - top);
}

void F_ScreenSavePart(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(5, argc, args);
    const RValue* a = padded.Get();
    const char* file = QxGetString(a, 0);
    int64_t x = QxGetInt32(a, 1), y = QxGetInt32(a, 2), w = QxGetInt32(a, 3), h = QxGetInt32(a, 4);
    ClipSpan(&x, &w, GR_Window_GetWidth());
    ClipSpan(&y, &h, GR_Window_GetHeight());
    if (w < 1 || h < 1) return;
    // Narrowing loses nothing: after clipping, the start is not negative, the length is at least 1
    // and their sum stays within the window size.
    SaveRect("screen_save_part", file, int32_t(x), int32_t(y), int32_t(w), int32_t(h));
}

namespace {

// Each row ties a script name and its argument count to a routine; -1 stands for the optional
// arguments of draw_clear_ext, which checks argc itself. Keep the order of the rows, since the
// header promises a fixed one.
constexpr BuiltinRoutineRow kColourRows[] = {
    {{"screen_save", 1}, F_ScreenSave},
    {{"screen_save_part", 5}, F_ScreenSavePart},
    {{"draw_getpixel", 2}, F_DrawGetPixel},
    {{"draw_getpixel_ext", 2}, F_DrawGetPixelExt},
    {{"draw_set_color", 1}, F_DrawSetColour},
    {{"draw_set_colour", 1}, F_DrawSetColour},
    {{"draw_set_alpha", 1}, F_DrawSetAlpha},
    {{"draw_get_color", 0}, F_DrawGetColour},
    {{"draw_get_colour", 0}, F_DrawGetColour},
    {{"draw_get_alpha", 0}, F_DrawGetAlpha},
    {{"make_color_rgb", 3}, F_MakeColourRGB},
    {{"make_colour_rgb", 3}, F_MakeColourRGB},
    {{"make_color_hsv", 3}, F_MakeColourHSV},
    {{"make_colour_hsv", 3}, F_MakeColourHSV},
    {{"color_get_red", 1}, F_ColourGetRed},
    {{"colour_get_red", 1}, F_ColourGetRed},
    {{"color_get_green", 1}, F_ColourGetGreen},
    {{"colour_get_green", 1}, F_ColourGetGreen},
    {{"color_get_blue", 1}, F_ColourGetBlue},
    {{"colour_get_blue", 1}, F_ColourGetBlue},
    {{"color_get_hue", 1}, F_ColourGetHue},
    {{"colour_get_hue", 1}, F_ColourGetHue},
    {{"color_get_saturation", 1}, F_ColourGetSaturation},
    {{"colour_get_saturation", 1}, F_ColourGetSaturation},
    {{"color_get_value", 1}, F_ColourGetValue},
    {{"colour_get_value", 1}, F_ColourGetValue},
    {{"merge_color", 3}, F_MergeColour},
    {{"merge_colour", 3}, F_MergeColour},
    {{"draw_clear", 1}, F_DrawClear},
    {{"draw_clear_alpha", 2}, F_DrawClearAlpha},
    {{"draw_clear_depth", 1}, F_DrawClearDepth},
    {{"draw_clear_stencil", 1}, F_DrawClearStencil},
    {{"draw_clear_ext", -1}, F_DrawClearExt},
};
// Stops the build when a row is added or lost without the count being changed; the header quotes
// the same number.
static_assert(std::size(kColourRows) == 33, "the group holds 33 builtins");

} // namespace

void Function_Colour_Register() {
    Function_AddRoutineRows(kColourRows);
}
