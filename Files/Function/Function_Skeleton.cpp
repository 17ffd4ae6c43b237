/*
 * Implements the script builtins that animate, edit, query and draw skeleton sprites, plus two
 * texture builtins. The registration functions at the end pair script names with handlers, and a
 * handler reads its arguments through Args so that a short call falls back to defaults. Instance
 * builtins find their target with SelfSkeleton and sprite builtins with SkeletonData, then pass
 * the work to the SkeletonAnimation_ and SkeletonSprite_ functions. A handler that answers a value
 * usually stores its failure answer first, so an early return needs no further cleanup. Lasting
 * state sits in the instance's skeleton, in the script's lists and maps, and in a global blend
 * mode flag.
 */
#include "Files/Function/Function_Skeleton.h"
#include "Files/Function/Function_TextureInfo.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Animation/SkeletonAnimation.h"
#include "Files/Animation/SkeletonBounds.h"
#include "Files/Animation/SkeletonDraw.h"
#include "Files/Animation/SkeletonSkin.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Console.h"
#include "Files/Value/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"

namespace {

// The colour used when a builtin takes none: all 32 bits set.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The arguments a call was given. The registered count pads a short call only that far, and some
// builtins read further: an argument at or past argc reads as the accessor's default (or the one
// given), never past the block.
class Args {
public:
    // Keeps a pointer to the caller's block and copies nothing, so an Args must not outlive the
    // call it was built for.
    Args(int32_t argc, RValue* args) : m_argc(argc), m_args(args) {}
    // The one range test behind the accessors. Raw is the exception: it hands out the block with
    // no check.
    bool Has(int32_t i) const { return i >= 0 && i < m_argc; }
    int32_t Count() const { return m_argc; }
    const RValue* At(int32_t i) const { return Has(i) ? &m_args[i] : nullptr; }
    RValue* Raw() const { return m_args; }
    // With argc 2, Int(1) reads the block while Int(2) gives the fallback, so an optional argument
    // needs no separate count test.
    int32_t Int(int32_t i, int32_t fallback = 0) const { return Has(i) ? QxGetInt32(m_args, i) : fallback; }
    float Float(int32_t i, float fallback = 0.0f) const { return Has(i) ? QxGetFloat(m_args, i) : fallback; }
    bool Bool(int32_t i, bool fallback = false) const { return Has(i) ? QxGetBool(m_args, i) : fallback; }
    // Null past argc: no name given.
    const char* Name(int32_t i) const { return Has(i) ? QxGetString(m_args, i) : nullptr; }
    // Differs from Name only for an absent argument: "" here, null there. Use Name where the
    // callee must tell "not given" from an empty name.
    const char* Text(int32_t i) const { return Has(i) ? QxGetString(m_args, i) : ""; }
    // An absent argument gives -1. Callers pass the index to Sprite_Get and test the sprite for
    // null, so they need no check of their own on the index.
    int32_t SpriteIndex(int32_t i) const {
        return Has(i) ? QxGetRefBounded(m_args, i, REFTYPE_SPRITE, g_Sprites.count,
                                        reinterpret_cast<void* const*>(g_Sprites.items), false, false)
                      : -1;
    }

private:
    int32_t m_argc;
    RValue* m_args;
};

// A builtin's self may be some other kind of script object, so the kind is read through the base
// class before self is treated as an instance. Null gives null.
CInstance* AsInstance(CInstance* self) {
    const QxObjectBase* object = self;
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// The instance family's start: self must be an instance; its skeleton state, or null.
SkeletonAnimation* SelfSkeleton(CInstance* self, CInstance** instance) {
    *instance = AsInstance(self);
    // Two failures look the same to the caller but not to the script: a self that is no instance
    // raises an error here, while an instance without a skeleton returns null silently. Callers
    // therefore store their fallback result before calling this.
    if (*instance == nullptr) {
        QxErrorNeedsInstance(self);
        return nullptr;
    }
    return (*instance)->GetSkeleton();
}

// Destroys the old value first because handlers call this twice on one result: once with "" as the
// fallback, then with the real text.
void SkeletonSetText(RValue& result, const std::string& text) {
    RValue_Destroy(&result);
    QxCreateString(&result, text.c_str());
}

// The result's length is the vector's size. Handlers call it first with a fallback array and again
// once they have real values.
void SetReals(RValue& result, const std::vector<double>& values) {
    Array_SetReals(&result, values.data(), int32_t(values.size()));
}

// The skeleton data of a sprite, or null. The kind is tested before m_pSkeleton is cast, and the
// data must also pass its own validity test, so callers need only one null check.
SkeletonSpriteData* SkeletonData(const CSprite* sprite) {
    if (sprite == nullptr || sprite->m_kind != SPRITE_KIND_SKELETON) return nullptr;
    auto* d = static_cast<SkeletonSpriteData*>(sprite->m_pSkeleton);
    return SkeletonSprite_IsValid(d) ? d : nullptr;
}

// Raises the script error itself, so a caller only has to return on false. Call it before any work
// that would fill the list.
bool ListExists(int32_t list) {
    if (DsList_Find(list) != nullptr) return true;
    QxError("Data structure with index does not exist.");
    return false;
}

// A track-0 set that did not mix starts the instance's frames again.
void RestartFrames(CInstance* instance, SkeletonAnimation* a) {
    // The instance's image index and the skeleton's track 0 are both put at frame 0. Changing only
    // one would leave the two disagreeing.
    instance->SetImageIndex(0.0f);
    instance->m_wrappedFrames = 0.0f;
    SkeletonAnimation_SetTrackFrame(a, 0, 0.0f);
}

// The track's length in whole frames: 29.97 gives 29. A NaN or infinite length gives 0, which
// callers must test before dividing by it or scaling with it.
float TrackFrames(const SkeletonAnimation* a, int32_t track) {
    const float n = SkeletonAnimation_GetDurationFrames(a, nullptr, track);
    return std::isfinite(n) ? std::trunc(n) : 0.0f;
}

// ---- Instance family

void F_SkeletonAnimationSet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The second argument is optional and defaults to true. The answer is 1 once a skeleton was
    // found, whatever SetAnimation returned; that return value only decides whether the frames
    // restart.
    const Args a(argc, args);
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    if (!SkeletonAnimation_SetAnimation(s, a.Text(0), a.Bool(1, true), instance)) RestartFrames(instance, s);
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonAnimationSetExt(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // Only track 0 is tied to the instance's frames. Setting an animation on track 2, say, leaves
    // the image index alone even when nothing was mixed. The set stands first in the condition
    // below, so it runs for every track.
    const int32_t track = a.Int(1);
    if (!SkeletonAnimation_SetTrackAnimation(s, a.Text(0), track, a.Bool(2, true), instance) && track == 0)
        RestartFrames(instance, s);
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonAnimationGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Serves both skeleton_animation_get and skeleton_animation_get_ext. Exactly one argument is
    // taken as the track; any other count reads track 0.
    const Args a(argc, args);
    SkeletonSetText(result, "");
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    SkeletonSetText(result, SkeletonAnimation_GetTrackAnimationName(s, argc == 1 ? a.Int(0) : 0));
}

void F_SkeletonAnimationMix(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // Takes two animation names and a float. The 1 stored afterwards says only that a skeleton was
    // found.
    SkeletonAnimation_SetMix(s, a.Text(0), a.Text(1), a.Float(2));
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonAnimationClear(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // The third argument counts only when exactly three were given; otherwise 0 is passed. The
    // result remains 0 whether or not a track was cleared.
    SkeletonAnimation_ClearTrack(s, a.Int(0), a.Bool(1, false), argc == 3 ? a.Float(2) : 0.0f);
}

void F_SkeletonAnimationGetDuration(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Answers 0 when the instance has no skeleton. The animation is looked up by name, so it need
    // not be the one playing.
    const Args a(argc, args);
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetReal(&result, SkeletonAnimation_GetAnimationDuration(s, a.Text(0)));
}

void F_SkeletonAnimationGetFrames(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetReal(&result, SkeletonAnimation_GetAnimationFrames(s, a.Text(0)));
}

void F_SkeletonAnimationGetFrame(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // Brings the skeleton up to date with the instance before reading it. Without this the answer
    // could predate a change made on the instance. The finished and position queries do the same.
    SkeletonAnimation_SyncFromInstance(s, instance);
    RValue_SetReal(&result, SkeletonAnimation_GetTrackFrame(s, a.Int(0)));
}

void F_SkeletonAnimationSetFrame(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The result is 0 in every case, so a script cannot tell from it whether the frame was set.
    const Args a(argc, args);
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        SkeletonAnimation_SetTrackFrame(s, a.Int(0), a.Float(1));
}

void F_SkeletonAnimationIsLooping(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetBool(&result, false);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetBool(&result, SkeletonAnimation_IsTrackLooping(s, a.Int(0)));
}

void F_SkeletonAnimationIsFinished(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetBool(&result, false);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // Must come before the test below, so that the track is judged on the instance's current
    // state.
    SkeletonAnimation_SyncFromInstance(s, instance);
    RValue_SetBool(&result, SkeletonAnimation_IsTrackFinished(s, a.Int(0)));
}

void F_SkeletonAnimationGetPosition(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The position is the whole frame over the whole frame count, held to 0..1. On a 30-frame
    // track at frame 14.7 this is 14 / 30, about 0.467; the last frame, 29, gives about 0.967, not
    // 1.
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    SkeletonAnimation_SyncFromInstance(s, instance);
    const int32_t track = a.Int(0);
    const float n = TrackFrames(s, track);
    const float p = SkeletonAnimation_GetTrackFrame(s, track);
    // A track with no usable length leaves the -1 stored above, which also avoids a division by
    // zero.
    if (n == 0.0f) return;
    const double position = double(std::trunc(p)) / double(n);
    // An infinite or NaN frame would make the quotient non-finite, and the clamp alone does not
    // deal with NaN, so such a value becomes 0.
    RValue_SetReal(&result, std::isfinite(position) ? std::min(1.0, std::max(0.0, position)) : 0.0);
}

void F_SkeletonAnimationSetPosition(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Only the fractional part of the position counts, so it wraps: 1.25 acts as 0.25, and 1.0
    // goes to the first frame rather than the last.
    const Args a(argc, args);
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    const int32_t track = a.Int(0);
    const double position = a.Float(1);
    // The fraction keeps the sign of the position, so a negative one is shifted up by 1 below:
    // -0.25 becomes 0.75.
    const double f = position - std::trunc(position);
    const double n = TrackFrames(s, track);
    if (n == 0.0) return;
    // With 30 frames, 0.75 gives 22.5 and so frame 22, while 0.99 gives 29.7, which is past 29 and
    // is held at frame 29.
    const double v = n * (f < 0.0 ? f + 1.0 : f);
    // NaN and negatives come to the first frame, anything past the end to the last.
    const double k = !(v >= 0.0) ? 0.0 : v > n - 1.0 ? n - 1.0 : std::trunc(v);
    // The outer max matters only for a negative frame count, where n - 1 would otherwise be passed
    // on as a negative frame.
    SkeletonAnimation_SetTrackFrame(s, track, float(std::max(0.0, k)));
}

void F_SkeletonAnimationGetEventFrames(RValue& result, CInstance* self, CInstance*, int32_t argc,
                                       RValue* args) {
    const Args a(argc, args);
    // The array [-1] is the answer for "nothing found". It stands both when there is no skeleton
    // and when the search returns no frames, so the script never receives an empty array.
    SetReals(result, {-1.0});
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    const std::vector<float> frames = SkeletonAnimation_GetEventFrames(s, a.Text(0), a.Text(1));
    if (!frames.empty()) SetReals(result, std::vector<double>(frames.begin(), frames.end()));
}

void F_SkeletonSkinSet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // The argument is either a skin object, such as skeleton_skin_create returns, or a name. The
    // value's kind is tested first, then the pointer, then the object's own kind, because the cast
    // is valid only when all three hold. Anything else goes through the text path.
    const RValue* skin = a.At(0);
    if (skin != nullptr && RValue_Kind(skin) == VALUE_OBJECT && skin->pObj != nullptr &&
        skin->pObj->m_objectKind == OBJECT_KIND_SKELETON_SKIN)
        SkeletonAnimation_SetSkinObject(s, static_cast<CSkeletonSkin*>(skin->pObj));
    else
        SkeletonAnimation_SetSkinByName(s, a.Text(0));
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonSkinGet(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    SkeletonSetText(result, "");
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        SkeletonSetText(result, SkeletonAnimation_GetSkinName(s));
}

void F_SkeletonSkinCreate(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The checks run in a fixed order: instance, array, each element, and only then the skeleton.
    // A wrong argument is thus reported even for an instance without a skeleton. The result stays
    // undefined unless a skin was made.
    const Args a(argc, args);
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
    CInstance* instance = AsInstance(self);
    if (instance == nullptr) {
        QxErrorNeedsInstance(self);
        return;
    }
    const RValue* list = a.At(1);
    // A local undefined value takes the place of a missing argument, so the type error below can
    // name its kind without a null case.
    RValue undefined{};
    RValue_SetUndefined(&undefined);
    if (list == nullptr) list = &undefined;
    if (RValue_Kind(list) != VALUE_ARRAY || list->pArray == nullptr) {
        QxError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                RValue_KindName(list));
        return;
    }
    // The names are collected in full before a skin is created, so one bad element stops the call
    // with nothing half built.
    std::vector<std::string> names;
    const int32_t length = Array_GetLength(list->pArray);
    for (int32_t i = 0; i < length; ++i) {
        const RValue* e = Array_GetElement(list->pArray, i);
        // An element can be null as well as of the wrong kind; the message then prints "undefined"
        // instead of asking a null value for its kind.
        if (e == nullptr || RValue_Kind(e) != VALUE_STRING) {
            QxError(
                "skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String",
                i, e != nullptr ? RValue_KindName(e) : "undefined");
            return;
        }
        names.emplace_back(RValue_StringText(e));
    }
    SkeletonAnimation* s = instance->GetSkeleton();
    if (s == nullptr) return;
    CSkeletonSkin* skin = SkeletonAnimation_CreateSkin(s, a.Text(0), names);
    if (skin == nullptr) return;
    // The result was destroyed and set undefined at the start, so writing the fields directly
    // loses no earlier value.
    result.pObj = skin;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Whether name is an attachment of the slot in some skin of the data.
bool SlotHasAttachment(const SkeletonAnimation* s, const char* slot, const char* name) {
    // Looks through every skin of the data, not just the one the instance wears, so a name held by
    // another skin also counts.
    const int32_t index = SkSkeletonData_findSlotIndex(s->data, slot);
    // An unknown slot has a negative index and simply has no attachment; it must not reach the
    // skin lookup.
    if (index < 0) return false;
    for (int32_t k = 0; k < s->data->skinsCount; ++k)
        if (SkSkin_getAttachment(s->data->skins[k], index, name) != nullptr) return true;
    return false;
}

void F_SkeletonAttachmentSet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // The second argument selects one of three actions: the number -1 passes a null attachment, a
    // string names an attachment, and anything else is read as a sprite whose own name becomes the
    // attachment's name.
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    const char* slot = a.Text(0);
    const RValue* value = a.At(1);
    const int32_t kind = value != nullptr ? RValue_Kind(value) : VALUE_UNDEFINED;
    // Only numeric kinds are read as a real for the -1 test, so a string goes straight to the name
    // branch. Other numbers, such as 5, fall through and select a sprite by index.
    const bool number = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
    if (number && QxGetReal(args, 1) == -1.0) {
        SkeletonAnimation_SetAttachment(s, slot, nullptr, false);
    } else if (kind == VALUE_STRING) {
        SkeletonAnimation_SetAttachment(s, slot, a.Text(1), false);
    } else {
        const CSprite* sprite = Sprite_Get(a.SpriteIndex(1));
        // No such sprite: the result stays -1 and the slot keeps what it had.
        if (sprite == nullptr) return;
        const char* name = sprite->m_pName != nullptr ? sprite->m_pName : "";
        // An attachment is made only when neither the slot's skins nor the second search knows the
        // name. Setting the same sprite again can therefore reuse the first attachment instead of
        // building another. A new one uses frame 0, white, the sprite's own origin and full alpha.
        if (!SlotHasAttachment(s, slot, name) &&
            SkeletonAnimation_FindAttachment(s, nullptr, name, true) == nullptr)
            SkeletonAnimation_CreateAttachmentFromSprite(s, name, sprite, 0, kWhite, false,
                                                         float(sprite->m_xOrigin), float(sprite->m_yOrigin),
                                                         1.0f, 1.0f, 0.0f, 1.0f);
        SkeletonAnimation_SetAttachment(s, slot, name, false);
    }
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonAttachmentGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    // An instance without a skeleton gives the empty string stored here.
    SkeletonSetText(result, "");
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        SkeletonSetText(result, SkeletonAnimation_GetSlotAttachment(s, a.Text(0)));
}

// The shared body of the create and replace builtins. Arguments are the attachment name, sprite,
// frame, five floats, and for the coloured forms a colour at 8 and an alpha at 9. This layout must
// agree with the registered counts of 8 and 10.
void CreateAttachment(RValue& result, CInstance* self, const Args& a, bool coloured, bool replace) {
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    const CSprite* sprite = Sprite_Get(a.SpriteIndex(1));
    const int32_t frame = a.Int(2);
    // A missing sprite or a negative frame fails quietly with -1; an unsuitable kind of sprite is
    // also reported on the console below.
    if (sprite == nullptr || frame < 0) return;
    if (sprite->m_kind != SPRITE_KIND_BITMAP) {
        g_MainConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                              sprite->m_pName != nullptr ? sprite->m_pName : "");
        return;
    }
    // The cast keeps the bits of a negative number: -1 becomes 0xFFFFFFFF.
    const uint32_t colour = coloured ? uint32_t(a.Int(8)) : kWhite;
    const float alpha = coloured ? a.Float(9) : 1.0f;
    SkeletonAnimation_CreateAttachmentFromSprite(s, a.Text(0), sprite, frame, colour, replace, a.Float(3),
                                                 a.Float(4), a.Float(5), a.Float(6), a.Float(7), alpha);
    RValue_SetReal(&result, 1.0);
}

// The four wrappers differ only in the last two flags, coloured and then replace. Swapping them
// would still compile but would change which arguments are read.
void F_SkeletonAttachmentCreate(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    CreateAttachment(result, self, Args(argc, args), false, false);
}
void F_SkeletonAttachmentCreateColour(RValue& result, CInstance* self, CInstance*, int32_t argc,
                                      RValue* args) {
    CreateAttachment(result, self, Args(argc, args), true, false);
}
void F_SkeletonAttachmentReplace(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    CreateAttachment(result, self, Args(argc, args), false, true);
}
void F_SkeletonAttachmentReplaceColour(RValue& result, CInstance* self, CInstance*, int32_t argc,
                                       RValue* args) {
    CreateAttachment(result, self, Args(argc, args), true, true);
}

void F_SkeletonAttachmentDestroy(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // An unknown name is only logged on the console. The script goes on, and no result is written
    // here.
    if (!SkeletonAnimation_DestroyCustomAttachment(s, a.Text(0)))
        g_MainConsole->Output(
            "skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", a.Text(0));
}

void F_SkeletonAttachmentExists(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    CInstance* instance;
    // Makes the same search as skeleton_attachment_set does before it creates an attachment from a
    // sprite.
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetBool(&result, SkeletonAnimation_FindAttachment(s, nullptr, a.Text(0), true) != nullptr);
}

void F_SkeletonCollisionDrawSet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // Only records the choice in this instance's skeleton state; nothing is drawn by this call.
    s->drawCollision = a.Bool(0);
    RValue_SetReal(&result, 1.0);
}

