/*
 * Implements the script builtins that find, create, destroy, read, change and draw tile maps on
 * room layers, and those that take tile words apart and put them together. A builtin on a map
 * typically stores its failure result first, checks the argument count, then resolves argument 0
 * through MapArgument in the current target room, so an early return leaves a defined value. Cells
 * are 32-bit words stored row by row in m_pCells, and code here that touches them first tests for
 * a null array and then calls Tilemap_EnsureDecoded. The pixel builtins share CellAtPixelArgument,
 * while simple fields go through one table of readers and writers. State outside the maps is the
 * global mask, which takes part in the index test of writes, and g_RoomDraw, which supplies the
 * draw rectangle and any forced depth.
 */
#include "Files/Function/Function_Tilemap.h"

#include <algorithm>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Results release what they replace; the cell builtins run once per cell, so plain values are not
// handed to the general release.
void Release(RValue& result) {
    // Only reference kinds own something to free; for a plain number the kind test is the whole
    // cost.
    if (Kind_IsReference(result.kind)) RValue_Free(&result);
}

// The release has to come before the store: afterwards result.kind describes the new number, and a
// reference held before could no longer be recognised and freed.
void TilemapSetReal(RValue& result, double value) {
    Release(result);
    RValue_SetReal(&result, value);
}

void SetBool(RValue& result, bool value) {
    Release(result);
    RValue_SetBool(&result, value);
}

// An id of -1 is stored as a tile map reference too, so a failed lookup gives a handle of the same
// type as a successful one.
void TilemapSetHandle(RValue& result, int32_t id) {
    Release(result);
    RValue_SetRef(&result, REFTYPE_TILEMAP, id);
}

// The word as scripts see it: a 32-bit pattern read back as a signed integer.
void SetWord(RValue& result, uint32_t word) {
    // The cast through int32_t decides the sign scripts see: a word of 0x80000000 becomes
    // -2147483648, not 2147483648.
    TilemapSetReal(result, double(int32_t(word)));
}

// The exact argument count, else "<name>() - wrong number of arguments" (with the line break where
// the builtin's text has one) and false.
bool CountIs(int32_t argc, int32_t count, const char* name, bool lineBreak = false) {
    // The caller must return on false, because the arguments it is about to read may not be there.
    if (argc == count) return true;
    QxError("%s() - wrong number of arguments%s", name, lineBreak ? "\n" : "");
    return false;
}

// The map of argument 0 in the target room (its layer in *layer when asked), or null: no target room,
// no element of that id, or one of another kind.
CLayerTilemapElement* MapArgument(const RValue* args, CLayer** layer = nullptr) {
    const int32_t id = QxGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return nullptr;
    CLayerElement* element = Layer_FindElementByID(room, id, layer);
    // Ids are looked up across element kinds, so this test is what makes the downcast below valid;
    // an id that belongs to some other kind of element counts as no map.
    if (element == nullptr || element->m_type != LayerElementKind_Tilemap) return nullptr;
    return static_cast<CLayerTilemapElement*>(element);
}

// The same, writing "<name>() - couldn't find specified tilemap\n" when there is none.
CLayerTilemapElement* MapArgumentOrSay(const RValue* args, const char* name, CLayer** layer = nullptr) {
    CLayerTilemapElement* map = MapArgument(args, layer);
    if (map == nullptr) g_MainConsole->Output("%s() - couldn't find specified tilemap\n", name);
    return map;
}

// The index test of the cell writes: masked by both masks, it must name a tile of the set.
bool IndexFits(const CLayerTilemapElement* map, const CBackground* tileset, uint32_t word) {
    // The masks only narrow what is tested; callers store the word as given. With 64 tiles, a
    // masked index of 63 passes and 64 fails. Both sides are widened to 64 bits so that the
    // unsigned word and the count compare by value.
    return int64_t(g_TilemapGlobalMask & map->m_tileMask & word & kTileIndexMask) <
           int64_t(tileset->m_tileCount);
}

// ---- Thin getters and setters ----

// One field of the map: how the getter reads it, how the setter writes argument 1 into it, and the
// line each writes when the map is not found (null: silence).
struct FieldRow {
    // The names serve as the text of count errors and of the missing-map line. A row for a
    // read-only field has null for both setter and write.
    const char* getter;
    const char* setter;
    bool sayWhenMissing;
    double (*read)(const CLayerTilemapElement*);
    void (*write)(CLayerTilemapElement*, const RValue* args);
};

