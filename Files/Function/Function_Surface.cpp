/*
 * Script builtins that create, resize, free, target, draw, read back, save and copy surfaces, as a
 * thin layer over the GR_Surface functions. A typical builtin pads its arguments to the count it
 * reads, converts them in order, checks that the surface exists and passes plain numbers on. The
 * unnamed namespaces hold what several builtins share: the missing-surface error, the plain and
 * extended draw forms, PNG saving and clipped copying. Resizing the application surface is
 * special, as the new size is only noted in g_AppSurface. The row table at the end ties script
 * names to functions, and Function_Surface_Register hands it to the runtime.
 */
#include "Files/Function/Function_Surface.h"

#include <algorithm>
#include <iterator>

#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_FunctionRows.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Function/Function_Args.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Room.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/MemoryManager.h"

namespace {

// Colour passed on by the draw forms whose script call has no colour argument.
constexpr uint32_t kSurfaceWhite = 0xFFFFFF;
// Used when surface_create gets no third argument; it is also the one format SaveSurfaceRect
// accepts.
constexpr int32_t kDefaultSurfaceFormat = 6;
// Inclusive limit for either side in surface_resize: 8192 passes, 8193 is an error.
constexpr int32_t kLargestSurfaceResizeSide = 8192;
constexpr int32_t kSurfaceDebugMessageType = 4;
// Render states the copies switch off: depth testing and blending.
constexpr int kCopyDepthTestState = 1;
constexpr int kCopyBlendState = 12;
// Shared by SurfaceExistsOrRaise and the fast path of draw_surface_ext, so both report a missing
// surface in the same words.
constexpr char kMissingSurface[] = "Trying to use non-existing surface.";

// Reads argument i as a surface id. The exceptions that do not come through here are
// surface_exists and the fast path of draw_surface_ext.
int32_t SurfaceArg(const RValue* args, int32_t i) {
    return BuiltinRef(args, i, REFTYPE_SURFACE);
}

// The debugger link hears of surfaces only from games built with the debug byte 0.
bool SurfaceTellsDebugger() {
    return g_GameHeader.debugByte == 0;
}

// False, with the missing-surface message, when the id names no surface.
bool SurfaceExistsOrRaise(int32_t id) {
    // The code does not count on QxError to unwind: false comes back after it, and the caller has
    // to stop there.
    if (GR_Surface_Exists(id)) return true;
    QxError("%s", kMissingSurface);
    return false;
}

// Alpha for the forms without an alpha argument: the current draw alpha, read at the time of the
// call.
float SurfaceDrawAlpha() {
    return float(GR_Draw_GetAlpha());
}

// The value goes through int32, so a negative number wraps rather than clamps: -1 becomes
// 0xFFFFFFFF. Nothing is masked off here.
uint32_t SurfaceColourArg(const RValue* args, int32_t i) {
    return uint32_t(BuiltinInt32(args, i));
}

// One side of a rectangle clipped to 0..limit: the start moves in by as much as it lay outside, and
// *shift says by how much. int64 so that no script value overflows.
void ClipSurfaceSide(int64_t* start, int64_t* length, int64_t limit, int64_t* shift) {
    *shift = 0;
    // With limit 100, start -10 and length 50 become start 0, length 40 and shift 10. Start 80 and
    // length 50 become length 20. A start of 120 gives length -20, so the caller must treat any
    // length of zero or less as nothing left.
    if (*start < 0) {
        *shift = -*start;
        *length += *start;
        *start = 0;
    }
    *length = std::min(*length, limit - *start);
}

// Writes a rectangle of the surface to a PNG file. The name is that of the calling builtin and
// serves only the error texts.
void SaveSurfaceRect(const char* name, int32_t id, const char* file, int32_t x, int32_t y, int32_t w,
                     int32_t h) {
    if (!SurfaceExistsOrRaise(id)) return;
    const int32_t format = GR_Surface_GetFormat(id);
    // The PNG writer below is given bytes and a size but no format, so the pixels must already be
    // in the one layout it is used with here.
    if (format != kDefaultSurfaceFormat) {
        QxError("%s: surface format is %s but must be %s", name, GR_Surface_FormatName(format),
                GR_Surface_FormatName(kDefaultSurfaceFormat));
        return;
    }
    // An empty rectangle writes no file and raises nothing. The test comes after the surface
    // checks, so a missing surface or a wrong format is still reported.
    if (w <= 0 || h <= 0) return;
    // The format is already known, hence the null last argument. The buffer belongs to this
    // function from here on, and the writer gets the same w and h that were asked for, so the
    // buffer has to cover the full rectangle even where that hangs over the surface's edge.
    uint8_t* pixels = GR_Surface_ReadRectClipped(id, x, y, w, h, nullptr);
    if (pixels == nullptr) {
        QxError("%s: cannot read %dx%d pixels of surface %d", name, w, h, id);
        return;
    }
    write_png_file_stream(file, pixels, w, h);
    QX_FREE(pixels);
}

// Draws the source's rectangle into the destination at (x, y) with blending and depth testing off,
// the source rectangle first clipped to the source, so that nothing outside it is sampled.
void CopySurfaceRect(int32_t destination, int64_t x, int64_t y, int32_t source, int64_t xs, int64_t ys,
                     int64_t ws, int64_t hs) {
    // The destination is tested first and the test stops at the first failure, so two missing
    // surfaces raise one error, not two.
    if (!SurfaceExistsOrRaise(destination) || !SurfaceExistsOrRaise(source)) return;
    int64_t shiftX = 0, shiftY = 0;
    ClipSurfaceSide(&xs, &ws, GR_Surface_GetWidth(source), &shiftX);
    ClipSurfaceSide(&ys, &hs, GR_Surface_GetHeight(source), &shiftY);
    // What was cut from the left or top of the source also moves the destination. Copying xs -10,
    // ws 50 to x 5 thus reads 40 pixels from 0 and puts them at 15, where they would have landed
    // without clipping.
    x += shiftX;
    y += shiftY;
    // Stops when nothing of the source is left or the copy lies wholly left of or above the
    // destination. It also makes the int32 casts below exact: x is at most INT32_MAX, and x + ws >
    // 0 with ws no larger than the source width keeps it from being too low. The same holds for y.
    if (ws <= 0 || hs <= 0 || x + ws <= 0 || y + hs <= 0 || x > INT32_MAX || y > INT32_MAX) return;
    // Both textures are looked up before the target or any render state changes, so giving up here
    // leaves nothing to undo.
    GLTexture* target = GR_Texture_GetNative(GR_Surface_GetTexture(destination));
    GLTexture* texture = GR_Texture_GetNative(GR_Surface_GetTexture(source));
    if (target == nullptr || texture == nullptr) return;
    // Once this succeeds, every way out has to pass the PopState and ResetTarget below, or later
    // drawing would go to this surface with blending off.
    if (!GR_Surface_SetTarget(0, destination, -1)) return;
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetRenderState(kCopyBlendState, 0);
    g_RenderStateManager.SetRenderState(kCopyDepthTestState, 0);
    Graphics::CopyTextureToSurface(target, int32_t(x), int32_t(y), texture, int32_t(xs), int32_t(ys),
                                   int32_t(ws), int32_t(hs));
    // Undone in the reverse order of the setup: the states first, then the target.
    g_RenderStateManager.PopState(false);
    GR_Surface_ResetTarget();
}

// Gives a truth value as the real 1 or 0. surface_resize and surface_has_depth return a bool value
// instead, so scripts see two different types.
void SetSurfaceTruth(RValue& result, bool value) {
    RValue_SetReal(&result, value ? 1.0 : 0.0);
}

} // namespace