// One body for the four bone builtins. Op is a template argument, so each use is a plain function
// that Function_Add can take. The script sees -1 for no skeleton, 0 when Op fails and 1 when it
// succeeds.
template <bool (*Op)(SkeletonAnimation*, const CInstance*, const char*, int32_t)>
void BoneBuiltin(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    RValue_SetReal(&result, Op(s, instance, a.Text(0), a.Int(1)) ? 1.0 : 0.0);
}
// The data calls take no instance. These adapters drop it only to fit the signature Op must have.
bool BoneDataGet(SkeletonAnimation* s, const CInstance*, const char* bone, int32_t map) {
    return SkeletonAnimation_GetBoneData(s, bone, map);
}
bool BoneDataSet(SkeletonAnimation* s, const CInstance*, const char* bone, int32_t map) {
    return SkeletonAnimation_SetBoneData(s, bone, map);
}
// Unlike the data calls, the state calls are also given the instance.
bool BoneStateGet(SkeletonAnimation* s, const CInstance* instance, const char* bone, int32_t map) {
    return SkeletonAnimation_GetBoneState(s, instance, bone, map);
}
bool BoneStateSet(SkeletonAnimation* s, const CInstance* instance, const char* bone, int32_t map) {
    return SkeletonAnimation_SetBoneState(s, instance, bone, map);
}