// These values index kFields directly, so a new field must be added at the same position in both
// lists.
enum Field { kTileset, kX, kY, kWidth, kHeight, kMask, kFrame };

// The rows follow the order of Field. Width, height and frame have no writer: a new size also
// needs the cell array rebuilt, which is why it goes through SetSize and Tilemap_Resize instead of
// a plain store.
const FieldRow kFields[] = {
    {"tilemap_get_tileset", "tilemap_tileset", false,
     [](const CLayerTilemapElement* m) { return double(m->m_tilesetIndex); },
     [](CLayerTilemapElement* m, const RValue* a) { m->m_tilesetIndex = QxGetInt32(a, 1); }},
    {"tilemap_get_x", "tilemap_x", false, [](const CLayerTilemapElement* m) { return double(m->m_x); },
     [](CLayerTilemapElement* m, const RValue* a) { m->m_x = QxGetFloat(a, 1); }},
    {"tilemap_get_y", "tilemap_y", false, [](const CLayerTilemapElement* m) { return double(m->m_y); },
     [](CLayerTilemapElement* m, const RValue* a) { m->m_y = QxGetFloat(a, 1); }},
    {"tilemap_get_width", nullptr, false, [](const CLayerTilemapElement* m) { return double(m->m_width); },
     nullptr},
    {"tilemap_get_height", nullptr, false, [](const CLayerTilemapElement* m) { return double(m->m_height); },
     nullptr},
    {"tilemap_get_mask", "tilemap_set_mask", true,
     [](const CLayerTilemapElement* m) { return double(m->m_tileMask); },
     [](CLayerTilemapElement* m, const RValue* a) { m->m_tileMask = QxGetUint32(a, 1); }},
    {"tilemap_get_frame", nullptr, true,
     [](const CLayerTilemapElement* m) { return double(m->m_animationFrame); }, nullptr},
};

// Stores -1 first and replaces it only once the map is found, so a wrong count and a missing map
// both read as -1. The row decides whether a missing map also writes a console line.
void GetField(RValue& result, int32_t argc, RValue* args, Field field) {
    const FieldRow& row = kFields[field];
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 1, row.getter)) return;
    const CLayerTilemapElement* map =
        row.sayWhenMissing ? MapArgumentOrSay(args, row.getter) : MapArgument(args);
    if (map != nullptr) TilemapSetReal(result, row.read(map));
}

// Must be called only for fields whose row has a writer, since row.write is called without a test.
// The result remains -1 on success as well, so scripts can't tell from it whether the field was
// set.
void SetField(RValue& result, int32_t argc, RValue* args, Field field) {
    const FieldRow& row = kFields[field];
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 2, row.setter)) return;
    CLayerTilemapElement* map = row.sayWhenMissing ? MapArgumentOrSay(args, row.setter) : MapArgument(args);
    if (map != nullptr) row.write(map, args);
}

// ---- Cells by room pixel ----

// The map of argument 0 with its layer, cells decoded, and the cell under the pixel of arguments
// (xArg, xArg + 1); false when the map is missing (with its line) or the pixel is outside it. A map
// without cells or without a tile set raises the builtin's error.
struct PixelCell {
    // The pointers stay null until CellAtPixelArgument returns true; read the members only after
    // that.
    CLayerTilemapElement* map = nullptr;
    const CBackground* tileset = nullptr;
    int32_t cx = 0, cy = 0;
};

// Resolves map, cells, tile set and pixel in that order, and fills in map and tileset only when
// every step has succeeded. The layer is required along with the map because the pixel test takes
// it as well. A pixel outside the map returns false without a message, so the caller's initial
// result stands.
bool CellAtPixelArgument(const RValue* args, int32_t xArg, const char* name, PixelCell* out) {
    // The write's errors end with a line break; the reads' do not.
    const char* lineBreak = xArg == 2 ? "\n" : "";
    CLayer* layer = nullptr;
    CLayerTilemapElement* map = MapArgument(args, &layer);
    if (map == nullptr || layer == nullptr) {
        g_MainConsole->Output("%s() - couldn't find specified tilemap\n", name);
        return false;
    }
    if (map->m_pCells == nullptr) {
        QxError("%s() - tilemap element corrupted%s", name, lineBreak);
        return false;
    }
    // Has to run before the caller reads or writes a cell through HeldCell, which indexes m_pCells
    // directly.
    Tilemap_EnsureDecoded(map);
    const CBackground* tileset = Background_Get(map->m_tilesetIndex);
    if (tileset == nullptr) {
        QxError("%s() - could not find tileset for this map%s", name, lineBreak);
        return false;
    }
    const float x = QxGetFloat(args, xArg), y = QxGetFloat(args, xArg + 1);
    if (!Tilemap_CellAtPixel(map, layer, tileset, x, y, &out->cx, &out->cy)) return false;
    out->map = map;
    out->tileset = tileset;
    return true;
}

