// The sprite element builtins: a sprite element shows one sprite image at a place on its layer, with
// scale, angle, colour and alpha, and no instance behind it.
#include <cmath>
#include <cstdint>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_LayerElements.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Argument 0 as a sprite element. The cast checks nothing itself: it relies on the kind handed to
// LayerElement_Argument, so the kind and the class named here must stay paired. A null pointer
// stays null through the cast.
CLayerSpriteElement* SpriteArgument(const RValue* args) {
    return static_cast<CLayerSpriteElement*>(LayerElement_Argument(args, LayerElementKind_Sprite));
}

using SpriteRow = LayerFieldRow<CLayerSpriteElement>;

// The sprite-frames track that drives the sprite's frames, when it has one with keys; null otherwise.
const CSequenceSpriteFramesTrack* FramesTrack(int32_t spriteIndex) {
    // The lookup goes from sprite to its sequence to the track, and each step is tested before the
    // next one uses it.
    const CSprite* sprite = Sprite_Get(spriteIndex);
    if (sprite == nullptr || sprite->m_pSequence == nullptr) return nullptr;
    const CSequenceSpriteFramesTrack* track = Sequence_GetSpriteFramesTrack(sprite->m_pSequence);
    // A track without keys counts as no track. SetIndex depends on this, because it wraps by the
    // key count and falls back to key count - 1, which would be -1 for an empty track.
    return track != nullptr && track->GetKeyframeCount() > 0 ? track : nullptr;
}

// A plain sprite keeps the index as given (the room update wraps it). A sequence-driven one has it
// wrapped into its keys and its head moved to the same place inside the key; a non-finite index
// names no key, so the head stays.
void SetIndex(CLayerSpriteElement& e, const RValue* args) {
    float value = QxGetFloat(args, 1);
    // The track is looked up from the sprite the element shows at this moment. Since
    // layer_sprite_change stores only the sprite index, the head is not placed for the new sprite
    // until an index is set again.
    if (const CSequenceSpriteFramesTrack* track = FramesTrack(e.m_spriteIndex)) {
        const int32_t count = track->GetKeyframeCount();
        // With 4 keys an index of 5.5 becomes 1.5.
        value = FloatWrapPositive(value, float(count));
        // Converting NaN or infinity to an integer is undefined in C++, so the key lookup is
        // entered only with a finite value.
        if (std::isfinite(value)) {
            const float whole = std::floor(value);
            // Float rounding can turn a tiny negative index into exactly the key count: with 4
            // keys, -0.000000001 + 4 is 4.0 as a float. That would name key 4, one past the end,
            // so the last key, 3, is taken instead.
            const int32_t k = whole < float(count) ? int32_t(whole) : count - 1;
            const Keyframe<CSpriteFramesTrackKey*>* key = track->GetKey(k);
            // The fraction left after the key number is spread over the key's length. For value
            // 1.5 on a key that starts at frame 10 and lasts 5 frames, the head goes to 10 + 0.5 *
            // 5 = 12.5.
            e.m_sequencePosition = key->m_frame + (value - float(k)) * key->m_length;
        }
    }
    // Reached on both paths: a sequence-driven sprite stores the wrapped value, a plain one the
    // raw argument.
    e.m_imageIndex = value;
}

// Each value is a row number in kSpriteFields, so the two lists must keep the same order. A row
// out of place would still compile and make a builtin act on another field. kSpriteFieldCount must
// stay last, as it gives the number of rows.
enum SpriteField {
    kSpriteChange,
    kSpriteIndex,
    kSpriteSpeed,
    kSpriteXScale,
    kSpriteYScale,
    kSpriteAngle,
    kSpriteBlend,
    kSpriteAlpha,
    kSpriteX,
    kSpriteY,
    kSpriteGetSprite,
    kSpriteGetIndex,
    kSpriteGetSpeed,
    kSpriteGetXScale,
    kSpriteGetYScale,
    kSpriteGetAngle,
    kSpriteGetBlend,
    kSpriteGetAlpha,
    kSpriteGetX,
    kSpriteGetY,
    kSpriteFieldCount
};

// Each row holds the script name, a number for the result, a getter and a setter, with one of the
// two functions null. The number varies by row: layer_sprite_index has 0 where the other setters
// have -1, and the scale getters have 1. Fields are floats widened to double, so an alpha set to
// 0.1 reads back as about 0.1000000015. The blend is unsigned, so -1 reads back as 4294967295.
const SpriteRow kSpriteFields[] = {
    // Any index is kept, and the frame stays where it was; drawing skips an index naming no sprite.
    {"layer_sprite_change", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_spriteIndex = QxGetInt32(a, 1); }},
    {"layer_sprite_index", 0.0, nullptr, SetIndex},
    {"layer_sprite_speed", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_imageSpeed = QxGetFloat(a, 1); }},
    {"layer_sprite_xscale", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_xscale = QxGetFloat(a, 1); }},
    {"layer_sprite_yscale", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_yscale = QxGetFloat(a, 1); }},
    {"layer_sprite_angle", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_angle = QxGetFloat(a, 1); }},
    {"layer_sprite_blend", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_blend = uint32_t(QxGetInt32(a, 1)); }},
    {"layer_sprite_alpha", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_alpha = QxGetFloat(a, 1); }},
    {"layer_sprite_x", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_x = QxGetFloat(a, 1); }},
    {"layer_sprite_y", -1.0, nullptr,
     [](CLayerSpriteElement& e, const RValue* a) { e.m_y = QxGetFloat(a, 1); }},
    {"layer_sprite_get_sprite", -1.0, [](const CLayerSpriteElement& e) { return double(e.m_spriteIndex); },
     nullptr},
    {"layer_sprite_get_index", -1.0, [](const CLayerSpriteElement& e) { return double(e.m_imageIndex); },
     nullptr},
    {"layer_sprite_get_speed", 0.0, [](const CLayerSpriteElement& e) { return double(e.m_imageSpeed); },
     nullptr},
    {"layer_sprite_get_xscale", 1.0, [](const CLayerSpriteElement& e) { return double(e.m_xscale); },
     nullptr},
    {"layer_sprite_get_yscale", 1.0, [](const CLayerSpriteElement& e) { return double(e.m_yscale); },
     nullptr},
    {"layer_sprite_get_angle", 0.0, [](const CLayerSpriteElement& e) { return double(e.m_angle); }, nullptr},
    {"layer_sprite_get_blend", 0.0, [](const CLayerSpriteElement& e) { return double(e.m_blend); }, nullptr},
    {"layer_sprite_get_alpha", 0.0, [](const CLayerSpriteElement& e) { return double(e.m_alpha); }, nullptr},
    {"layer_sprite_get_x", 0.0, [](const CLayerSpriteElement& e) { return double(e.m_x); }, nullptr},
    {"layer_sprite_get_y", 0.0, [](const CLayerSpriteElement& e) { return double(e.m_y); }, nullptr},
};
// A row or enum value added on one side alone stops the build. Two swapped rows have the same
// count and pass, so their order has to be checked by eye.
static_assert(sizeof(kSpriteFields) / sizeof(kSpriteFields[0]) == kSpriteFieldCount,
              "one row per field builtin");