void F_SkeletonSlotColourSet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    // Colour and alpha are applied by separate calls on the same slot. An alpha past argc reads as
    // 0, not as "leave unchanged".
    SkeletonAnimation_SetSlotColour(s, a.Text(0), uint32_t(a.Int(1)));
    SkeletonAnimation_SetSlotAlpha(s, a.Text(0), a.Float(2));
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonSlotColourGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    // -1 here means that the instance has no skeleton. A double holds any 32-bit colour exactly,
    // so the conversion below loses nothing.
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetReal(&result, double(SkeletonAnimation_GetSlotColour(s, a.Text(0))));
}

void F_SkeletonSlotAlphaGet(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetReal(&result, SkeletonAnimation_GetSlotAlpha(s, a.Text(0)));
}

void F_SkeletonSlotDataInstance(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    // A null self returns -1 quietly; without this line SelfSkeleton would raise its error for it.
    if (self == nullptr) return;
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    // The skeleton is tested first, so an instance without one raises no error about the list.
    if (s == nullptr || !ListExists(a.Int(0))) return;
    SkeletonAnimation_ListSlotData(s, a.Int(0));
    RValue_SetReal(&result, 1.0);
}

void F_SkeletonGetMinMax(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    // Four zeros are the answer both without a skeleton and when no box can be computed.
    SetReals(result, {0.0, 0.0, 0.0, 0.0});
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    // Left unset on purpose: they are read only after GetBoundsBox has returned true.
    float x1, y1, x2, y2;
    if (s != nullptr && SkeletonAnimation_GetBoundsBox(s, &x1, &y1, &x2, &y2))
        SetReals(result, {x1, y1, x2, y2});
}