void F_SurfaceCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    // Set before anything can fail, so each error return below hands back a surface reference with
    // index -1.
    RValue_SetRef(&result, REFTYPE_SURFACE, -1);
    const int32_t w = QxGetInt32(a, 0), h = QxGetInt32(a, 1);
    if (w <= 0 || h <= 0) {
        QxError(
            "Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    int32_t format = kDefaultSurfaceFormat;
    // Only two arguments are padded, so a[2] may be read only once argc shows that the script
    // passed it.
    if (argc >= 3) {
        format = QxGetInt32(a, 2);
        // An unknown format number is told apart from a known one that the platform lacks, each
        // with its own message.
        if (!GR_Surface_IsValidFormat(format)) {
            QxError("Surface can't be created with format %d\n", format);
            return;
        }
        if (!GR_Surface_IsFormatSupported(format)) {
            QxError("Platform doesn't support surface created with format %d\n", format);
            return;
        }
    }
    // The id goes into the result even when it is negative; only a real surface is announced to
    // the debugger.
    const int32_t id = GR_Surface_Create(w, h, -1, format);
    RValue_SetRef(&result, REFTYPE_SURFACE, id);
    if (id >= 0 && SurfaceTellsDebugger())
        Debug_QueueMessage(kSurfaceDebugMessageType, "Create %ix%i surface (id %i)", w, h, id);
}

// Ignores its arguments and always raises an error, with -1 set as the result beforehand.
void F_SurfaceCreateExt(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, -1.0);
    QxError("surface_create_ext() not supported");
}

