/*
 * Turns script arguments into calls of the sprite's own draw operations. A form pads its
 * arguments, has ReadTarget resolve the frame and sprite, handles a missing sprite or a refused
 * kind, reads the remaining numbers and draws; the part, stretched and tiled pairs share one
 * helper each, with a flag for the longer form. draw_self takes its values from the calling
 * instance instead. The state shared with the rest of the program is the current drawing instance,
 * which two scope classes set around a draw. Registration ties each script name to its function.
 */
#include "Files/Function/Function_SpriteDraw.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"

namespace {

// Red, green and blue are all 0xFF, so the value is the same whichever end red is stored at.
constexpr uint32_t kSpriteDrawWhite = 0xFFFFFF;

// The pointer's type does not prove that self is an instance, so the kind stored in the common
// base is checked before instance fields are touched. Callers treat null as having no instance.
CInstance* SpriteDrawSelfInstance(CInstance* self) {
    const QxObjectBase* object = self;
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

float DrawAlpha() {
    return float(GR_Draw_GetAlpha());
}

// The cast keeps the bits of the signed number: -1 becomes 0xFFFFFFFF, not an error.
uint32_t SpriteDrawColour(const RValue* args, int32_t i) {
    return uint32_t(QxGetInt32(args, i));
}

// The first two steps of every form: the frame, then the sprite (null when the reference check
// failed with errors suppressed).
struct Target {
    CSprite* sprite;
    // Kept beside the pointer because it is still needed when the lookup gives null, for the
    // console message, and for comparison with an instance's own sprite index.
    int32_t index;
    float frame;
};

// The frame is converted before the reference is checked, so errors from the two reads come in
// that order. Callers must test the sprite for null before using it.
Target ReadTarget(const RValue* args, CInstance* self) {
    float frame = QxGetFloat(args, 1);
    CInstance* instance = SpriteDrawSelfInstance(self);
    // With an image index of 2.5, a frame of -1 becomes 2.5 here; without an instance it stays -1.
    if (frame < 0.0f && instance != nullptr) frame = instance->GetImageIndex();
    const int32_t index = QxGetRefBounded(args, 0, REFTYPE_SPRITE, g_Sprites.count,
                                          reinterpret_cast<void* const*>(g_Sprites.items), false, false);
    return {Sprite_Get(index), index, frame};
}

bool IsVector(const CSprite* sprite) {
    return sprite->m_kind == SPRITE_KIND_VECTOR || sprite->m_kind == SPRITE_KIND_VECTOR_SHAPE;
}

// Raises the form's refusal of the sprite's kind; true when the kind is refused.
bool Refuses(const char* name, const CSprite* sprite, bool refusesVectors) {
    // Passing false for refusesVectors lets both vector kinds through, as the stretched and tiled
    // forms do. Code after QxError runs only if the raiser returns, so true tells the caller that
    // the error was raised and then ignored.
    if (refusesVectors && IsVector(sprite)) {
        QxError("%s: not supported for vector sprites", name);
        return true;
    }
    if (sprite->m_kind == SPRITE_KIND_SKELETON) {
        QxError("%s: not supported for skeleton based sprites", name);
        return true;
    }
    return false;
}

void UnableToRender(int32_t index) {
    g_MainConsole->Output("Unable to render sprite %d\n", index);
}

// Sets the current drawing instance for its lifetime and puts the previous one back however the draw
// ends.
class DrawingInstanceScope {
public:
    // The initializer saves the old instance before the body overwrites it; assigning in the other
    // order would save the new one.
    explicit DrawingInstanceScope(CInstance* instance) : m_saved(g_SkeletonCurrentInstance) {
        g_SkeletonCurrentInstance = instance;
    }
    ~DrawingInstanceScope() { g_SkeletonCurrentInstance = m_saved; }
    // A copy would restore the saved instance a second time, possibly over a later change, so
    // copying is ruled out.
    DrawingInstanceScope(const DrawingInstanceScope&) = delete;
    DrawingInstanceScope& operator=(const DrawingInstanceScope&) = delete;

private:
    CInstance* m_saved;
};

// The part forms: no vector or skeleton sprite, nothing for a missing one.
void DrawPart(CInstance* self, const RValue* a, const char* name, bool extended) {
    const Target t = ReadTarget(a, self);
    // The null test must stay first, because Refuses reads the sprite's kind.
    if (t.sprite == nullptr || Refuses(name, t.sprite, true)) return;
    // Reading into locals fixes the argument order. Calls placed directly in DrawPart's argument
    // list could run in any order, and so could their errors.
    const float left = QxGetFloat(a, 2), top = QxGetFloat(a, 3);
    const float width = QxGetFloat(a, 4), height = QxGetFloat(a, 5);
    const float x = QxGetFloat(a, 6), y = QxGetFloat(a, 7);
    // Arguments 8 to 11 are read only past this branch: the short form's caller pads to 8 values,
    // so those slots are not guaranteed to exist here.
    if (!extended) {
        t.sprite->DrawPart(kSpriteDrawWhite, t.frame, left, top, width, height, x, y, 1.0f, 1.0f,
                           DrawAlpha());
        return;
    }
    const float xscale = QxGetFloat(a, 8), yscale = QxGetFloat(a, 9);
    const uint32_t colour = SpriteDrawColour(a, 10);
    const float alpha = QxGetFloat(a, 11);
    t.sprite->DrawPart(colour, t.frame, left, top, width, height, x, y, xscale, yscale, alpha);
}

// The stretched forms: a skeleton sprite is refused and, when the error is ignored, still drawn.
void DrawStretched(CInstance* self, const RValue* a, const char* name, bool extended) {
    const Target t = ReadTarget(a, self);
    if (t.sprite == nullptr) return UnableToRender(t.index);
    // The result is dropped on purpose: the call is made only to raise the error.
    Refuses(name, t.sprite, false);
    const float x = QxGetFloat(a, 2), y = QxGetFloat(a, 3);
    const float width = QxGetFloat(a, 4), height = QxGetFloat(a, 5);
    uint32_t colour = kSpriteDrawWhite;
    float alpha = 0.0f;
    if (extended) {
        colour = SpriteDrawColour(a, 6);
        alpha = QxGetFloat(a, 7);
    } else {
        alpha = DrawAlpha();
    }
    t.sprite->DrawStretched(colour, t.frame, x, y, width, height, alpha);
}

// The tiled forms cover the current room from (0, 0), both ways; without one they do nothing, not even
// check their arguments.
void DrawTiled(CInstance* self, const RValue* a, const char* name, bool extended) {
    if (CurrentRoom == nullptr) return;
    const Target t = ReadTarget(a, self);
    if (t.sprite == nullptr) return UnableToRender(t.index);
    if (Refuses(name, t.sprite, false)) return;
    const float x = QxGetFloat(a, 2), y = QxGetFloat(a, 3);
    float xscale = 1.0f, yscale = 1.0f, alpha = 0.0f;
    uint32_t colour = kSpriteDrawWhite;
    if (extended) {
        xscale = QxGetFloat(a, 4);
        yscale = QxGetFloat(a, 5);
        colour = SpriteDrawColour(a, 6);
        alpha = QxGetFloat(a, 7);
    } else {
        alpha = DrawAlpha();
    }
    // The two leading flags ask for tiling both ways, and the four numbers before alpha are the
    // area: a room of 1366 by 768 gives 0, 0, 1366, 768.
    t.sprite->DrawTiled(true, true, colour, t.frame, x, y, xscale, yscale, 0.0f, 0.0f,
                        float(CurrentRoom->m_width), float(CurrentRoom->m_height), alpha);
}

} // namespace

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Padding to 4 makes indices 0 to 3 readable even if argc is smaller. The padded object stays
    // in scope for as long as the pointer taken from it is used.
    const BuiltinArgs padded(4, argc, args);
    const RValue* a = padded.Get();
    const Target t = ReadTarget(a, self);
    if (t.sprite == nullptr) return UnableToRender(t.index);
    const float x = QxGetFloat(a, 2), y = QxGetFloat(a, 3);
    t.sprite->DrawSimple(t.frame, x, y);
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(9, argc, args);
    const RValue* a = padded.Get();
    const Target t = ReadTarget(a, self);
    if (t.sprite == nullptr) return UnableToRender(t.index);
    const float x = QxGetFloat(a, 2), y = QxGetFloat(a, 3);
    const float xscale = QxGetFloat(a, 4), yscale = QxGetFloat(a, 5);
    const float angle = QxGetFloat(a, 6);
    const uint32_t colour = SpriteDrawColour(a, 7);
    const float alpha = QxGetFloat(a, 8);
    CInstance* instance = SpriteDrawSelfInstance(self);
    // An instance showing sprite 5 that draws sprite 7 gets null here, so that its own state is
    // not tied to another sprite. The scope needs a name: an unnamed temporary would end before
    // the Draw below.
    DrawingInstanceScope drawing(instance != nullptr && instance->m_spriteIndex == t.index ? instance : nullptr);
    t.sprite->Draw(colour, t.frame, x, y, xscale, yscale, angle, alpha);
}