// The step shared by the field builtins. SpriteArgument is passed as a function, which lets
// LayerField_Run look up the element without knowing its kind; the tile builtins use the same
// runner with their own lookup.
void RunSpriteField(SpriteField field, RValue& result, int32_t argc, const RValue* args) {
    LayerField_Run(kSpriteFields[field], result, argc, args, SpriteArgument);
}

} // namespace

void F_LayerSpriteGetId(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The preset stands on both early returns below, for a wrong argument count and for a layer
    // that is not found.
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 2, "layer_sprite_get_id")) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    LayerElement_SetReal(result,
                         LayerElement_NamedIdOfKind(layer, QxGetString(args, 1), LayerElementKind_Sprite));
}

// Result and argument count go on untouched; only the script name and the element kind are added
// here.
void F_LayerSpriteExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_Exists(result, argc, args, "layer_sprite_exists", LayerElementKind_Sprite);
}

// Arguments are layer, x, y and sprite index. The result is the new element's id, or -1 when
// nothing was created.
void F_LayerSpriteCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 4, "layer_sprite_create")) return;
    // Filled in by LayerElement_CreateLayer along with the layer it returns; LayerElement_Add
    // needs both.
    CRoom* room = nullptr;
    CLayer* layer = LayerElement_CreateLayer(
        args, "layer_sprite_create() - could not find specified layer in current room\n", &room);
    if (layer == nullptr) return;
    // Everything is read before the element leaves its pool, so that a raised error leaves nothing
    // behind.
    const int32_t sprite = QxGetInt32(args, 3);
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2);
    // Only the sprite and the place are set below. Scale, angle, colour, alpha and speed keep what
    // the pool hands out.
    CLayerSpriteElement* e = Layer_AllocSpriteElement();
    e->m_spriteIndex = sprite;
    e->m_x = x;
    e->m_y = y;
    // The element joins the layer only after its fields are filled in, and the id it gets replaces
    // the -1.
    LayerElement_SetReal(result, LayerElement_Add(room, layer, e));
}

// No element kind is passed on, unlike in the exists check above.
void F_LayerSpriteDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_Destroy(result, argc, args, "layer_sprite_destroy");
}

// Defines one builtin with the signature the script runtime calls; the self and other instances
// are ignored. The macro pairs a function with a row and does nothing else, so a new field needs
// an enum value, a table row and a line below.
#define SPRITE_FIELD(Name, Which)                                                                            \
    void Name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                          \
        RunSpriteField(Which, result, argc, args);                                                           \
    }
SPRITE_FIELD(F_LayerSpriteChange, kSpriteChange)
SPRITE_FIELD(F_LayerSpriteIndex, kSpriteIndex)
SPRITE_FIELD(F_LayerSpriteSpeed, kSpriteSpeed)
SPRITE_FIELD(F_LayerSpriteXScale, kSpriteXScale)
SPRITE_FIELD(F_LayerSpriteYScale, kSpriteYScale)
SPRITE_FIELD(F_LayerSpriteAngle, kSpriteAngle)
SPRITE_FIELD(F_LayerSpriteBlend, kSpriteBlend)
SPRITE_FIELD(F_LayerSpriteAlpha, kSpriteAlpha)
SPRITE_FIELD(F_LayerSpriteX, kSpriteX)
SPRITE_FIELD(F_LayerSpriteY, kSpriteY)
SPRITE_FIELD(F_LayerSpriteGetSprite, kSpriteGetSprite)
SPRITE_FIELD(F_LayerSpriteGetIndex, kSpriteGetIndex)
SPRITE_FIELD(F_LayerSpriteGetSpeed, kSpriteGetSpeed)
SPRITE_FIELD(F_LayerSpriteGetXScale, kSpriteGetXScale)
SPRITE_FIELD(F_LayerSpriteGetYScale, kSpriteGetYScale)
SPRITE_FIELD(F_LayerSpriteGetAngle, kSpriteGetAngle)
SPRITE_FIELD(F_LayerSpriteGetBlend, kSpriteGetBlend)
SPRITE_FIELD(F_LayerSpriteGetAlpha, kSpriteGetAlpha)
SPRITE_FIELD(F_LayerSpriteGetX, kSpriteGetX)
SPRITE_FIELD(F_LayerSpriteGetY, kSpriteGetY)
#undef SPRITE_FIELD