void F_SurfaceFormatIsSupported(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const int32_t format = QxGetInt32(padded.Get(), 0);
    // Support is asked about only for a valid format; an invalid one gives 0 without an error.
    SetSurfaceTruth(result, GR_Surface_IsValidFormat(format) && GR_Surface_IsFormatSupported(format));
}

// There is no existence check here, so the answer for a missing surface is whatever
// GR_Surface_GetFormat gives. The size and texture getters below work the same way.
void F_SurfaceGetFormat(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, GR_Surface_GetFormat(SurfaceArg(padded.Get(), 0)));
}

void F_SurfaceResize(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    // False stands until the resize is accepted, so the error returns need not set it.
    RValue_SetBool(&result, false);
    const int32_t id = SurfaceArg(a, 0);
    const int32_t w = QxGetInt32(a, 1), h = QxGetInt32(a, 2);
    // Tested before the kind of surface is known, so the limits hold for the application surface
    // as well.
    if (w < 1 || w > kLargestSurfaceResizeSide || h < 1 || h > kLargestSurfaceResizeSide) {
        QxError("Invalid surface dimensions");
        return;
    }
    // The sign test keeps an invalid argument such as -1 from matching g_AppSurface.id when that
    // is negative too.
    if (id >= 0 && id == g_AppSurface.id) {
        // The room drawing owns the application surface: it remakes it at its next draw.
        g_AppSurface.resizeWidth = w;
        g_AppSurface.resizeHeight = h;
        g_AppSurface.pendingResize = true;
        // True means only that the request was noted: the surface still has its old size, and the
        // existence check and debugger message below are skipped.
        RValue_SetBool(&result, true);
        return;
    }
    if (!GR_Surface_Exists(id)) {
        QxError("Surface does not exist");
        return;
    }
    // A resize that fails here returns false to the script without raising an error in this
    // function.
    if (!GR_Surface_Resize(id, w, h)) return;
    RValue_SetBool(&result, true);
    if (SurfaceTellsDebugger())
        Debug_QueueMessage(kSurfaceDebugMessageType, "Resize surface to %ix%i (id %i)", w, h, id);
}

