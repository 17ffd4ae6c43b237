/*
 * Turns script calls into operations on the sprite table g_Sprites. Where a builtin works on an
 * existing sprite, it converts the argument to an index, fetches the CSprite with Sprite_Get and
 * stops on null before touching a field; the templates BoundedQuery and BoundedChange hold that
 * path for the simple getters and setters. Changes to origin, box or masks end in
 * Instances_RefreshBBoxForSprite, which has to come after the sprite holds its new values. The
 * surface builtins take a temporary TBitmap from SurfaceRect, and the two save builtins assemble
 * frames in a BlackStrip before handing the pixels to the PNG writer.
 */
#include "Files/Function/Function_SpriteResource.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Surface.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"

namespace sprite_resource {

// Sprite argument i, checked against the table (see the header): -1 after a refused check.
int32_t BoundedSprite(const RValue* args, int32_t i) {
    // The item array is passed along with the count, so the check can refuse an empty slot as well
    // as an index past the end. The cast only drops the element type.
    return QxGetRefBounded(args, i, REFTYPE_SPRITE, g_Sprites.count,
                           reinterpret_cast<void* const*>(g_Sprites.items), false, false);
}

// Sprite argument i without the table check (a wrong kind reported): any index.
int32_t UnboundedSprite(const RValue* args, int32_t i) {
    // The last argument false asks for the report on a wrong kind; sprite_exists passes true in
    // the same place to stay quiet. Callers must still test Sprite_Get for null, as the index may
    // name nothing.
    return QxGetRefIndex(args, i, REFTYPE_SPRITE, false);
}

// Covers both vector kinds, so a refusal written with it catches plain vector sprites and vector
// shapes alike. The pointer must not be null.
bool IsVector(const CSprite* s) {
    return s->m_kind == SPRITE_KIND_VECTOR || s->m_kind == SPRITE_KIND_VECTOR_SHAPE;
}

bool IsSkeleton(const CSprite* s) {
    return s->m_kind == SPRITE_KIND_SKELETON;
}

// The result is a typed sprite reference even for failure: index -1 gives a reference to -1, not
// the real number -1 that the queries return.
void SetSpriteRef(RValue& result, int32_t index) {
    RValue_SetRef(&result, REFTYPE_SPRITE, index);
}

// A query of a bounded sprite whose result is -1 when it is missing.
template <class Query> void BoundedQuery(RValue& result, const RValue* args, Query query) {
    // The -1 is stored before the argument is checked, so it is already in place if the check
    // reports an error and returns. The query's int or float is widened to double, and a genuine
    // stored value of -1 looks the same to the script as a missing sprite.
    RValue_SetReal(&result, -1.0);
    if (const CSprite* s = Sprite_Get(BoundedSprite(args, 0))) RValue_SetReal(&result, double(query(*s)));
}

// A change of a bounded sprite, followed by the refresh of the instances colliding with it.
template <class Change> void BoundedChange(const RValue* args, Change change) {
    // The index is kept beside the pointer because the refresh looks instances up by index. A
    // missing sprite returns before both the change and the refresh. A setter that may refuse its
    // sprite does not fit here, since the refresh would run after the refusal too.
    const int32_t index = BoundedSprite(args, 0);
    CSprite* s = Sprite_Get(index);
    if (s == nullptr) return;
    change(*s);
    Instances_RefreshBBoxForSprite(index);
}

// Frame bitmap words are 0xAARRGGBB; the PNG writer takes the bytes red, green, blue, alpha.
uint32_t ToRgbaBytes(uint32_t word) {
    // Alpha and green stay put while red and blue trade places: 0xFF102030 becomes 0xFF302010,
    // which a little-endian machine stores as the bytes 10 20 30 FF.
    return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

// Copies a frame into a cell of width x height at column x0 of a strip stride pixels wide: only the
// rows and columns both have, so a frame of another size neither reads nor writes past its own or the
// cell's pixels.
void CopyIntoCell(const CBitmap32& frame, uint32_t* strip, int32_t stride, int32_t x0, int32_t width,
                  int32_t height) {
    // A 40 x 20 frame in a 32 x 32 cell gives w = 32 and h = 20: eight columns are cut off and the
    // lowest twelve rows of the cell keep their fill.
    const int32_t w = std::min(frame.width, width), h = std::min(frame.height, height);
    for (int32_t y = 0; y < h; ++y) {
        // Source rows are stepped by the frame's full width, even when fewer columns are copied,
        // and target rows by the whole strip's stride. The 64-bit products keep the offset of a
        // late row in a large image from overflowing int32_t.
        const uint32_t* from = frame.pixels + int64_t(y) * frame.width;
        uint32_t* to = strip + int64_t(y) * stride + x0;
        // Pixels replace the fill outright, alpha included, with no blending, so transparent
        // pixels of a frame are transparent in the file.
        for (int32_t x = 0; x < w; ++x) to[x] = ToRgbaBytes(from[x]);
    }
}

// The bitmap of frame i, null when the sprite holds none for it.
const CBitmap32* FrameBitmap(const CSprite& s, int32_t i) {
    // The bound is m_bitmapCount, not m_frameCount: a sprite can report frames and hold no bitmaps
    // for them. Negative indices are refused here, which sprite_save relies on because it tests
    // only the upper end.
    if (s.m_ppBitmaps == nullptr || i < 0 || i >= s.m_bitmapCount) return nullptr;
    const CBitmap32* b = s.m_ppBitmaps[i];
    return b != nullptr && b->valid && b->pixels != nullptr ? b : nullptr;
}

// A count x width by height strip of opaque black; null when its sides are refused.
std::unique_ptr<CBitmap32> BlackStrip(const CSprite& s, int32_t count) {
    // Each side is raised to at least 1, so a sprite of width 0 still gets a one-pixel column per
    // frame. The product is taken in 64 bits: 50000 pixels by 50000 frames is 2500000000, above
    // INT32_MAX, and is refused instead of wrapping. Callers pass a count of at least 1.
    const int64_t width = int64_t(std::max(s.m_width, 1)) * count;
    if (width > INT32_MAX) return nullptr;
    auto strip = std::make_unique<CBitmap32>();
    strip->InitSolid(int32_t(width), std::max(s.m_height, 1), 0);
    if (!strip->valid || strip->pixels == nullptr) return nullptr;
    return strip;
}

// The rectangle (arguments first..first + 3) of the surface at argument surfaceArg as a new bitmap,
// null when the surface service yields none (it reports why).
std::unique_ptr<TBitmap> SurfaceRect(const RValue* args, int32_t surfaceArg, int32_t first) {
    // The surface index is not checked against a table here; judging it is left to the screenshot
    // call. The rectangle takes four consecutive arguments, so sprite_create_from_surface passes
    // (0, 1) and reads 1 to 4, while sprite_add_from_surface passes (1, 2) and reads 2 to 5.
    const int32_t surface = QxGetRefIndex(args, surfaceArg, REFTYPE_SURFACE, false);
    const int32_t x = QxGetInt32(args, first), y = QxGetInt32(args, first + 1);
    const int32_t w = QxGetInt32(args, first + 2), h = QxGetInt32(args, first + 3);
    // The unique_ptr takes ownership of the new bitmap, so it is freed on every way out of the
    // calling builtin.
    return std::unique_ptr<TBitmap>(GR_Surface_Screenshot_Part(surface, x, y, w, h));
}

// The five checks sprite_assign and sprite_merge make, in order; the message of the first that
// fails, null when both may be used.
struct CopyMessages {
    // The two kMessages tables fill these fields by position, and all are plain strings, so
    // reordering them here without reordering the tables would compile and report the wrong text.
    const char* missing;
    const char* destinationVector;
    const char* sourceVector;
    const char* destinationSkeleton;
    const char* sourceSkeleton;
};

// The null test has to come first because the kind tests read through both pointers. Only the
// first failure is named: a vector destination with a skeleton source gives destinationVector. The
// returned text belongs to the caller's static table, so it needs no freeing.
const char* RefusedCopy(const CSprite* destination, const CSprite* source, const CopyMessages& m) {
    if (destination == nullptr || source == nullptr) return m.missing;
    if (IsVector(destination)) return m.destinationVector;
    if (IsVector(source)) return m.sourceVector;
    if (IsSkeleton(destination)) return m.destinationSkeleton;
    if (IsSkeleton(source)) return m.sourceSkeleton;
    return nullptr;
}

} // namespace sprite_resource

// ---- Queries ----

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Sprite_Exists decides alone, without the bounded check, so asking about a deleted or
    // out-of-range index gives 0 and raises no error.
    RValue_SetReal(&result, Sprite_Exists(QxGetRefIndex(args, 0, REFTYPE_SPRITE, true)) ? 1.0 : 0.0);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    QxCreateString(&result, Sprite_GetName(sprite_resource::UnboundedSprite(args, 0)));
}