void F_DrawSpritePos(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(11, argc, args);
    const RValue* a = padded.Get();
    const Target t = ReadTarget(a, self);
    if (t.sprite == nullptr) {
        g_MainConsole->Output("Trying to draw non-existing sprite.");
        return;
    }
    if (Refuses("draw_sprite_pos", t.sprite, true)) return;
    float corners[8];
    // Arguments 2 to 9 fill corners 0 to 7, which leaves argument 10 for alpha.
    for (int32_t i = 0; i < 8; ++i) corners[i] = QxGetFloat(a, 2 + i);
    const float alpha = QxGetFloat(a, 10);
    t.sprite->DrawPos(kSpriteDrawWhite, t.frame, corners[0], corners[1], corners[2], corners[3], corners[4],
                      corners[5], corners[6], corners[7], alpha);
}

void F_DrawSpritePart(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(8, argc, args);
    const RValue* a = padded.Get();
    DrawPart(self, a, "draw_sprite_part", false);
}

void F_DrawSpritePartExt(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(12, argc, args);
    const RValue* a = padded.Get();
    DrawPart(self, a, "draw_sprite_part_ext", true);
}

void F_DrawSpriteGeneral(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(16, argc, args);
    const RValue* a = padded.Get();
    const Target t = ReadTarget(a, self);
    // A missing sprite ends the call without a console message, unlike in draw_sprite.
    if (t.sprite == nullptr || Refuses("draw_sprite_general", t.sprite, true)) return;
    const float left = QxGetFloat(a, 2), top = QxGetFloat(a, 3);
    const float width = QxGetFloat(a, 4), height = QxGetFloat(a, 5);
    const float x = QxGetFloat(a, 6), y = QxGetFloat(a, 7);
    const float xscale = QxGetFloat(a, 8), yscale = QxGetFloat(a, 9);
    const float angle = QxGetFloat(a, 10);
    // The four colours come from arguments 11 to 14 and are handed on in that same order.
    const uint32_t c1 = SpriteDrawColour(a, 11), c2 = SpriteDrawColour(a, 12), c3 = SpriteDrawColour(a, 13),
                   c4 = SpriteDrawColour(a, 14);
    const float alpha = QxGetFloat(a, 15);
    t.sprite->DrawGeneral(c1, c2, c3, c4, t.frame, left, top, width, height, x, y, xscale, yscale, angle, alpha);
}