void F_SurfaceFree(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const RValue* a = padded.Get();
    // Undefined is accepted quietly, before SurfaceArg gets to convert it.
    if (RValue_Kind(&a[0]) == VALUE_UNDEFINED) return;
    const int32_t id = SurfaceArg(a, 0);
    if (id < 0) return;
    // A surface on the target stack is still being drawn to or will be returned to by a later
    // reset. Freeing it would leave the stack naming a surface that is gone, so the script has to
    // reset the target first.
    if (GR_Surface_IsOnStack(id)) {
        QxError(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
            "surface stack.");
        return;
    }
    GR_Surface_Free(id, false);
    if (SurfaceTellsDebugger()) Debug_QueueMessage(kSurfaceDebugMessageType, "Free surface (id %i)", id);
}

void F_SurfaceExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // Asks QxGetRefValidated directly instead of going through SurfaceArg. A negative id gives 0
    // without a lookup.
    const int32_t id = QxGetRefValidated(padded.Get(), 0, REFTYPE_SURFACE, nullptr, false, true);
    SetSurfaceTruth(result, id >= 0 && GR_Surface_Exists(id));
}

void F_SurfaceGetWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, GR_Surface_GetWidth(SurfaceArg(padded.Get(), 0)));
}

void F_SurfaceGetHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, GR_Surface_GetHeight(SurfaceArg(padded.Get(), 0)));
}

void F_SurfaceGetTexture(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // Texture handles go back as int64 values, while sizes and formats go back as reals.
    RValue_SetInt64(&result, GR_Surface_GetTexture(SurfaceArg(padded.Get(), 0)));
}

void F_SurfaceGetTextureDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetInt64(&result, GR_Surface_GetDepthTexture(SurfaceArg(padded.Get(), 0)));
}

void F_SurfaceGetTarget(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The id comes back as a plain real, not as the surface reference that surface_create returns.
    RValue_SetReal(&result, GR_Surface_GetTarget());
}

void F_SurfaceGetTargetDepth(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, GR_Surface_GetTargetDepth());
}

void F_SurfaceSetTarget(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    const RValue* a = padded.Get();
    // Already 0 while the arguments are converted, so a call that stops there reports failure.
    RValue_SetReal(&result, 0.0);
    const int32_t id = SurfaceArg(a, 0);
    // With one argument the surface supplies its own depth: id 5 alone sets 5 with depth 5, while
    // 5 and 7 set 5 with the depth of 7. argc is tested because only one argument is padded.
    const int32_t depth = argc >= 2 ? SurfaceArg(a, 1) : id;
    SetSurfaceTruth(result, GR_Surface_SetTarget(0, id, depth));
}

void F_SurfaceGetTargetExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetReal(&result, GR_Surface_GetTargetOfStage(QxGetInt32(padded.Get(), 0)));
}

void F_SurfaceSetTargetExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    RValue_SetReal(&result, 0.0);
    const int32_t stage = QxGetInt32(a, 0);
    const int32_t id = SurfaceArg(a, 1);
    // The stage form takes no depth surface and passes -1 in its place.
    SetSurfaceTruth(result, GR_Surface_SetTarget(stage, id, -1));
}

void F_SurfaceResetTarget(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 0.0);
    // The script gets 0 when there was nothing to reset or it failed; no error is raised here.
    SetSurfaceTruth(result, GR_Surface_ResetTarget());
}

void F_SurfaceDepthDisable(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // Scripts speak of disabling depth while the graphics layer stores whether it is enabled. The
    // value is flipped here and again in F_SurfaceGetDepthDisable, so the two must change
    // together.
    GR_Surface_SetDepthEnabled(!QxGetBool(padded.Get(), 0));
}

void F_SurfaceGetDepthDisable(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    SetSurfaceTruth(result, !GR_Surface_GetDepthEnabled());
}

void F_SurfaceHasDepth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    RValue_SetBool(&result, GR_Surface_HasDepth(SurfaceArg(padded.Get(), 0)));
}

void F_DrawSurface(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    WithArgs<3>(argc, args, [](const RValue* a) {
        const int32_t id = SurfaceArg(a, 0);
        // Checked before the coordinates are converted, so a missing surface is reported ahead of
        // a bad coordinate.
        if (!SurfaceExistsOrRaise(id)) return;
        const auto p = BuiltinFloats<2>(a, 1);
        GR_Surface_Draw(id, p.v[0], p.v[1]);
    });
}