void F_SpriteGetNumber(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CSprite* s = Sprite_Get(sprite_resource::UnboundedSprite(args, 0));
    // This is the frame count, not the number of bitmaps held in memory, so a positive answer does
    // not mean that sprite_save has pixels to write.
    RValue_SetReal(&result, s != nullptr ? double(s->m_frameCount) : -1.0);
}

void F_SpriteGetWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CSprite* s = Sprite_Get(sprite_resource::UnboundedSprite(args, 0));
    RValue_SetReal(&result, s != nullptr ? double(s->m_width) : -1.0);
}

void F_SpriteGetHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_height; });
}

void F_SpriteGetXOffset(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_xOrigin; });
}

void F_SpriteGetYOffset(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_yOrigin; });
}

void F_SpriteGetBBoxMode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_bboxMode; });
}

void F_SpriteGetBBoxLeft(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_bboxLeft; });
}

void F_SpriteGetBBoxRight(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_bboxRight; });
}

void F_SpriteGetBBoxTop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_bboxTop; });
}

void F_SpriteGetBBoxBottom(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::BoundedQuery(result, args, [](const CSprite& s) { return s.m_bboxBottom; });
}

// ---- Changes ----

void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = sprite_resource::BoundedSprite(args, 0);
    const bool separate = QxGetInt32(args, 1) > 0;
    const int32_t mode = QxGetInt32(args, 2);
    // The braces fill SpriteRect in its declared field order from arguments 3 to 6, which are
    // left, top, right and bottom.
    SpriteRect rect = {QxGetFloat(args, 3), QxGetFloat(args, 4), QxGetFloat(args, 5), QxGetFloat(args, 6)};
    const int32_t kind = QxGetInt32(args, 7);
    const int32_t tolerance = QxGetInt32(args, 8);
    // Sorting the edges before either branch means both sprite kinds receive left <= right and top
    // <= bottom. A call with left 30 and right 10 stores 10 and 30.
    if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
    if (rect.left > rect.right) std::swap(rect.left, rect.right);

    CSprite* s = Sprite_Get(index);
    // A sprite without frames is left untouched, and its instances are not refreshed.
    if (s == nullptr || s->m_frameCount < 1) return;
    if (sprite_resource::IsSkeleton(s)) {
        // Both refusals come before the first write, so a skeleton sprite with a bad mode or kind
        // keeps its old box, mode and masks.
        if (mode != SPRITE_BBOX_FULL_IMAGE && mode != SPRITE_BBOX_MANUAL)
            return QxError(
                "sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for "
                "Spine sprites");
        if (kind != SPRITE_COLLISION_RECTANGLE && kind != SPRITE_COLLISION_SKELETON)
            return QxError("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for "
                           "Spine sprites");
        // The mode goes in before the box because a box is accepted in manual mode only; the other
        // order would judge the new box by the old mode.
        s->SetBBoxMode(mode);
        s->SetBBox(rect);
        s->BuildMasks();
        // Written after BuildMasks, so the kind the script asked for is what remains on the
        // sprite.
        s->m_maskKind = kind == SPRITE_COLLISION_SKELETON ? SPRITE_MASK_SKELETON : SPRITE_MASK_RECTANGLE;
    } else if (s->m_kind == SPRITE_KIND_BITMAP) {
        // Should the report return, the masks are still built with the kind given.
        if (kind == SPRITE_COLLISION_SKELETON)
            QxError("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
        // Only the rectangle kind gives a rectangle mask; every other number passed as kind counts
        // as precise.
        s->m_maskKind = kind == SPRITE_COLLISION_RECTANGLE ? SPRITE_MASK_RECTANGLE : SPRITE_MASK_PRECISE;
        // The shift keeps just the low eight bits of the tolerance: 16 becomes 0x10000000, while
        // 256 becomes 0. The cast to unsigned makes the shift well defined for negative input.
        s->SetCollisionMask(separate, mode, rect, kind, uint32_t(tolerance) << 24);
    } else {
        return QxError("sprite_collision_mask: not supported for this sprite type");
    }
    // Reached from the skeleton and bitmap branches once the masks are in place; the refusals that
    // return skip it.
    Instances_RefreshBBoxForSprite(index);
}

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The numbers are read before the sprite is checked, so a bad x or y is reported ahead of a
    // bad sprite. They are captured by value for the change that follows.
    const int32_t x = QxGetInt32(args, 1), y = QxGetInt32(args, 2);
    sprite_resource::BoundedChange(args, [x, y](CSprite& s) {
        s.m_xOrigin = x;
        s.m_yOrigin = y;
        // Runs after both origin fields are written, so the radius is worked out from the new
        // origin and not from a mix of old and new.
        s.ComputeRadius();
    });
}

