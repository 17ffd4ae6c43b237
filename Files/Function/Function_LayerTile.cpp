// The tile element builtins: a tile is one rectangle cut from a sprite image, drawn at a room place
// with scale, colour and alpha. Also layer_instance_get_instance, which reads an instance element.
// The thin getters and setters name themselves between double quotes in their count errors.
#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Base/Console.h"
#include "Files/Function/Function_LayerElements.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"

namespace {

// The instance handle layer_instance_get_instance gives for an element that is no instance element.
constexpr int32_t kNoInstance = -4;

// The kind constant and the class must match, because the cast trusts the kind and would otherwise
// read another element's memory as tile fields.
CLayerTileElement* TileArgument(const RValue* args) {
    return static_cast<CLayerTileElement*>(LayerElement_Argument(args, LayerElementKind_Tile));
}

using TileRow = LayerFieldRow<CLayerTileElement>;

// These values index kTileFields, so a new entry goes at the same position in both lists, and
// kTileFieldCount stays at the end.
enum TileField {
    kTileChange,
    kTileXScale,
    kTileYScale,
    kTileBlend,
    kTileAlpha,
    kTileX,
    kTileY,
    kTileVisible,
    kTileGetSprite,
    kTileGetXScale,
    kTileGetYScale,
    kTileGetBlend,
    kTileGetAlpha,
    kTileGetX,
    kTileGetY,
    kTileGetVisible,
    kTileFieldCount
};

// The columns are the same as in the sprite table: name, result number, getter, setter, with
// either the getter or the setter null. The quotes are part of each name and therefore show up in
// the error text. Visibility is stored as a flag, not as the number given: setting 0.3 shows the
// tile and reads back as 1.
const TileRow kTileFields[] = {
    // Any index is kept; drawing skips one that names no sprite.
    {"\"layer_tile_change\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_spriteIndex = QxGetInt32(a, 1); }},
    {"\"layer_tile_xscale\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_xscale = QxGetFloat(a, 1); }},
    {"\"layer_tile_yscale\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_yscale = QxGetFloat(a, 1); }},
    {"\"layer_tile_blend\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_blend = uint32_t(QxGetInt32(a, 1)); }},
    {"\"layer_tile_alpha\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_alpha = QxGetFloat(a, 1); }},
    {"\"layer_tile_x\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_x = QxGetFloat(a, 1); }},
    {"\"layer_tile_y\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_y = QxGetFloat(a, 1); }},
    // Unlike the other elements' flags, any value but 0 shows the tile (NaN too).
    {"\"layer_tile_visible\"", -1.0, nullptr,
     [](CLayerTileElement& t, const RValue* a) { t.m_visible = QxGetFloat(a, 1) != 0.0f; }},
    {"\"layer_tile_get_sprite\"", -1.0, [](const CLayerTileElement& t) { return double(t.m_spriteIndex); },
     nullptr},
    {"\"layer_tile_get_xscale\"", 1.0, [](const CLayerTileElement& t) { return double(t.m_xscale); },
     nullptr},
    {"\"layer_tile_get_yscale\"", 1.0, [](const CLayerTileElement& t) { return double(t.m_yscale); },
     nullptr},
    {"\"layer_tile_get_blend\"", 0.0, [](const CLayerTileElement& t) { return double(t.m_blend); }, nullptr},
    {"\"layer_tile_get_alpha\"", 0.0, [](const CLayerTileElement& t) { return double(t.m_alpha); }, nullptr},
    {"\"layer_tile_get_x\"", 0.0, [](const CLayerTileElement& t) { return double(t.m_x); }, nullptr},
    {"\"layer_tile_get_y\"", 0.0, [](const CLayerTileElement& t) { return double(t.m_y); }, nullptr},
    {"\"layer_tile_get_visible\"", 0.0, [](const CLayerTileElement& t) { return t.m_visible ? 1.0 : 0.0; },
     nullptr},
};
// Guards the length only. The order of the rows against the enum is not checked by the compiler.
static_assert(sizeof(kTileFields) / sizeof(kTileFields[0]) == kTileFieldCount, "one row per field builtin");

// Picks the table row by its enum value and supplies the tile lookup, so the wrappers at the end
// of the file need no logic of their own.
void TileRun(TileField field, RValue& result, int32_t argc, const RValue* args) {
    LayerField_Run(kTileFields[field], result, argc, args, TileArgument);
}

} // namespace

// Takes either a layer and an id, or an id alone. The first form goes to the shared check with the
// tile kind; the second searches the whole target room.
void F_LayerTileExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, 0.0);
    if (argc == 2) {
        LayerElement_Exists(result, argc, args, "layer_tile_exists", LayerElementKind_Tile);
        return;
    }
    // Two arguments were dealt with above, so what fails here is none, or three and more.
    if (argc != 1) {
        QxError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    // With the id alone any kind of element counts.
    CRoom* room = Layer_GetTargetRoom();
    // The id of a sprite or text element therefore gives 1 here, although the two-argument form
    // asks for the tile kind.
    if (room != nullptr && Layer_FindElementByID(room, QxGetInt32(args, 0), nullptr) != nullptr)
        LayerElement_SetReal(result, 1.0);
}

// Arguments are layer, x, y, sprite index, then left, top, width and height of the rectangle cut
// from the sprite.
void F_LayerTileCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 8, "layer_tile_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = Layer_FromArgument(room, args, 0);
    // A missing layer is only written to the console, so the script runs on and gets -1. The text
    // builtin raises an error in the same case.
    if (room == nullptr || layer == nullptr) {
        g_MainConsole->Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    // Everything is read before the element leaves its pool, so that a raised error leaves nothing
    // behind.
    const int32_t sprite = QxGetInt32(args, 3);
    // The place is kept as floats, while the rectangle below is in whole numbers. Neither is
    // checked here against the size of the sprite.
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2);
    const int32_t left = QxGetInt32(args, 4), top = QxGetInt32(args, 5);
    const int32_t width = QxGetInt32(args, 6), height = QxGetInt32(args, 7);
    // Scale, colour and alpha are not arguments of this builtin and stay as the pool hands them
    // out.
    CLayerTileElement* t = Layer_AllocTileElement();
    t->m_spriteIndex = sprite;
    t->m_x = x;
    t->m_y = y;
    t->m_left = left;
    t->m_top = top;
    t->m_width = width;
    t->m_height = height;
    // Set outright, so a new tile is shown whatever the flag held when it came from the pool.
    t->m_visible = true;
    // Adding comes last, once all fields are in place; the id it returns becomes the result.
    LayerElement_SetReal(result, LayerElement_Add(room, layer, t));
}

// The shared destroy call is given the script name but no tile kind.
void F_LayerTileDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_Destroy(result, argc, args, "layer_tile_destroy");
}

// Replaces the whole rectangle at once and leaves the sprite, place and scale alone. The result is
// -1 on success as well.
void F_LayerTileRegion(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 5, "layer_tile_region")) return;
    CLayerTileElement* t = TileArgument(args);
    if (t == nullptr) return;
    // The order left, top, width, height is the one layer_tile_get_region returns, so its array
    // entries 0 to 3 match arguments 1 to 4 here.
    t->m_left = QxGetInt32(args, 1);
    t->m_top = QxGetInt32(args, 2);
    t->m_width = QxGetInt32(args, 3);
    t->m_height = QxGetInt32(args, 4);
}

void F_LayerTileGetRegion(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    LayerElement_SetReal(result, -1.0);
    if (!LayerElement_CountIs(argc, 1, "layer_tile_get_region")) return;
    const CLayerTileElement* t = TileArgument(args);
    if (t == nullptr) return;
    // 32-bit integers fit exactly in a double, so the region reads back without rounding.
    const double region[4] = {double(t->m_left), double(t->m_top), double(t->m_width), double(t->m_height)};
    // The preset -1 is released before the result becomes an array. A missing tile returns
    // earlier, so scripts get either the number -1 or an array of four.
    RValue_Free(&result);
    Array_SetReals(&result, region, 4);
}

// Unlike the other getters here, the result is an instance reference in every case, never a plain
// number.
void F_LayerInstanceGetInstance(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    // Set before the count check, so a wrong count and an id that names no instance element both
    // leave the reference to -4.
    RValue_SetRef(&result, REFTYPE_INSTANCE, kNoInstance);
    if (!LayerElement_CountIs(argc, 1, "layer_instance_get_instance")) return;
    const auto* e =
        static_cast<const CLayerInstanceElement*>(LayerElement_Argument(args, LayerElementKind_Instance));
    if (e == nullptr) return;
    // The reference set as a preset is released before the real one takes its place.
    RValue_Free(&result);
    // Only the id stored in the element is handed out; whether that instance still exists is not
    // looked at here.
    RValue_SetRef(&result, REFTYPE_INSTANCE, e->m_instanceId);
}

// Turns a table row into a builtin with the common signature. All handling of counts, presets and
// missing elements is left to TileRun and the row it picks.
#define TILE_FIELD(Name, Row)                                                                                \
    void Name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                          \
        TileRun(Row, result, argc, args);                                                                    \
    }
// Each line must name the row that belongs to its function, as a wrong pairing would compile
// without complaint.
TILE_FIELD(F_LayerTileChange, kTileChange)
TILE_FIELD(F_LayerTileXScale, kTileXScale)
TILE_FIELD(F_LayerTileYScale, kTileYScale)
TILE_FIELD(F_LayerTileBlend, kTileBlend)
TILE_FIELD(F_LayerTileAlpha, kTileAlpha)
TILE_FIELD(F_LayerTileX, kTileX)
TILE_FIELD(F_LayerTileY, kTileY)
TILE_FIELD(F_LayerTileVisible, kTileVisible)
TILE_FIELD(F_LayerTileGetSprite, kTileGetSprite)
TILE_FIELD(F_LayerTileGetXScale, kTileGetXScale)
TILE_FIELD(F_LayerTileGetYScale, kTileGetYScale)
TILE_FIELD(F_LayerTileGetBlend, kTileGetBlend)
TILE_FIELD(F_LayerTileGetAlpha, kTileGetAlpha)
TILE_FIELD(F_LayerTileGetX, kTileGetX)
TILE_FIELD(F_LayerTileGetY, kTileGetY)
TILE_FIELD(F_LayerTileGetVisible, kTileGetVisible)
#undef TILE_FIELD