namespace {

// A reference of the surface type and reals after it (the usual call): nothing to convert that could
// raise or run script code.
[[gnu::always_inline]] inline bool SurfaceRefThenReals(const RValue* a, int32_t count) {
    // The count comes first, so a[0] to a[7] are read only when the script passed all eight. The
    // mask leaves only the kind bits for the comparison, and BuiltinReals<7> covers arguments 1 to
    // 7.
    return count >= 8 && (a[0].kind & KIND_MASK) == VALUE_REF && RValue_RefType(&a[0]) == REFTYPE_SURFACE &&
           BuiltinReals<7>(a, 1);
}

// Every other call: the accessors read the arguments after the existence check, in order. A struct
// converts through its own methods, which may free the surface, so the draw looks it up again.
[[gnu::noinline, gnu::cold]] void DrawSurfaceExtGeneral(int32_t argc, RValue* args) {
    WithArgs<8>(argc, args, [](const RValue* a) {
        const int32_t id = SurfaceArg(a, 0);
        if (!SurfaceExistsOrRaise(id)) return;
        // Arguments 1 to 5. The script gives the colour after them, at 6, but the draw takes it
        // right after the id.
        const auto p = BuiltinFloats<5>(a, 1);
        const uint32_t colour = SurfaceColourArg(a, 6);
        // The other values are already in locals, so argument 7 is still the last to be converted.
        GR_Surface_DrawExt(id, colour, p.v[0], p.v[1], p.v[2], p.v[3], p.v[4], BuiltinFloat(a, 7));
    });
}

} // namespace

// The hottest script draw of a surface. The usual call converts its reals in place and lets the draw's
// own lookup answer the existence check; since reals raise nothing, the missing surface is still the
// only message, whichever comes first.
void F_DrawSurfaceExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The arguments are used without padding, which the count test inside SurfaceRefThenReals
    // allows. An id given as a plain number instead of a reference takes the general path.
    if (__builtin_expect(SurfaceRefThenReals(args, argc), 1)) {
        const RValue* a = args;
        if (!GR_Surface_DrawExt(RValue_RefIndex(&a[0]), uint32_t(BuiltinRealToInt32(a[6].val)),
                                Double_ToFloat(a[1].val), Double_ToFloat(a[2].val), Double_ToFloat(a[3].val),
                                Double_ToFloat(a[4].val), Double_ToFloat(a[5].val), Double_ToFloat(a[7].val)))
            QxError("%s", kMissingSurface);
        return;
    }
    DrawSurfaceExtGeneral(argc, args);
}