void F_SkeletonGetNumBounds(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    // An instance without a skeleton has 0 bounds, so a script loop over them runs no turns.
    RValue_SetReal(&result, 0.0);
    CInstance* instance;
    if (SkeletonAnimation* s = SelfSkeleton(self, &instance))
        RValue_SetReal(&result, SkeletonAnimation_GetBoundsCount(s));
}

// An array whose element 1 is a string and every other element a real.
void SetBoundsArray(RValue& result, double count, const std::string& name, const std::vector<float>& xy) {
    // Element 1 starts as the real 0 to hold the name's place, since the array is first built from
    // reals alone. A count of 3, the name "hit" and six floats give eight elements: 3, "hit", then
    // the six floats.
    std::vector<double> reals{count, 0.0};
    reals.insert(reals.end(), xy.begin(), xy.end());
    SetReals(result, reals);
    if (RValue* slot = RValue_ArrayElementForWrite(&result, 1)) {
        // The placeholder is released before the string is stored over it.
        RValue_Free(slot);
        QxSetString(slot, name.c_str());
    }
}

void F_SkeletonGetBounds(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    // The fallback is the two-element array of 0 and "", so a script can read the count and the
    // name without checking the length.
    SetBoundsArray(result, 0.0, "", {});
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    std::string name;
    int32_t count = 0;
    std::vector<float> xy;
    if (SkeletonAnimation_GetBoundsPolygon(s, a.Int(0), &name, &count, &xy))
        SetBoundsArray(result, count, name, xy);
}