void F_SpriteSetBBoxMode(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Written out instead of using BoundedChange because automatic mode on a skeleton sprite must
    // leave without a refresh.
    const int32_t index = sprite_resource::BoundedSprite(args, 0);
    const int32_t mode = QxGetInt32(args, 1);
    CSprite* s = Sprite_Get(index);
    if (s == nullptr) return;
    if (mode == SPRITE_BBOX_AUTOMATIC && sprite_resource::IsSkeleton(s))
        return QxError(
            "sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the "
            "IDE)");
    s->SetBBoxMode(mode);
    Instances_RefreshBBoxForSprite(index);
}

void F_SpriteSetBBox(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const SpriteRect rect = {QxGetFloat(args, 1), QxGetFloat(args, 2), QxGetFloat(args, 3),
                             QxGetFloat(args, 4)};
    // Capturing rect by reference is sound because BoundedChange calls the lambda before it
    // returns and does not keep it.
    sprite_resource::BoundedChange(args, [&rect](CSprite& s) { s.SetBBox(rect); });
}

void F_SpriteSetAlphaFromSprite(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CSprite* target = Sprite_Get(sprite_resource::BoundedSprite(args, 0));
    const CSprite* source = Sprite_Get(sprite_resource::BoundedSprite(args, 1));
    if (target == nullptr || source == nullptr) return;
    // The test is for the bitmap kind, so skeleton sprites are turned away here as well as vector
    // ones. The target is tested first, so its message wins when neither sprite qualifies.
    if (target->m_kind != SPRITE_KIND_BITMAP)
        return QxError(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
            "vector sprite");
    if (source->m_kind != SPRITE_KIND_BITMAP)
        return QxError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                       "transparency from is a vector sprite");
    target->SetAlphaFromSprite(source);
}