namespace {

// Serves both the plain and the extended builtin. The caller must have padded 5 arguments for the
// plain form and 7 for the extended one, because a[5] and a[6] are read only when extended is
// true.
void DrawSurfaceStretchedForm(const RValue* a, bool extended) {
    const int32_t id = SurfaceArg(a, 0);
    if (!SurfaceExistsOrRaise(id)) return;
    const float x = QxGetFloat(a, 1), y = QxGetFloat(a, 2), w = QxGetFloat(a, 3), h = QxGetFloat(a, 4);
    const uint32_t colour = extended ? SurfaceColourArg(a, 5) : kSurfaceWhite;
    const float alpha = extended ? QxGetFloat(a, 6) : SurfaceDrawAlpha();
    GR_Surface_DrawStretched(id, colour, x, y, w, h, alpha);
}

// The part forms leave the existence check to the draw, which raises the same message.
void DrawSurfacePartForm(const RValue* a, bool extended) {
    const int32_t id = SurfaceArg(a, 0);
    const float left = QxGetFloat(a, 1), top = QxGetFloat(a, 2), w = QxGetFloat(a, 3), h = QxGetFloat(a, 4);
    const float x = QxGetFloat(a, 5), y = QxGetFloat(a, 6);
    // Scale 1 and white stay in force for the plain form. The alpha of 0 is never drawn with,
    // since both branches below set it.
    float xscale = 1.0f, yscale = 1.0f, alpha = 0.0f;
    uint32_t colour = kSurfaceWhite;
    // Arguments 7 to 10 exist only in the extended form; the plain one is padded to 7, so its last
    // index is 6.
    if (extended) {
        xscale = QxGetFloat(a, 7);
        yscale = QxGetFloat(a, 8);
        colour = SurfaceColourArg(a, 9);
        alpha = QxGetFloat(a, 10);
    } else {
        alpha = SurfaceDrawAlpha();
    }
    GR_Surface_DrawPart(id, colour, left, top, w, h, x, y, xscale, yscale, alpha);
}

void DrawSurfaceTiledForm(const RValue* a, bool extended) {
    // The draw needs the room's size, so without a current room the call returns quietly, before
    // the surface id is even read.
    if (CurrentRoom == nullptr) return;
    const int32_t id = SurfaceArg(a, 0);
    if (!SurfaceExistsOrRaise(id)) return;
    const float x = QxGetFloat(a, 1), y = QxGetFloat(a, 2);
    float xscale = 1.0f, yscale = 1.0f, alpha = 0.0f;
    uint32_t colour = kSurfaceWhite;
    if (extended) {
        xscale = QxGetFloat(a, 3);
        yscale = QxGetFloat(a, 4);
        colour = SurfaceColourArg(a, 5);
        alpha = QxGetFloat(a, 6);
    } else {
        // Read only in the plain form, which has no alpha argument of its own.
        alpha = SurfaceDrawAlpha();
    }
    GR_Surface_DrawTiled(id, true, true, colour, x, y, xscale, yscale, 0.0f, 0.0f,
                         float(CurrentRoom->m_width), float(CurrentRoom->m_height), alpha);
}

} // namespace

void F_DrawSurfaceStretched(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(5, argc, args);
    DrawSurfaceStretchedForm(padded.Get(), false);
}

void F_DrawSurfaceStretchedExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(7, argc, args);
    DrawSurfaceStretchedForm(padded.Get(), true);
}

void F_DrawSurfacePart(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(7, argc, args);
    DrawSurfacePartForm(padded.Get(), false);
}

void F_DrawSurfacePartExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(11, argc, args);
    DrawSurfacePartForm(padded.Get(), true);
}

void F_DrawSurfaceGeneral(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(15, argc, args);
    const RValue* a = padded.Get();
    const int32_t id = SurfaceArg(a, 0);
    if (!SurfaceExistsOrRaise(id)) return;
    const float left = QxGetFloat(a, 1), top = QxGetFloat(a, 2), w = QxGetFloat(a, 3), h = QxGetFloat(a, 4);
    const float x = QxGetFloat(a, 5), y = QxGetFloat(a, 6);
    const float xscale = QxGetFloat(a, 7), yscale = QxGetFloat(a, 8), angle = QxGetFloat(a, 9);
    // Four separate colours, kept in script order. The draw takes them right after the id, though
    // the script gives them after the angle.
    const uint32_t c1 = SurfaceColourArg(a, 10), c2 = SurfaceColourArg(a, 11), c3 = SurfaceColourArg(a, 12),
                   c4 = SurfaceColourArg(a, 13);
    GR_Surface_DrawGeneral(id, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale, angle,
                           QxGetFloat(a, 14));
}

void F_DrawSurfaceTiled(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    DrawSurfaceTiledForm(padded.Get(), false);
}

void F_DrawSurfaceTiledExt(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(7, argc, args);
    DrawSurfaceTiledForm(padded.Get(), true);
}