void F_SkeletonFindSlot(RValue&, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Arguments are x, y and the list to fill. The names found are added to the list, which is not
    // emptied here. The result is not written.
    const Args a(argc, args);
    CInstance* instance;
    SkeletonAnimation* s = SelfSkeleton(self, &instance);
    if (s == nullptr) return;
    const int32_t list = a.Int(2);
    if (!ListExists(list)) return;
    // The slot search belongs to the sprite, so the instance's current sprite is needed as well as
    // its skeleton.
    CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    if (sprite == nullptr) return;
    std::vector<int32_t> slots;
    sprite->FindSkeletonSlot(instance, &slots, a.Float(0), a.Float(1));
    CDS_List* l = DsList_Find(list);
    for (const int32_t index : slots) {
        // The search gives slot indices, which must lie inside the data's slot array before a name
        // is read through them; others are skipped.
        if (l == nullptr || index < 0 || index >= s->data->slotsCount) continue;
        RValue v{};
        QxSetString(&v, s->data->slots[index]->name);
        l->Add(&v);
        // The temporary string is released on each turn, so a long list of slots does not pile
        // them up.
        RValue_Free(&v);
    }
}

// ---- Sprite family

void F_DrawSkeleton(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    // Arguments are the sprite, two optional names, six floats, a colour at 9 and a last float at
    // 10. The result stays -1 even when the sprite is drawn.
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    const int32_t index = a.SpriteIndex(0);
    const CSprite* sprite = Sprite_Get(index);
    SkeletonSpriteData* d = SkeletonData(sprite);
    if (d == nullptr) return;
    CInstance* caller = AsInstance(self);
    // The calling instance is passed on only when its own sprite is the one being drawn. Otherwise
    // its state belongs to a different skeleton, and null is passed instead.
    if (caller != nullptr && caller->m_spriteIndex != index) caller = nullptr;
    SkeletonAnimation_DrawWith(d, a.Name(1), a.Name(2), uint32_t(a.Int(9)), caller, sprite, a.Float(3),
                               a.Float(4), a.Float(5), a.Float(6), a.Float(7), a.Float(8), a.Float(10));
}

