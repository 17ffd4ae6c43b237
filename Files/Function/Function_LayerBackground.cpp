// The background element builtins: a background element shows one sprite over its whole layer.
// Elements read from the game data carry their layer's name, which is how layer_background_get_id
// finds them; elements made here have no name.
#include <cstdint>

#include "Files/Base/Matrix.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_LayerElements.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"

namespace {

// The record of the background element of argument 0; an element straight from the pool has none
// and counts as not found.
BackgroundLayerData* BackgroundArgument(const RValue* args) {
    // The cast relies on LayerElement_Argument having compared the kind already; a null passes
    // through it unchanged.
    auto* e = static_cast<CLayerBackgroundElement*>(LayerElement_Argument(args, LayerElementKind_Background));
    return e != nullptr ? e->m_pBackground : nullptr;
}

using Row = LayerFieldRow<BackgroundLayerData>;

// The read column of the table returns a double, so flags reach a script as 1 or 0 and not as a
// boolean.
double Flag(bool value) {
    return value ? 1.0 : 0.0;
}

// Each value is the index of its row in kFields, so the two lists must keep the same order. For
// example kXScale is 3 and kFields[3] is layer_background_xscale. Add a builtin at the same place
// in both.
enum Field {
    kVisible,
    kHTiled,
    kVTiled,
    kXScale,
    kYScale,
    kStretch,
    kBlend,
    kAlpha,
    kIndex,
    kSpeed,
    kSprite,
    // From here on the rows are getters, taking one argument; those before take the element and a
    // value.
    kGetVisible,
    kGetSprite,
    kGetHTiled,
    kGetVTiled,
    kGetXScale,
    kGetYScale,
    kGetStretch,
    kGetBlend,
    kGetAlpha,
    kGetIndex,
    kGetSpeed,
    kFieldCount
};

// The columns are the name used in the count error, the not-found result, the reader and the
// writer. LayerField_Run treats a row with a reader as a getter. A setter gives -1 whether or not
// it wrote anything. A getter gives its not-found value for a missing element but -1 for an
// ignored count error: layer_background_get_xscale gives 1 and -1 in those two cases.
const Row kFields[] = {
    {"layer_background_visible", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.visible = QxGetBool(a, 1); }},
    {"layer_background_htiled", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.htiled = QxGetBool(a, 1); }},
    {"layer_background_vtiled", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.vtiled = QxGetBool(a, 1); }},
    {"layer_background_xscale", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.xscale = QxGetFloat(a, 1); }},
    {"layer_background_yscale", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.yscale = QxGetFloat(a, 1); }},
    {"layer_background_stretch", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.stretch = QxGetBool(a, 1); }},
    {"layer_background_blend", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.blend = QxGetInt32(a, 1); }},
    {"layer_background_alpha", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.alpha = QxGetFloat(a, 1); }},
    // Wrapped into the sprite's frames; a sprite without frames (or none at all) keeps the value.
    {"layer_background_index", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) {
         // The frame count is that of the sprite held at this moment: with 4 frames, 9.5 is kept
         // as 1.5. Changing the sprite later does not wrap the index again, so a script changing
         // both sets the sprite first.
         b.imageIndex = FloatWrapPositive(QxGetFloat(a, 1), float(Sprite_GetFrameCount(b.spriteIndex)));
     }},
    {"layer_background_speed", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.imageSpeed = QxGetFloat(a, 1); }},
    // Any index is kept; drawing skips one that names no sprite.
    {"layer_background_sprite", -1.0, nullptr,
     [](BackgroundLayerData& b, const RValue* a) { b.spriteIndex = QxGetInt32(a, 1); }},
    {"layer_background_get_visible", 1.0, [](const BackgroundLayerData& b) { return Flag(b.visible); },
     nullptr},
    {"layer_background_get_sprite", -1.0, [](const BackgroundLayerData& b) { return double(b.spriteIndex); },
     nullptr},
    {"layer_background_get_htiled", 0.0, [](const BackgroundLayerData& b) { return Flag(b.htiled); },
     nullptr},
    {"layer_background_get_vtiled", 0.0, [](const BackgroundLayerData& b) { return Flag(b.vtiled); },
     nullptr},
    {"layer_background_get_xscale", 1.0, [](const BackgroundLayerData& b) { return double(b.xscale); },
     nullptr},
    {"layer_background_get_yscale", 1.0, [](const BackgroundLayerData& b) { return double(b.yscale); },
     nullptr},
    {"layer_background_get_stretch", 0.0, [](const BackgroundLayerData& b) { return Flag(b.stretch); },
     nullptr},
    // Colours keep all 32 bits and read back unsigned.
    {"layer_background_get_blend", 0.0,
     [](const BackgroundLayerData& b) { return double(uint32_t(b.blend)); }, nullptr},
    {"layer_background_get_alpha", 0.0, [](const BackgroundLayerData& b) { return double(b.alpha); },
     nullptr},
    {"layer_background_get_index", -1.0, [](const BackgroundLayerData& b) { return double(b.imageIndex); },
     nullptr},
    {"layer_background_get_speed", 0.0, [](const BackgroundLayerData& b) { return double(b.imageSpeed); },
     nullptr},
};
// Catches a row or an enumerator added on one side only. Two rows in the wrong order still pass,
// and would bind builtins to the wrong field.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kFieldCount, "one row per field builtin");