void F_SurfaceSave(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(2, argc, args);
    const RValue* a = padded.Get();
    const int32_t id = SurfaceArg(a, 0);
    const char* file = QxGetString(a, 1);
    // For a missing surface these sizes go unused, since SaveSurfaceRect checks the id before it
    // looks at them.
    SaveSurfaceRect("F_SurfaceSave", id, file, 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id));
}

void F_SurfaceSavePart(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(6, argc, args);
    const RValue* a = padded.Get();
    const int32_t id = SurfaceArg(a, 0);
    const char* file = QxGetString(a, 1);
    const int32_t x = QxGetInt32(a, 2), y = QxGetInt32(a, 3), w = QxGetInt32(a, 4), h = QxGetInt32(a, 5);
    SaveSurfaceRect("F_SurfaceSavePart", id, file, x, y, w, h);
}

void F_SurfaceGetPixelExt(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(3, argc, args);
    const RValue* a = padded.Get();
    // The 0 remains when the surface is missing or no pixel can be read; the second case raises no
    // error here.
    RValue_SetReal(&result, 0.0);
    const int32_t id = SurfaceArg(a, 0);
    const int32_t x = QxGetInt32(a, 1), y = QxGetInt32(a, 2);
    if (!SurfaceExistsOrRaise(id)) return;
    int32_t format = 0;
    // A rectangle of one pixel. The format is fetched along with it because GR_PixelToRValue needs
    // it to make sense of the bytes.
    uint8_t* pixel = GR_Surface_ReadRectClipped(id, x, y, 1, 1, &format);
    if (pixel == nullptr) return;
    if (GR_PixelToRValue(&result, pixel, format) < 0)
        QxError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                GR_Surface_FormatName(format));
    // Reached after the unsupported-format error as well, so the buffer is released on that way
    // out too.
    QX_FREE(pixel);
}

// Reads the pixel through F_SurfaceGetPixelExt, then cuts the result down to its colour part: a
// real keeps its low 24 bits, an array its first three elements.
void F_SurfaceGetPixel(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    F_SurfaceGetPixelExt(result, self, other, argc, args);
    if (RValue_Kind(&result) == VALUE_REAL) {
        // Drops the top byte: 0xFF102030 becomes 0x102030.
        result.val = double(uint32_t(result.val) & 0xFFFFFFu);
        return;
    }
    // A result that is neither a real nor an array is left as it came.
    if (RValue_Kind(&result) != VALUE_ARRAY) return;
    double channels[3] = {};
    // Arrays of fewer than three elements keep their length; a fourth element is dropped, so [0.1,
    // 0.2, 0.3, 1] becomes [0.1, 0.2, 0.3].
    const int32_t count = std::min<int32_t>(Array_GetLength(result.pArray), int32_t(std::size(channels)));
    for (int32_t i = 0; i < count; ++i) channels[i] = Array_GetElement(result.pArray, i)->val;
    // The values were copied to channels first because this call replaces the result, which holds
    // the array they were read from.
    RValue_MakeArrayOfReals(&result, count, channels);
}

void F_SurfaceCopy(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(4, argc, args);
    const RValue* a = padded.Get();
    const int32_t destination = SurfaceArg(a, 0);
    const int32_t x = QxGetInt32(a, 1), y = QxGetInt32(a, 2);
    const int32_t source = SurfaceArg(a, 3);
    // The whole source is the rectangle. Its sizes are asked for before the id is checked, but
    // CopySurfaceRect tests both surfaces before using them.
    CopySurfaceRect(destination, x, y, source, 0, 0, GR_Surface_GetWidth(source),
                    GR_Surface_GetHeight(source));
}

void F_SurfaceCopyPart(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(8, argc, args);
    const RValue* a = padded.Get();
    const int32_t destination = SurfaceArg(a, 0);
    const int32_t x = QxGetInt32(a, 1), y = QxGetInt32(a, 2);
    const int32_t source = SurfaceArg(a, 3);
    const int32_t xs = QxGetInt32(a, 4), ys = QxGetInt32(a, 5), ws = QxGetInt32(a, 6), hs = QxGetInt32(a, 7);
    // The int32 values widen to int64 in this call, so clipping can negate even a start of
    // INT32_MIN, which has no positive int32 counterpart.
    CopySurfaceRect(destination, x, y, source, xs, ys, ws, hs);
}