void F_DrawSkeletonTime(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Has the same argument layout as F_DrawSkeleton, but the calling instance plays no part.
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    SkeletonSpriteData* d = SkeletonData(Sprite_Get(a.SpriteIndex(0)));
    if (d == nullptr) return;
    SkeletonAnimation_DrawAtTime(d, a.Name(1), a.Name(2), uint32_t(a.Int(9)), a.Float(3), a.Float(4),
                                 a.Float(5), a.Float(6), a.Float(7), a.Float(8), a.Float(10));
}

void F_DrawSkeletonInstance(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    // An absent id becomes -1, and negative ids skip the lookup, so both end in the "could not
    // find" message.
    const int32_t id = a.Int(0, -1);
    CInstance* instance = id >= 0 ? InstanceIdMap_Find(id) : nullptr;
    if (instance == nullptr) {
        g_MainConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    SkeletonAnimation* source = instance->GetSkeleton();
    if (source == nullptr) {
        g_MainConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n",
                              id);
        return;
    }
    // The pose source comes from the instance and the data from its current sprite. Both must
    // exist; a sprite without valid skeleton data ends the call without a message.
    SkeletonSpriteData* d = SkeletonData(Sprite_Get(instance->m_spriteIndex));
    if (d == nullptr) return;
    SkeletonAnimation_DrawFromInstance(d, source, a.Name(1), a.Name(2), uint32_t(a.Int(9)), a.Float(3),
                                       a.Float(4), a.Float(5), a.Float(6), a.Float(7), a.Float(8),
                                       a.Float(10));
}