// The cell a pixel's column and row fall in, held inside the map: the rounded product can reach the
// far edge.
uint32_t& HeldCell(const PixelCell& at) {
    // In a map 10 cells wide, a column of 10 is held to 9, the last one. The index is then
    // computed in 64 bits so that row times width can't overflow. Returning a reference lets the
    // pixel read and the pixel write share this rule.
    const int32_t cx = std::min(at.cx, at.map->m_width - 1), cy = std::min(at.cy, at.map->m_height - 1);
    return at.map->m_pCells[int64_t(cy) * at.map->m_width + cx];
}

// Serves both the column and the row builtin; the row flag only picks which half of the located
// cell is returned. The cell's content is not read, but the map still needs cells and a tile set,
// as CellAtPixelArgument demands them.
void CellAtPixel(RValue& result, int32_t argc, RValue* args, const char* name, bool row) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 3, name)) return;
    PixelCell at;
    if (CellAtPixelArgument(args, 1, name, &at)) TilemapSetReal(result, double(row ? at.cy : at.cx));
}

// ---- Sizes ----

void SetSize(RValue& result, int32_t argc, RValue* args, const char* name, bool width) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 2, name)) return;
    CLayerTilemapElement* map = MapArgument(args);
    if (map == nullptr) return;
    const int32_t size = QxGetInt32(args, 1);
    // Resizing takes both dimensions, so the one not being set is passed back unchanged: setting
    // the width of a 10 by 8 map to 20 asks for 20 by 8. A refused size raises the error; a
    // missing map returned silently above.
    if (!Tilemap_Resize(map, width ? size : map->m_width, width ? map->m_height : size))
        QxError("%s() - tilemap size out of range", name);
}

// ---- Tile words ----

// The setters of one flag bit: the flag (a float) is read before the word.
void SetFlag(RValue& result, int32_t argc, RValue* args, const char* name, uint32_t bit) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 2, name)) return;
    const float flag = QxGetFloat(args, 1);
    const uint32_t word = uint32_t(QxGetInt32(args, 0));
    // The threshold is strict: a flag of 0.5 clears the bit and 0.6 sets it. The other bits of the
    // word pass through untouched, and since this works on a value, no map changes until the
    // script writes the word back.
    SetWord(result, flag > 0.5f ? word | bit : word & ~bit);
}

// The getters of one part of the word; their count errors carry a "tilemap_" before the name.
void GetPart(RValue& result, int32_t argc, RValue* args, const char* name, double (*part)(uint32_t word)) {
    TilemapSetReal(result, -1.0);
    if (argc != 1) {
        QxError("tilemap_%s() - wrong number of arguments", name);
        return;
    }
    TilemapSetReal(result, part(uint32_t(QxGetInt32(args, 0))));
}

double FlagOf(uint32_t word, uint32_t bit) {
    return (word & bit) != 0 ? 1.0 : 0.0;
}

} // namespace

// ---- Finding, making and destroying maps ----