void F_SpriteDelete(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = sprite_resource::BoundedSprite(args, 0);
    // Three results are possible: -1 when there was nothing to delete, 0 when Sprite_Delete fails
    // and 1 when it succeeds. The -1 is stored early so that the return below needs no result of
    // its own.
    RValue_SetReal(&result, -1.0);
    if (Sprite_Get(index) == nullptr) return;
    RValue_SetReal(&result, Sprite_Delete(index) ? 1.0 : 0.0);
}

// ---- Creation and copying ----

void F_SpriteAdd(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    const int32_t frames = QxGetInt32(args, 1);
    // The flags are read as numbers and count as set only above 0, so a negative value means off.
    const bool removeBackground = QxGetInt32(args, 2) > 0;
    const bool smooth = QxGetInt32(args, 3) > 0;
    const int32_t xorig = QxGetInt32(args, 4), yorig = QxGetInt32(args, 5);
    sprite_resource::SetSpriteRef(result,
                                  Sprite_Add(name, frames, false, removeBackground, smooth, xorig, yorig));
}

void F_SpriteAddExt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = QxGetString(args, 0);
    const int32_t frames = QxGetInt32(args, 1);
    const int32_t xorig = QxGetInt32(args, 2), yorig = QxGetInt32(args, 3);
    // Read as a boolean, unlike the numeric flags of sprite_add, and placed after the origin
    // instead of before it.
    const bool prefetch = QxGetBool(args, 4);
    sprite_resource::SetSpriteRef(result, Sprite_AddExt(name, frames, xorig, yorig, prefetch));
}