void F_DrawSkeletonCollision(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Takes one name where the other draw builtins take two, so the later arguments sit one place
    // lower: the floats run from 2 to 7 and the colour is at 8.
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    const CSprite* sprite = Sprite_Get(a.SpriteIndex(0));
    SkeletonSpriteData* d = SkeletonData(sprite);
    if (d == nullptr) return;
    SkeletonAnimation_DrawCollision(d, a.Name(1), uint32_t(a.Int(8)), sprite, a.Float(2), a.Float(3),
                                    a.Float(4), a.Float(5), a.Float(6), a.Float(7));
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    // One flag for the whole program, not per instance or sprite: it holds until the next call
    // changes it. A call with no argument turns it off.
    g_SkeletonBlendModesEnabled = Args(argc, args).Bool(0);
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_SkeletonBlendModesEnabled ? 1.0 : 0.0);
}

// The list builtins: a skeleton sprite and an existing list, else the builtin's error.
template <void (*List)(const SkeletonSpriteData*, int32_t), const char* const* Message, bool Answers>
void ListBuiltin(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const Args a(argc, args);
    RValue_SetReal(&result, -1.0);
    // A missing sprite, another kind of sprite and invalid data all give null here and share the
    // same error.
    const SkeletonSpriteData* d = SkeletonData(Sprite_Get(a.SpriteIndex(0)));
    if (d == nullptr) {
        QxError("%s", *Message);
        return;
    }
    const int32_t list = a.Int(1);
    if (!ListExists(list)) return;
    List(d, list);
    // Only skeleton_slot_data is registered with Answers true. The other list builtins answer -1
    // even after filling the list.
    if (Answers) RValue_SetReal(&result, 1.0);
}
// These are named constants because a string literal cannot be a template argument; ListBuiltin
// takes the address of the pointer instead.
constexpr const char* kAnimationList = "skeleton_animation_list: Sprite is not a Skeleton";
constexpr const char* kSkinList = "skeleton_skin_list: Sprite is not a Skeleton";
constexpr const char* kBoneList = "skeleton_bone_list: Sprite is not a Skeleton";
constexpr const char* kSlotList = "skeleton_slot_list: Sprite is not a Skeleton";
constexpr const char* kSlotMap = "skeleton_slot_map: Sprite is not a Skeleton";

// ---- Texture builtins

void F_TextureGlobalScale(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // A missing argument becomes 0, which fails the test below and raises the same error as a bad
    // value.
    const double scale = Args(argc, args).Has(0) ? QxGetReal(args, 0) : 0.0;
    // The range is checked before the conversion to int32_t, because converting a double outside
    // the type's range is undefined. The limit, 1073741824, is 2 to the power 30, the largest
    // power of two that fits. NaN fails the comparisons and ends as 0.
    const bool whole = scale >= 1.0 && scale <= 1073741824.0 && scale == std::trunc(scale);
    const int32_t n = whole ? int32_t(scale) : 0;
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused.
    if (n <= 0 || (n & (n - 1)) != 0) {
        QxError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    Image_SetTextureGlobalScale(n);
}

// A texture index, -1 or null gives the whole texture; a texture-page entry only when the texture
// table knows it (a script number is never read as an address).
void F_TextureGetUvs(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The whole-texture answer is stored first, so every early exit and failed lookup below leaves
    // a usable array of eight reals.
    SetReals(result, {0, 0, 1, 1, 0, 0, 1, 1});
    const intptr_t value = Args(argc, args).Has(0) ? QxGetPtrOrInt(args, 0) : -1;
    // Values up to the table's count are treated as plain indices, and every negative value stops
    // here too. Only larger ones are looked up as page entries.
    if (value == -1 || value == 0 || value <= intptr_t(g_TextureTable.count)) return;
    const uint8_t* entry = GR_Texture_FindPageEntry(int64_t(value));
    double uvs[8];
    // The entry is used only if the lookup returned it, and uvs is read only after EntryUvs has
    // filled it.
    if (entry != nullptr && TextureInfo_EntryUvs(entry, uvs)) RValue_MakeArrayOfReals(&result, 8, uvs);
}

} // namespace

// Textures are registered before skeletons. Where a builtin's index is its place in the
// registration order, swapping these calls or inserting an entry shifts the ones after it.
void Function_Skeleton_Register() {
    Function_Skeleton_RegisterTextures();
    Function_Skeleton_RegisterSkeletons();
}