void F_LayerTilemapGetId(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The handle of -1 stands both for a layer that isn't found, which also writes a line, and for
    // a layer without a tile map, which is silent.
    TilemapSetHandle(result, -1);
    if (!CountIs(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_MainConsole->Output("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // When a layer holds several tile maps, the last one found is the one returned.
    auto* map =
        static_cast<CLayerTilemapElement*>(Layer_FindLastElementOfKind(layer, LayerElementKind_Tilemap));
    if (map == nullptr) return;
    Tilemap_EnsureDecoded(map);
    TilemapSetHandle(result, map->m_id);
}

void F_LayerTilemapExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, 0.0);
    if (!CountIs(argc, 2, "layer_tilemap_exists")) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) {
        g_MainConsole->Output("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    const CLayerElement* e = Layer_FindElementOnLayerByID(layer, QxGetInt32(args, 1));
    // The id must be on the given layer and must name a tile map; an id of another element kind on
    // the same layer gives 0.
    if (e != nullptr && e->m_type == LayerElementKind_Tilemap) TilemapSetReal(result, 1.0);
}

void F_LayerTilemapCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetHandle(result, -1);
    if (!CountIs(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = Layer_FromArgument(room, args, 0);
    if (room == nullptr || layer == nullptr) {
        QxError("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // Everything is read and checked before the element leaves its pool, so that a raised error
    // leaves nothing behind.
    const int32_t tileset = QxGetInt32(args, 3);
    // The script's argument order is layer, x, y, tile set, width, height, so the reads here don't
    // run in argument order.
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2);
    const int32_t width = QxGetInt32(args, 4), height = QxGetInt32(args, 5);
    // The product is taken in 64 bits: 65536 by 65536 gives 4294967296 and is compared with the
    // limit, where 32 bits would wrap to 0 and pass. The signs are tested separately because two
    // negative sizes, such as -2 and -3, multiply to a positive count.
    const int64_t cells = int64_t(width) * height;
    if (width < 0 || height < 0 || cells > kMaxTilemapCells) {
        QxError("layer_tilemap_create() - tilemap size out of range");
        return;
    }
    CLayerTilemapElement* map = Layer_AllocTilemapElement();
    map->m_tilesetIndex = tileset;
    map->m_x = x;
    map->m_y = y;
    map->m_width = width;
    map->m_height = height;
    // A map with a zero dimension gets no array here; the cell builtins recognise such a map by
    // its null m_pCells. Each cell takes 4 bytes, and the byte count is computed in 64 bits.
    if (cells > 0)
        map->m_pCells =
            static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(cells) * 4, __FILE__, __LINE__, true));
    // Only a running room sets its elements up; a room asset's copy is set up when that room starts.
    TilemapSetHandle(result, Layer_AddElement(room, layer, map, room == CurrentRoom));
}

void F_LayerTilemapDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The result is -1 whether or not something was removed; without a target room the call does
    // nothing.
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 1, "layer_tilemap_destroy")) return;
    const int32_t id = QxGetInt32(args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElementByID(room, id, true, false);
}

// ---- Fields ----

void F_TilemapTileset(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The field builtins from here on only choose a row of kFields; messages and conversions are
    // changed in the table, not in the wrappers.
    SetField(result, argc, args, kTileset);
}
void F_TilemapX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetField(result, argc, args, kX);
}
void F_TilemapY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetField(result, argc, args, kY);
}
void F_TilemapSetMask(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetField(result, argc, args, kMask);
}
void F_TilemapGetTileset(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kTileset);
}
void F_TilemapGetX(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kX);
}
void F_TilemapGetY(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kY);
}
void F_TilemapGetWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kWidth);
}
void F_TilemapGetHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kHeight);
}
void F_TilemapGetMask(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kMask);
}
void F_TilemapGetFrame(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetField(result, argc, args, kFrame);
}

namespace {

// The size belongs to the tile set, not to the map, so it changes when the map is given another
// tile set. A missing map silently leaves -1, while a map whose tile set can't be found raises an
// error.
void GetTileSize(RValue& result, int32_t argc, RValue* args, const char* name, bool width) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 1, name)) return;
    const CLayerTilemapElement* map = MapArgument(args);
    if (map == nullptr) return;
    const CBackground* tileset = Background_Get(map->m_tilesetIndex);
    if (tileset == nullptr) {
        QxError("%s() - could not find tileset for this map", name);
        return;
    }
    TilemapSetReal(result, double(width ? tileset->m_tileWidth : tileset->m_tileHeight));
}

} // namespace

void F_TilemapGetTileWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetTileSize(result, argc, args, "tilemap_get_tile_width", true);
}
void F_TilemapGetTileHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetTileSize(result, argc, args, "tilemap_get_tile_height", false);
}

// Registered with one argument, they still need the map and the size.
void F_TilemapSetWidth(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetSize(result, argc, args, "tilemap_set_width", true);
}
void F_TilemapSetHeight(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetSize(result, argc, args, "tilemap_set_height", false);
}

// ---- Cells ----