void F_ShaderEnableCornerId(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(1, argc, args);
    // A global switch that stays as set until the next call; nothing in these builtins resets it.
    g_CornerIdsEnabled = QxGetBool(padded.Get(), 0);
}

namespace {

// Each row gives the script name, the argument count and the function. The count is -1 where it
// varies: surface_create reads 2 or 3 arguments, surface_set_target 1 or 2. Elsewhere it should
// agree with the padding inside the function.
constexpr BuiltinRoutineRow kSurfaceRows[] = {
    {{"shader_enable_corner_id", 1}, F_ShaderEnableCornerId},
    {{"surface_create", -1}, F_SurfaceCreate},
    {{"surface_create_ext", 3}, F_SurfaceCreateExt},
    {{"surface_format_is_supported", 1}, F_SurfaceFormatIsSupported},
    {{"surface_get_format", 1}, F_SurfaceGetFormat},
    {{"surface_resize", 3}, F_SurfaceResize},
    {{"surface_free", 1}, F_SurfaceFree},
    {{"surface_exists", 1}, F_SurfaceExists},
    {{"surface_get_width", 1}, F_SurfaceGetWidth},
    {{"surface_get_height", 1}, F_SurfaceGetHeight},
    {{"surface_get_texture", 1}, F_SurfaceGetTexture},
    {{"surface_get_texture_depth", 1}, F_SurfaceGetTextureDepth},
    {{"surface_get_target", 0}, F_SurfaceGetTarget},
    {{"surface_get_target_depth", 0}, F_SurfaceGetTargetDepth},
    {{"surface_set_target", -1}, F_SurfaceSetTarget},
    {{"surface_get_target_ext", 1}, F_SurfaceGetTargetExt},
    {{"surface_set_target_ext", 2}, F_SurfaceSetTargetExt},
    {{"surface_reset_target", 0}, F_SurfaceResetTarget},
    {{"surface_depth_disable", 1}, F_SurfaceDepthDisable},
    {{"surface_get_depth_disable", 0}, F_SurfaceGetDepthDisable},
    {{"surface_has_depth", 1}, F_SurfaceHasDepth},
    {{"draw_surface", 3}, F_DrawSurface},
    {{"draw_surface_ext", 8}, F_DrawSurfaceExt},
    {{"draw_surface_stretched", 5}, F_DrawSurfaceStretched},
    {{"draw_surface_stretched_ext", 7}, F_DrawSurfaceStretchedExt},
    {{"draw_surface_part", 7}, F_DrawSurfacePart},
    {{"draw_surface_part_ext", 11}, F_DrawSurfacePartExt},
    {{"draw_surface_general", 15}, F_DrawSurfaceGeneral},
    {{"draw_surface_tiled", 3}, F_DrawSurfaceTiled},
    {{"draw_surface_tiled_ext", 7}, F_DrawSurfaceTiledExt},
    {{"surface_save", 2}, F_SurfaceSave},
    {{"surface_save_part", 6}, F_SurfaceSavePart},
    {{"surface_getpixel", 3}, F_SurfaceGetPixel},
    {{"surface_getpixel_ext", 3}, F_SurfaceGetPixelExt},
    {{"surface_copy", 4}, F_SurfaceCopy},
    {{"surface_copy_part", 8}, F_SurfaceCopyPart},
};
// Adding or removing a row stops the build until this number is changed as well.
static_assert(std::size(kSurfaceRows) == 36, "the run holds 36 places");

} // namespace

// Adds the table as one run, in the order of its rows. A new builtin needs a row above to be
// registered from here.
void Function_Surface_Register() {
    Function_AddRoutineRows(kSurfaceRows);
}