void Function_Skeleton_RegisterTextures() {
    Function_Add("texture_global_scale", F_TextureGlobalScale, 1, true);
    Function_Add("texture_get_uvs", F_TextureGetUvs, 1, true);
}

// The number in each entry is the registered argument count, not a limit on what the handler
// reads; handlers test argc through Args. The colour and color spellings share one handler and
// must keep equal counts.
void Function_Skeleton_RegisterSkeletons() {
    Function_Add("skeleton_animation_set", F_SkeletonAnimationSet, 1, true);
    Function_Add("skeleton_animation_get", F_SkeletonAnimationGet, 0, true);
    Function_Add("skeleton_animation_mix", F_SkeletonAnimationMix, 3, true);
    Function_Add("skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2, true);
    // Shares its handler with skeleton_animation_get; the count of 1 here is what makes it read a
    // track.
    Function_Add("skeleton_animation_get_ext", F_SkeletonAnimationGet, 1, true);
    Function_Add("skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1, true);
    Function_Add("skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1, true);
    Function_Add("skeleton_animation_clear", F_SkeletonAnimationClear, 1, true);
    Function_Add("skeleton_skin_set", F_SkeletonSkinSet, 2, true);
    Function_Add("skeleton_skin_get", F_SkeletonSkinGet, 2, true);
    Function_Add("skeleton_skin_create", F_SkeletonSkinCreate, 2, true);
    Function_Add("skeleton_attachment_set", F_SkeletonAttachmentSet, 2, true);
    Function_Add("skeleton_attachment_get", F_SkeletonAttachmentGet, 2, true);
    Function_Add("skeleton_attachment_create", F_SkeletonAttachmentCreate, 8, true);
    Function_Add("skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10, true);
    Function_Add("skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10, true);
    Function_Add("skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8, true);
    Function_Add("skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10, true);
    Function_Add("skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10, true);
    Function_Add("skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1, true);
    Function_Add("skeleton_attachment_exists", F_SkeletonAttachmentExists, 1, true);
    Function_Add("skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1, true);
    Function_Add("skeleton_bone_data_get", BoneBuiltin<BoneDataGet>, 2, true);
    Function_Add("skeleton_bone_data_set", BoneBuiltin<BoneDataSet>, 2, true);
    Function_Add("skeleton_bone_state_get", BoneBuiltin<BoneStateGet>, 2, true);
    Function_Add("skeleton_bone_state_set", BoneBuiltin<BoneStateSet>, 2, true);
    Function_Add("draw_skeleton", F_DrawSkeleton, 11, true);
    Function_Add("draw_skeleton_time", F_DrawSkeletonTime, 11, true);
    // The handler reads as far as argument 10, well beyond this count, so it depends on Args to
    // supply defaults past argc.
    Function_Add("draw_skeleton_instance", F_DrawSkeletonInstance, 4, true);
    Function_Add("draw_skeleton_collision", F_DrawSkeletonCollision, 9, true);
    Function_Add("draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendmodes, 1, true);
    Function_Add("draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendmodes, 0, true);
    Function_Add("skeleton_animation_list",
                 ListBuiltin<SkeletonSprite_ListAnimations, &kAnimationList, false>, 2, true);
    Function_Add("skeleton_skin_list", ListBuiltin<SkeletonSprite_ListSkins, &kSkinList, false>, 2, true);
    Function_Add("skeleton_bone_list", ListBuiltin<SkeletonSprite_ListBones, &kBoneList, false>, 2, true);
    Function_Add("skeleton_slot_list", ListBuiltin<SkeletonSprite_ListSlots, &kSlotList, false>, 2, true);
    Function_Add("skeleton_slot_data", ListBuiltin<SkeletonSprite_ListSlotData, &kSlotMap, true>, 2, true);
    Function_Add("skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1, true);
    Function_Add("skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3, true);
    Function_Add("skeleton_slot_color_set", F_SkeletonSlotColourSet, 3, true);
    Function_Add("skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1, true);
    Function_Add("skeleton_slot_color_get", F_SkeletonSlotColourGet, 1, true);
    Function_Add("skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1, true);
    Function_Add("skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1, true);
    Function_Add("skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2, true);
    Function_Add("skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1, true);
    Function_Add("skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1, true);
    Function_Add("skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1, true);
    Function_Add("skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2, true);
    Function_Add("skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2, true);
    Function_Add("skeleton_get_minmax", F_SkeletonGetMinMax, 0, true);
    Function_Add("skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0, true);
    Function_Add("skeleton_get_bounds", F_SkeletonGetBounds, 1, true);
    Function_Add("skeleton_find_slot", F_SkeletonFindSlot, 3, true);
}