void F_SpriteReplace(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = sprite_resource::BoundedSprite(args, 0);
    // Set before the lookup, so a missing sprite leaves a reference to -1 and the file arguments
    // are not read at all.
    sprite_resource::SetSpriteRef(result, -1);
    if (Sprite_Get(index) == nullptr) return;
    const char* name = QxGetString(args, 1);
    const int32_t frames = QxGetInt32(args, 2);
    const bool removeBackground = QxGetInt32(args, 3) > 0;
    const bool smooth = QxGetInt32(args, 4) > 0;
    const int32_t xorig = QxGetInt32(args, 5), yorig = QxGetInt32(args, 6);
    const bool replaced = Sprite_Replace(index, name, frames, false, removeBackground, smooth, xorig, yorig);
    // The reference carries a success flag, not the sprite's index: replacing sprite 7 gives a
    // reference to 1. Scripts keep using the index they passed in.
    sprite_resource::SetSpriteRef(result, replaced ? 1 : 0);
}

void F_SpriteDuplicate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = sprite_resource::BoundedSprite(args, 0);
    const CSprite* s = Sprite_Get(index);
    // A missing sprite has to leave before the kind tests, which read through the pointer. The
    // kind refusals below leave result as the caller set it.
    if (s == nullptr) return sprite_resource::SetSpriteRef(result, -1);
    if (sprite_resource::IsVector(s)) return QxError("sprite_duplicate: not supported for vector sprites");
    if (sprite_resource::IsSkeleton(s))
        return QxError("sprite_duplicate: not supported for skeleton based sprites");
    sprite_resource::SetSpriteRef(result, Sprite_Duplicate(index));
}

void F_SpriteAssign(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    static constexpr sprite_resource::CopyMessages kMessages = {
        "Cannot assign to or from non-existing sprite",
        "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite",
        "sprite_assign: not supported for vector sprites - source sprite is a vector sprite",
        "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite",
        "sprite_assign: not supported for skeleton based sprites - source sprite is a skeleton sprite",
    };
    // Indices are kept here because Sprite_Assign takes indices; sprite_merge works on the two
    // objects and keeps pointers instead.
    const int32_t destination = sprite_resource::BoundedSprite(args, 0);
    const int32_t source = sprite_resource::BoundedSprite(args, 1);
    if (const char* refused =
            sprite_resource::RefusedCopy(Sprite_Get(destination), Sprite_Get(source), kMessages))
        return QxError("%s", refused);
    if (!Sprite_Assign(destination, source)) QxError("Error assigning a sprite.");
}

void F_SpriteMerge(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    static constexpr sprite_resource::CopyMessages kMessages = {
        "Cannot merge to or from non-existing sprite",
        "sprite_merge: not supported for vector sprites - destination sprite is a vector sprite",
        "sprite_merge: not supported for vector sprites - source sprite is a vector sprite",
        "sprite_merge: not supported for skeleton based sprites - destination sprite is a skeleton sprite",
        "sprite_merge: not supported for skeleton based sprites - source sprite is a skeleton sprite",
    };
    CSprite* destination = Sprite_Get(sprite_resource::BoundedSprite(args, 0));
    const CSprite* source = Sprite_Get(sprite_resource::BoundedSprite(args, 1));
    if (const char* refused = sprite_resource::RefusedCopy(destination, source, kMessages))
        return QxError("%s", refused);
    // Changes the destination in place and gives the script no result; the source is passed as
    // const.
    destination->AddFromSprite(source);
}

void F_SpriteCreateFromSurface(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    sprite_resource::SetSpriteRef(result, -1);
    // Arguments 3 and 4 are width and height. Testing them before Sprite_AddEmpty keeps an empty
    // rectangle from using up a slot.
    if (QxGetInt32(args, 3) <= 0 || QxGetInt32(args, 4) <= 0) return;
    const int32_t index = Sprite_AddEmpty();
    // The reference is stored as soon as the slot exists, so when the surface yields no bitmap the
    // script still gets the new, empty sprite and can delete it.
    sprite_resource::SetSpriteRef(result, index);
    const std::unique_ptr<TBitmap> bitmap = sprite_resource::SurfaceRect(args, 0, 1);
    if (bitmap == nullptr) return;
    const bool removeBackground = QxGetInt32(args, 5) > 0;
    const bool smooth = QxGetInt32(args, 6) > 0;
    const int32_t xorig = QxGetInt32(args, 7), yorig = QxGetInt32(args, 8);
    // The bitmap is only lent: the unique_ptr frees it when this function returns, so the sprite
    // must not hold on to the pointer.
    Sprite_Get(index)->CreateFromSurface(bitmap.get(), true, removeBackground, smooth, false, xorig, yorig,
                                         !removeBackground);
}