void F_DrawSpriteStretched(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(6, argc, args);
    const RValue* a = padded.Get();
    DrawStretched(self, a, "draw_sprite_stretched", false);
}

void F_DrawSpriteStretchedExt(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(8, argc, args);
    const RValue* a = padded.Get();
    DrawStretched(self, a, "draw_sprite_stretched_ext", true);
}

void F_DrawSpriteTiled(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(4, argc, args);
    const RValue* a = padded.Get();
    DrawTiled(self, a, "draw_sprite_tiled", false);
}

void F_DrawSpriteTiledExt(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const BuiltinArgs padded(8, argc, args);
    const RValue* a = padded.Get();
    DrawTiled(self, a, "draw_sprite_tiled_ext", true);
}

namespace {

// Leaves no current drawing instance however the draw ends.
class DrawSelfScope {
public:
    // Unlike DrawingInstanceScope, this saves nothing: a draw_self run inside another scope leaves
    // null behind until the outer scope ends.
    explicit DrawSelfScope(CInstance* instance) { g_SkeletonCurrentInstance = instance; }
    ~DrawSelfScope() { g_SkeletonCurrentInstance = nullptr; }
    DrawSelfScope(const DrawSelfScope&) = delete;
    DrawSelfScope& operator=(const DrawSelfScope&) = delete;
};

} // namespace

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int32_t, RValue*) {
    CInstance* instance = SpriteDrawSelfInstance(self);
    if (instance == nullptr) return;
    CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    if (sprite == nullptr) return;
    const float frame = instance->GetImageIndex() + instance->m_wrappedFrames;
    // Cleared only after it has been added to the frame: an image index of 2 with 4 pending frames
    // draws frame 6, and the next draw starts from the index alone. The early returns above leave
    // the pending value untouched.
    instance->m_wrappedFrames = 0.0f;
    DrawSelfScope drawing(instance);
    sprite->Draw(uint32_t(instance->m_imageBlend), frame, instance->m_x, instance->m_y, instance->m_imageXScale,
                 instance->m_imageYScale, instance->m_imageAngle, instance->m_imageAlpha);
}

// Each count matches the number its function pads to, such as 16 for draw_sprite_general, and has
// to change together with it. The names of the forms that can refuse a sprite are also spelled out
// in their calls, for the error text.
void Function_SpriteDraw_Register() {
    Function_Add("draw_self", F_DrawSelf, 0, true);
    Function_Add("draw_sprite", F_DrawSprite, 4, true);
    Function_Add("draw_sprite_ext", F_DrawSpriteExt, 9, true);
    Function_Add("draw_sprite_pos", F_DrawSpritePos, 11, true);
    Function_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6, true);
    Function_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8, true);
    Function_Add("draw_sprite_part", F_DrawSpritePart, 8, true);
    Function_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12, true);
    Function_Add("draw_sprite_general", F_DrawSpriteGeneral, 16, true);
    Function_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4, true);
    Function_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8, true);
}