void F_TilemapSet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The result is a bool here, unlike the readers' -1: true only once the word has been stored.
    SetBool(result, false);
    if (!CountIs(argc, 4, "tilemap_set", true)) return;
    CLayerTilemapElement* map = MapArgumentOrSay(args, "tilemap_set");
    if (map == nullptr) return;
    // A map without cells is an ordinary state for this builtin, so it writes a line and returns
    // false, where tilemap_get raises an error for the same state.
    if (map->m_pCells == nullptr) {
        g_MainConsole->Output("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    Tilemap_EnsureDecoded(map);
    const int32_t cx = QxGetInt32(args, 2), cy = QxGetInt32(args, 3);
    // A cell outside the map is ignored without a message. This test must come before the store,
    // as the index is used unchecked there.
    if (cx < 0 || cy < 0 || cx >= map->m_width || cy >= map->m_height) return;
    const CBackground* tileset = Background_Get(map->m_tilesetIndex);
    const uint32_t word = uint32_t(QxGetInt32(args, 1));
    // Without a tile set there is no count to compare with, so the index test is skipped and the
    // word is stored as it is.
    if (tileset != nullptr && !IndexFits(map, tileset, word)) {
        g_MainConsole->Output("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    map->m_pCells[int64_t(cy) * map->m_width + cx] = word;
    SetBool(result, true);
}

void F_TilemapSetAtPixel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetBool(result, false);
    if (!CountIs(argc, 4, "tilemap_set_at_pixel")) return;
    PixelCell at;
    // The word is argument 1 here, which moves the pixel to arguments 2 and 3; that start of 2 is
    // also what makes the helper pick the error texts ending in a line break.
    if (!CellAtPixelArgument(args, 2, "tilemap_set_at_pixel", &at)) return;
    const uint32_t word = uint32_t(QxGetInt32(args, 1));
    // The tile set is known to exist at this point, because CellAtPixelArgument fails without one;
    // the index test therefore always runs, unlike in tilemap_set.
    if (!IndexFits(at.map, at.tileset, word)) {
        g_MainConsole->Output("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    HeldCell(at) = word;
    SetBool(result, true);
}

void F_TilemapGet(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 3, "tilemap_get")) return;
    CLayerTilemapElement* map = MapArgumentOrSay(args, "tilemap_get");
    if (map == nullptr) return;
    if (map->m_pCells == nullptr) {
        QxError("tilemap_get() - tilemap element corrupted");
        return;
    }
    Tilemap_EnsureDecoded(map);
    const int32_t cx = QxGetInt32(args, 1), cy = QxGetInt32(args, 2);
    if (cx < 0 || cy < 0 || cx >= map->m_width || cy >= map->m_height) return;
    // The stored word is returned whole, flags included and as an unsigned value; scripts use the
    // tile_get builtins to take it apart.
    TilemapSetReal(result, double(map->m_pCells[int64_t(cy) * map->m_width + cx]));
}

void F_TilemapGetAtPixel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 3, "tilemap_get_at_pixel")) return;
    PixelCell at;
    if (CellAtPixelArgument(args, 1, "tilemap_get_at_pixel", &at))
        TilemapSetReal(result, double(HeldCell(at)));
}

void F_TilemapGetCellXAtPixel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CellAtPixel(result, argc, args, "tilemap_get_cell_x_at_pixel", false);
}

void F_TilemapGetCellYAtPixel(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CellAtPixel(result, argc, args, "tilemap_get_cell_y_at_pixel", true);
}

void F_TilemapClear(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 2, "tilemap_clear")) return;
    CLayer* layer = nullptr;
    CLayerTilemapElement* map = MapArgument(args, &layer);
    if (map == nullptr || layer == nullptr) return;
    if (map->m_pCells == nullptr) {
        QxError("tilemap_clear() - tilemap element corrupted");
        return;
    }
    Tilemap_EnsureDecoded(map);
    const uint32_t word = uint32_t(QxGetInt32(args, 1));
    // The count is formed in 64 bits, like the cell indexes elsewhere. The cells lie in one block
    // without gaps between rows, so a single loop covers the whole map.
    const int64_t cells = int64_t(map->m_width) * map->m_height;
    for (int64_t i = 0; i < cells; ++i) map->m_pCells[i] = word;
}

// ---- Drawing ----