void F_SpriteAddFromSurface(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CSprite* s = Sprite_Get(sprite_resource::BoundedSprite(args, 0));
    if (s == nullptr) return;
    if (s->m_kind != SPRITE_KIND_BITMAP)
        return QxError("sprite_add_from_surface: not supported with vector sprites");
    // New frames are appended to the sprite's own bitmap list, so one without such a list is
    // refused before the surface is read.
    if (s->m_ppBitmaps == nullptr || s->m_bitmapCount == 0)
        return QxError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    const std::unique_ptr<TBitmap> bitmap = sprite_resource::SurfaceRect(args, 1, 2);
    if (bitmap == nullptr) return;
    const bool removeBackground = QxGetInt32(args, 6) > 0;
    const bool smooth = QxGetInt32(args, 7) > 0;
    // As in sprite_create_from_surface, the TBitmap dies with this function and the call may use
    // it only while it runs.
    s->AddFromSurface(bitmap.get(), removeBackground, smooth, !removeBackground);
}

// ---- Files ----

void F_SpriteSave(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const CSprite* s = Sprite_Get(sprite_resource::BoundedSprite(args, 0));
    const int32_t frame = QxGetInt32(args, 1);
    const char* name = QxGetString(args, 2);
    if (s == nullptr) return;
    if (s->m_kind != SPRITE_KIND_BITMAP) return QxError("sprite_save: not supported for vector sprites");
    // The upper bound is the sprite's frame count and FrameBitmap adds the rest: negative frames,
    // frames past the bitmap list and invalid bitmaps all come back null.
    const CBitmap32* bitmap = frame < s->m_frameCount ? sprite_resource::FrameBitmap(*s, frame) : nullptr;
    // Without a bitmap no image is allocated, and a refused allocation also leaves image null, so
    // one test below covers both failures.
    std::unique_ptr<CBitmap32> image = bitmap != nullptr ? sprite_resource::BlackStrip(*s, 1) : nullptr;
    if (image == nullptr) {
        g_MainConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // A single frame fills the whole image, so the image width serves as both stride and cell
    // width, with the cell at column 0.
    sprite_resource::CopyIntoCell(*bitmap, image->pixels, image->width, 0, image->width, image->height);
    write_png_file_stream(name, image->pixels, image->width, image->height);
}

void F_SpriteSaveStrip(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const CSprite* s = Sprite_Get(sprite_resource::BoundedSprite(args, 0));
    const char* name = QxGetString(args, 1);
    if (name == nullptr || *name == '\0' || s == nullptr) return;
    if (s->m_kind != SPRITE_KIND_BITMAP)
        return QxError("sprite_save_strip: not supported for vector sprites");
    // Needed before the division further down, which would otherwise divide by zero.
    if (s->m_frameCount < 1) return;
    const std::unique_ptr<CBitmap32> strip = sprite_resource::BlackStrip(*s, s->m_frameCount);
    if (strip == nullptr) return;
    // Gives back the cell width that BlackStrip used, including its minimum of 1. Four frames 32
    // wide make a strip of 128, cells of 32, and a last frame starting at column 96.
    const int32_t cell = strip->width / s->m_frameCount;
    for (int32_t i = 0; i < s->m_frameCount; ++i) {
        const CBitmap32* frame = sprite_resource::FrameBitmap(*s, i);
        // One missing frame abandons the whole strip. The file is written only after the loop, so
        // the frames already copied are dropped and no partial PNG appears.
        if (frame == nullptr) {
            g_MainConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        sprite_resource::CopyIntoCell(*frame, strip->pixels, strip->width, i * cell, cell, strip->height);
    }
    write_png_file_stream(name, strip->pixels, strip->width, strip->height);
}