// The table works on the background record and not on the element, so the finder passed here
// unwraps it. An element without a record thus takes the same path as a missing one.
void Run(Field field, RValue& result, int32_t argc, const RValue* args) {
    LayerField_Run(kFields[field], result, argc, args, BackgroundArgument);
}

} // namespace

// The id comes from a search by the layer's own name, so a background made by
// layer_background_create is not found here.
void F_LayerBackgroundGetId(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 1, "layer_background_get_id")) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    // Only the first element bearing the name is looked at. If that one is of another kind the
    // result is -1, even when a background of the same name follows it.
    LayerElement_SetReal(result,
                         LayerElement_NamedIdOfKind(layer, layer->m_pName, LayerElementKind_Background));
}

// Takes the layer and then the element id, so an element that sits on a different layer counts as
// missing.
void F_LayerBackgroundExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_Exists(result, argc, args, "layer_background_exists", LayerElementKind_Background);
}

// Takes the layer and a sprite index, and gives the new element's id. Both the record and the
// element are made only after the layer is found, so a failed lookup leaves nothing to release.
void F_LayerBackgroundCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 2, "layer_background_create")) return;
    CRoom* room = nullptr;
    CLayer* layer = LayerElement_CreateLayer(
        args, "layer_background_create() - could not find specified layer in current room", &room);
    if (layer == nullptr) return;
    // The loader's record counts frames per game step; a created one counts them per second.
    auto* data = new BackgroundLayerData();
    // The index is stored without looking the sprite up, as in layer_background_sprite.
    data->spriteIndex = QxGetInt32(args, 1);
    data->speedType = 0;
    CLayerBackgroundElement* e = Layer_AllocBackgroundElement();
    // From here the element holds the only lasting pointer to the record.
    e->m_pBackground = data;
    // Linking comes last because in the running room it also sets the element up, which needs the
    // record in place.
    LayerElement_SetReal(result, LayerElement_Add(room, layer, e));
}

// No kind is passed on, so the id of an element of another kind is removed as well. The result is
// -1 after a removal too.
void F_LayerBackgroundDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_Destroy(result, argc, args, "layer_background_destroy");
}

// Gives each builtin the common signature and forwards to its row. Inside the macro Row is the
// parameter, not the type alias above.
#define BACKGROUND_FIELD(Name, Row)                                                                          \
    void Name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                          \
        Run(Row, result, argc, args);                                                                        \
    }
// For example this one runs kFields[0], which writes the visible flag.
BACKGROUND_FIELD(F_LayerBackgroundVisible, kVisible)
BACKGROUND_FIELD(F_LayerBackgroundHTiled, kHTiled)
BACKGROUND_FIELD(F_LayerBackgroundVTiled, kVTiled)
BACKGROUND_FIELD(F_LayerBackgroundXScale, kXScale)
BACKGROUND_FIELD(F_LayerBackgroundYScale, kYScale)
BACKGROUND_FIELD(F_LayerBackgroundStretch, kStretch)
BACKGROUND_FIELD(F_LayerBackgroundBlend, kBlend)
BACKGROUND_FIELD(F_LayerBackgroundAlpha, kAlpha)
BACKGROUND_FIELD(F_LayerBackgroundIndex, kIndex)
BACKGROUND_FIELD(F_LayerBackgroundSpeed, kSpeed)
BACKGROUND_FIELD(F_LayerBackgroundSprite, kSprite)
BACKGROUND_FIELD(F_LayerBackgroundGetVisible, kGetVisible)
BACKGROUND_FIELD(F_LayerBackgroundGetSprite, kGetSprite)
BACKGROUND_FIELD(F_LayerBackgroundGetHTiled, kGetHTiled)
BACKGROUND_FIELD(F_LayerBackgroundGetVTiled, kGetVTiled)
BACKGROUND_FIELD(F_LayerBackgroundGetXScale, kGetXScale)
BACKGROUND_FIELD(F_LayerBackgroundGetYScale, kGetYScale)
BACKGROUND_FIELD(F_LayerBackgroundGetStretch, kGetStretch)
BACKGROUND_FIELD(F_LayerBackgroundGetBlend, kGetBlend)
BACKGROUND_FIELD(F_LayerBackgroundGetAlpha, kGetAlpha)
BACKGROUND_FIELD(F_LayerBackgroundGetIndex, kGetIndex)
BACKGROUND_FIELD(F_LayerBackgroundGetSpeed, kGetSpeed)
#undef BACKGROUND_FIELD