void F_DrawTilemap(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 3, "draw_tilemap")) return;
    CLayerTilemapElement* map = MapArgumentOrSay(args, "draw_tilemap");
    if (map == nullptr) return;
    if (map->m_pCells == nullptr) {
        QxError("draw_tilemap() - tilemap element corrupted");
        return;
    }
    Tilemap_EnsureDecoded(map);
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2);
    // A depth forced by the room drawing wins and is used as it is; only the current graphics
    // depth goes through the clamp.
    const float depth = g_RoomDraw.forceDepth ? g_RoomDraw.forcedDepth : GR_ClampDepth(GR_GetDepth());
    Tilemap_Draw(g_RoomDraw.rect, map, x, y, depth);
}

void F_DrawTile(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 5, "draw_tile")) return;
    const int32_t tilesetIndex = QxGetInt32(args, 0);
    const CBackground* tileset = Background_Get(tilesetIndex);
    if (tileset == nullptr) {
        g_MainConsole->Output("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const uint32_t word = uint32_t(QxGetInt32(args, 1));
    // Only the index bits are compared, so flags don't push a word out of range. The map mask and
    // the global mask play no part, as no map is involved: with 64 tiles, index 64 is refused
    // whatever the global mask.
    if (int64_t(word & kTileIndexMask) >= int64_t(tileset->m_tileCount)) {
        g_MainConsole->Output("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = QxGetInt32(args, 2);
    const float x = QxGetFloat(args, 3), y = QxGetFloat(args, 4);
    float depth = g_RoomDraw.forcedDepth;
    if (!g_RoomDraw.forceDepth) {
        // The kind is tested before m_depth is read, since self may be null or an object that is
        // not an instance; in those cases the current graphics depth is used.
        const bool instance = self != nullptr && self->m_objectKind == OBJECT_KIND_INSTANCE;
        depth = GR_ClampDepth(instance ? self->m_depth : GR_GetDepth());
    }
    // The frame was read as an integer, so Tile_Draw receives a whole number even though its
    // parameter is passed as a float.
    Tile_Draw(tilesetIndex, word, float(frame), x, y, depth);
}

// ---- Masks ----

void F_TilemapSetGlobalMask(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 1, "tilemap_set_global_mask")) return;
    // One mask is shared by all maps and is combined with each map's own in IndexFits, so changing
    // it alters which indexes later cell writes accept.
    g_TilemapGlobalMask = QxGetUint32(args, 0);
}

void F_TilemapGetGlobalMask(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    TilemapSetReal(result, double(g_TilemapGlobalMask));
}

// ---- Tile words ----

void F_TileSetEmpty(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 1, "tile_set_empty")) return;
    // Keeps the flags and drops the rest, so an emptied tile remembers its flip, mirror and rotate
    // bits.
    SetWord(result, uint32_t(QxGetInt32(args, 0)) & kTileFlagsMask);
}

void F_TileSetIndex(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TilemapSetReal(result, -1.0);
    if (!CountIs(argc, 2, "tile_set_index")) return;
    const uint32_t word = uint32_t(QxGetInt32(args, 0));
    // The index is not masked: bits above the index field reach the word.
    SetWord(result, (word & kTileFlagsMask) | uint32_t(QxGetInt32(args, 1)));
}

void F_TileSetFlip(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetFlag(result, argc, args, "tile_set_flip", kTileFlip);
}
void F_TileSetMirror(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetFlag(result, argc, args, "tile_set_mirror", kTileMirror);
}
void F_TileSetRotate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetFlag(result, argc, args, "tile_set_rotate", kTileRotate);
}

void F_TileGetEmpty(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Empty means index 0 whatever the flags, so a word produced by tile_set_empty counts as empty
    // even when its flag bits are set.
    GetPart(result, argc, args, "tile_get_empty",
            [](uint32_t w) { return (w & kTileIndexMask) == 0 ? 1.0 : 0.0; });
}
void F_TileGetIndex(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetPart(result, argc, args, "tile_get_index", [](uint32_t w) { return double(w & kTileIndexMask); });
}
void F_TileGetFlip(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetPart(result, argc, args, "tile_get_flip", [](uint32_t w) { return FlagOf(w, kTileFlip); });
}
void F_TileGetMirror(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetPart(result, argc, args, "tile_get_mirror", [](uint32_t w) { return FlagOf(w, kTileMirror); });
}
void F_TileGetRotate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetPart(result, argc, args, "tile_get_rotate", [](uint32_t w) { return FlagOf(w, kTileRotate); });
}
