// One layer in a game save: written by CLayer::SaveToBuffer, read back by CRoom::LoadLayerFromBuffer.
// The reader builds the layer and its elements apart from the room and checks every count against the
// bytes left before allocating anything, so a bad save is refused whole and the room is untouched.
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/IBuffer_Fields.h"
#include "Files/Room/Room.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// A script slot as a save holds it: a method or struct does not survive.
int32_t ScriptForSave(const RValue* slot) {
    if (RValue_Kind(slot) == VALUE_OBJECT) return -1;
    // The conversion may raise for a value that is no number. Errors are suppressed meanwhile and
    // the flag is put back, so that writing a save does not change the caller's error state.
    const bool raised = g_ErrorRaised;
    ErrorsSuppressedScope quiet;
    const int32_t v = QxGetInt32(slot, 0);
    g_ErrorRaised = raised;
    return v;
}

// An effect slot left undefined is written as -1 without trying a conversion. Anything else
// follows the script rule, so an object is written as -1 too.
int32_t EffectForSave(const RValue* slot) {
    if (RValue_Kind(slot) == VALUE_UNDEFINED) return -1;
    return ScriptForSave(slot);
}

// The fewest bytes a saved element of each group takes.
constexpr int64_t kBackgroundBytes = 13 * 4;
constexpr int64_t kTilemapBytes = 7 * 4 + 1 + 4; // fields, an empty name, the mask
constexpr int64_t kSpriteBytes = 10 * 4;
// A flag counts as four bytes like the other fields, so thirteen fields make 52. A field added to
// a group's save and read functions must be added to its constant here as well.
constexpr int64_t kTileBytes = 13 * 4;

// ---- The groups written ----

void SaveBackground(IBuffer* b, const CLayerBackgroundElement* e) {
    // An element without data still writes a full set of default fields, because it has already
    // been counted in the group. It comes back with a data block of its own.
    static const BackgroundLayerData kNone;
    const BackgroundLayerData& d = e->m_pBackground != nullptr ? *e->m_pBackground : kNone;
    // Nothing in the save marks where a field begins, so this order must stay the one
    // ReadBackgrounds reads in.
    IBuffer_WriteFlag(b, d.visible);
    IBuffer_WriteFlag(b, d.foreground);
    IBuffer_WriteS32(b, d.spriteIndex);
    IBuffer_WriteFlag(b, d.htiled);
    IBuffer_WriteFlag(b, d.vtiled);
    IBuffer_WriteF32(b, d.xscale);
    IBuffer_WriteF32(b, d.yscale);
    IBuffer_WriteFlag(b, d.stretch);
    IBuffer_WriteS32(b, d.blend);
    IBuffer_WriteF32(b, d.alpha);
    IBuffer_WriteF32(b, d.imageIndex);
    IBuffer_WriteF32(b, d.imageSpeed);
    IBuffer_WriteS32(b, d.speedType);
}

void SaveTilemap(IBuffer* b, const CLayerTilemapElement* e) {
    IBuffer_WriteS32(b, e->m_tilesetIndex);
    // The name is written although the reader drops it; it holds its place in the sequence of
    // fields.
    b->WriteString(e->m_pName);
    IBuffer_WriteF32(b, e->m_x);
    IBuffer_WriteF32(b, e->m_y);
    // Cells still encoded in the image, or missing, are saved as an empty map.
    const bool owned = e->m_pCells != nullptr && !GameData_Contains(e->m_pCells) && e->m_width > 0 && e->m_height > 0;
    // The reader works out the number of cells from these two values, so they must be zero
    // whenever the loop below writes none. A map of 3 by 2 announces six cells, which follow the
    // animation frame.
    IBuffer_WriteS32(b, owned ? e->m_width : 0);
    IBuffer_WriteS32(b, owned ? e->m_height : 0);
    IBuffer_WriteF32(b, e->m_animationFrame);
    if (owned) {
        const int64_t n = int64_t(e->m_width) * e->m_height;
        for (int64_t i = 0; i < n; ++i) IBuffer_WriteU32(b, e->m_pCells[i]);
    }
    // The mask follows the cells, and is written for an empty map too.
    IBuffer_WriteU32(b, e->m_tileMask);
}

// Ten fields of four bytes, in the order ReadSprites takes them; the size check there relies on
// that fixed length.
void SaveSprite(IBuffer* b, const CLayerSpriteElement* e) {
    IBuffer_WriteS32(b, e->m_spriteIndex);
    IBuffer_WriteF32(b, e->m_imageSpeed);
    IBuffer_WriteS32(b, e->m_speedType);
    IBuffer_WriteF32(b, e->m_xscale);
    IBuffer_WriteF32(b, e->m_yscale);
    IBuffer_WriteF32(b, e->m_angle);
    IBuffer_WriteU32(b, e->m_blend);
    IBuffer_WriteF32(b, e->m_alpha);
    IBuffer_WriteF32(b, e->m_x);
    IBuffer_WriteF32(b, e->m_y);
}

// Thirteen fields in the order ReadTiles takes them; the source rectangle is split, with its size
// in the middle and its left and top at the end.
void SaveTile(IBuffer* b, const CLayerTileElement* e) {
    IBuffer_WriteFlag(b, e->m_visible);
    IBuffer_WriteS32(b, e->m_spriteIndex);
    IBuffer_WriteF32(b, e->m_x);
    IBuffer_WriteF32(b, e->m_y);
    IBuffer_WriteS32(b, e->m_width);
    IBuffer_WriteS32(b, e->m_height);
    IBuffer_WriteF32(b, e->m_xscale);
    IBuffer_WriteF32(b, e->m_yscale);
    IBuffer_WriteF32(b, e->m_spare);
    IBuffer_WriteU32(b, e->m_blend);
    IBuffer_WriteF32(b, e->m_alpha);
    IBuffer_WriteS32(b, e->m_left);
    IBuffer_WriteS32(b, e->m_top);
}

// ---- The groups read ----

// A layer and its elements read from a save, owned here until they join a room.
class Staging {
public:
    Staging() : layer(Layer_AllocLayer()) {}
    // Every refusal ends here and releases whatever had been read so far. After a successful load
    // into a room both members have been emptied, so nothing the room now holds is freed.
    ~Staging() {
        for (CLayerElement* e : elements) Layer_FreeElement(e);
        if (layer != nullptr) Layer_FreeLayer(layer);
    }
    // A second copy would free the same layer and elements again.
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Returns false so that a reader can report and leave in one statement. The id in the message
    // is the saved one only once ReadLayerFields has read it.
    bool Refuse(const char* why) const {
        g_MainConsole->Output("Layer %d of the save refused: %s\n", layer != nullptr ? layer->m_id : -1, why);
        return false;
    }
    // An element is recorded as soon as it is allocated, before any of its fields are read, so
    // that an early return cannot lose it.
    template <class T> T* Keep(T* element) {
        elements.push_back(element);
        return element;
    }

    CLayer* layer;
    std::vector<CLayerElement*> elements;
};

// The group's count: not negative, and each of its elements fits in the bytes left.
bool ReadCount(IBuffer* b, Staging& s, int64_t elementBytes, int32_t* count) {
    if (!IBuffer_ReadS32(b, count)) return s.Refuse("it ends early");
    // The product is taken in 64 bits, so a huge count cannot wrap round and pass. With 100 bytes
    // left, two sprites of 40 bytes are accepted and three, needing 120, are refused before any is
    // allocated.
    if (*count < 0 || int64_t(*count) * elementBytes > IBuffer_BytesLeft(b))
        return s.Refuse("an element count is out of range");
    return true;
}

bool ReadBackgrounds(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kBackgroundBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerBackgroundElement* e = s.Keep(Layer_AllocBackgroundElement());
        e->m_pBackground = new BackgroundLayerData();
        BackgroundLayerData& d = *e->m_pBackground;
        // The chain is evaluated from left to right and stops at the first failed read, so the
        // order of its terms is the order of the saved fields.
        if (!IBuffer_ReadFlag(b, &d.visible) || !IBuffer_ReadFlag(b, &d.foreground) ||
            !IBuffer_ReadS32(b, &d.spriteIndex) || !IBuffer_ReadFlag(b, &d.htiled) ||
            !IBuffer_ReadFlag(b, &d.vtiled) || !IBuffer_ReadF32(b, &d.xscale) ||
            !IBuffer_ReadF32(b, &d.yscale) || !IBuffer_ReadFlag(b, &d.stretch) ||
            !IBuffer_ReadS32(b, &d.blend) || !IBuffer_ReadF32(b, &d.alpha) ||
            !IBuffer_ReadF32(b, &d.imageIndex) || !IBuffer_ReadF32(b, &d.imageSpeed) ||
            !IBuffer_ReadS32(b, &d.speedType))
            return s.Refuse("it ends early");
    }
    return true;
}

bool ReadTilemaps(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kTilemapBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerTilemapElement* e = s.Keep(Layer_AllocTilemapElement());
        if (!IBuffer_ReadS32(b, &e->m_tilesetIndex)) return s.Refuse("it ends early");
        // Element names are not owned by their elements: a restored map has none.
        char* name = b->ReadString();
        // The text has to be read to move past it, and the string returned belongs to this
        // function, which frees it.
        if (name == nullptr) return s.Refuse("it ends early");
        QxFree(name);
        if (!IBuffer_ReadF32(b, &e->m_x) || !IBuffer_ReadF32(b, &e->m_y) ||
            !IBuffer_ReadS32(b, &e->m_width) || !IBuffer_ReadS32(b, &e->m_height) ||
            !IBuffer_ReadF32(b, &e->m_animationFrame))
            return s.Refuse("it ends early");
        const int32_t width = e->m_width, height = e->m_height;
        // The element claims no cells until its array exists, so that one released after a refusal
        // never shows a size without the cells behind it.
        e->m_width = e->m_height = 0;
        // At most 2^62 cells: compared as cells, so that the bytes they need cannot overflow.
        const int64_t cells = int64_t(width) * height;
        // The signs are tested separately because two negative sides give a positive product: -3
        // by -4 would pass as 12 cells. With 400 bytes left the limit is 100 cells, so 10 by 10
        // passes and 101 by 1 does not. A side of zero is accepted and allocates nothing.
        if (width < 0 || height < 0 || cells > IBuffer_BytesLeft(b) / 4)
            return s.Refuse("a tile map size is out of range");
        if (cells > 0)
            e->m_pCells = static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(cells) * 4, __FILE__, __LINE__, true));
        e->m_width = width;
        e->m_height = height;
        for (int64_t k = 0; k < cells; ++k)
            if (!IBuffer_ReadU32(b, &e->m_pCells[k])) return s.Refuse("it ends early");
        // The size check above covers the cells alone, so the mask can still be missing.
        if (!IBuffer_ReadU32(b, &e->m_tileMask)) return s.Refuse("it ends early");
    }
    return true;
}

bool ReadSprites(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kSpriteBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerSpriteElement* e = s.Keep(Layer_AllocSpriteElement());
        // The colour is written unsigned and read here through a signed value; the cast back below
        // keeps its 32 bits unchanged.
        int32_t blend = 0;
        if (!IBuffer_ReadS32(b, &e->m_spriteIndex) || !IBuffer_ReadF32(b, &e->m_imageSpeed) ||
            !IBuffer_ReadS32(b, &e->m_speedType) || !IBuffer_ReadF32(b, &e->m_xscale) ||
            !IBuffer_ReadF32(b, &e->m_yscale) || !IBuffer_ReadF32(b, &e->m_angle) ||
            !IBuffer_ReadS32(b, &blend) || !IBuffer_ReadF32(b, &e->m_alpha) || !IBuffer_ReadF32(b, &e->m_x) ||
            !IBuffer_ReadF32(b, &e->m_y))
            return s.Refuse("it ends early");
        e->m_blend = uint32_t(blend);
    }
    return true;
}

// Reads straight into each element, in the order SaveTile writes. The values themselves are not
// checked, only that they are present.
bool ReadTiles(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kTileBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerTileElement* e = s.Keep(Layer_AllocTileElement());
        if (!IBuffer_ReadFlag(b, &e->m_visible) || !IBuffer_ReadS32(b, &e->m_spriteIndex) ||
            !IBuffer_ReadF32(b, &e->m_x) || !IBuffer_ReadF32(b, &e->m_y) ||
            !IBuffer_ReadS32(b, &e->m_width) || !IBuffer_ReadS32(b, &e->m_height) ||
            !IBuffer_ReadF32(b, &e->m_xscale) || !IBuffer_ReadF32(b, &e->m_yscale) ||
            !IBuffer_ReadF32(b, &e->m_spare) || !IBuffer_ReadU32(b, &e->m_blend) ||
            !IBuffer_ReadF32(b, &e->m_alpha) || !IBuffer_ReadS32(b, &e->m_left) ||
            !IBuffer_ReadS32(b, &e->m_top))
            return s.Refuse("it ends early");
    }
    return true;
}

// Reads the fields ahead of the element groups, in the order of CLayer::SaveToBuffer. The script
// numbers are also handed back, so that the caller can put off creating the script instance until
// the whole layer has been accepted.
bool ReadLayerFields(IBuffer* b, Staging& s, int32_t scripts[2]) {
    CLayer* layer = s.layer;
    if (!IBuffer_ReadS32(b, &layer->m_id)) return s.Refuse("it ends early");
    char* name = nullptr;
    if (!IBuffer_ReadText(b, &name)) return s.Refuse("it ends early");
    // Given to the layer at once, so that a later failed read leaves the name with the layer and
    // not in a lost local.
    layer->m_pName = name;
    int32_t effect = -1;
    if (!IBuffer_ReadS32(b, &layer->m_depth) || !IBuffer_ReadF32(b, &layer->m_xoffset) ||
        !IBuffer_ReadF32(b, &layer->m_yoffset) || !IBuffer_ReadF32(b, &layer->m_hspeed) ||
        !IBuffer_ReadF32(b, &layer->m_vspeed) || !IBuffer_ReadFlag(b, &layer->m_visible) ||
        !IBuffer_ReadFlag(b, &layer->m_dynamic) || !IBuffer_ReadS32(b, &scripts[0]) ||
        !IBuffer_ReadS32(b, &scripts[1]) || !IBuffer_ReadS32(b, &effect) ||
        !IBuffer_ReadS32(b, &layer->m_shaderID))
        return s.Refuse("it ends early");
    // The scripts go back into their slots as reals and the effect as an integer. A slot saved as
    // -1 therefore returns as the number -1, whatever it held before.
    RValue value;
    RValue_SetReal(&value, double(scripts[0]));
    RValue_Assign(&layer->m_beginScript, &value);
    RValue_SetReal(&value, double(scripts[1]));
    RValue_Assign(&layer->m_endScript, &value);
    RValue_SetInt32(&value, effect);
    layer->SetEffect(&value);
    return true;
}

} // namespace

// Writes the layer's own fields, then four counted groups. Elements of other kinds, instances
// among them, are passed over. The order of fields and groups must change together with the
// readers above.
void CLayer::SaveToBuffer(IBuffer* buffer) const {
    if (buffer == nullptr) return;
    IBuffer_WriteS32(buffer, m_id);
    buffer->WriteString(m_pName);
    IBuffer_WriteS32(buffer, m_depth);
    IBuffer_WriteF32(buffer, m_xoffset);
    IBuffer_WriteF32(buffer, m_yoffset);
    IBuffer_WriteF32(buffer, m_hspeed);
    IBuffer_WriteF32(buffer, m_vspeed);
    IBuffer_WriteFlag(buffer, m_visible);
    IBuffer_WriteFlag(buffer, m_dynamic);
    IBuffer_WriteS32(buffer, ScriptForSave(&m_beginScript));
    IBuffer_WriteS32(buffer, ScriptForSave(&m_endScript));
    IBuffer_WriteS32(buffer, EffectForSave(&m_effect));
    IBuffer_WriteS32(buffer, m_shaderID);
    // Each group: its count from one walk, then its elements in list order.
    const int32_t kinds[4] = {LayerElementKind_Background, LayerElementKind_Tilemap, LayerElementKind_Sprite,
                              LayerElementKind_Tile};
    // A group with no elements still writes its count, since the reader expects all four. A list
    // of tile, background, tile gives 1 and the background, 0, 0, then 2 and both tiles.
    for (int32_t kind : kinds) {
        int32_t count = 0;
        for (const CLayerElement* e = m_pElementFirst; e != nullptr; e = e->m_pNext) count += e->m_type == kind;
        IBuffer_WriteS32(buffer, count);
        for (const CLayerElement* e = m_pElementFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type != kind) continue;
            switch (kind) {
            case LayerElementKind_Background: SaveBackground(buffer, static_cast<const CLayerBackgroundElement*>(e)); break;
            case LayerElementKind_Tilemap: SaveTilemap(buffer, static_cast<const CLayerTilemapElement*>(e)); break;
            case LayerElementKind_Sprite: SaveSprite(buffer, static_cast<const CLayerSpriteElement*>(e)); break;
            // Only the tile kind is left for this branch; a kind added to the array needs its own
            // case and a matching reader.
            default: SaveTile(buffer, static_cast<const CLayerTileElement*>(e)); break;
            }
        }
    }
}

bool Layer_LoadFromBuffer(CRoom* room, IBuffer* buffer) {
    Staging s;
    if (buffer == nullptr) return s.Refuse("no buffer");
    int32_t scripts[2] = {-1, -1};
    // The groups are read in the order of the kinds array in SaveToBuffer, and the first refusal
    // skips the rest.
    if (!ReadLayerFields(buffer, s, scripts) || !ReadBackgrounds(buffer, s) || !ReadTilemaps(buffer, s) ||
        !ReadSprites(buffer, s) || !ReadTiles(buffer, s))
        return false;
    if (room == nullptr) return true; // read and dropped
    // Index 0 is a valid script, so only negative numbers mean none. Nothing can be refused from
    // here on.
    if (scripts[0] >= 0 || scripts[1] >= 0) Layer_GetScriptInstance();
    CLayer* layer = s.layer;
    // The layer leaves the staging object before it joins the room, so that only one of them ever
    // releases it; the swap below does the same for the elements.
    s.layer = nullptr;
    Layer_InsertByDepth(room, layer);
    std::vector<CLayerElement*> elements;
    elements.swap(s.elements);
    const bool current = room == CurrentRoom;
    // Appended: the new layer holds no instances, and each group comes back in its saved order
    // however often it is saved and loaded.
    for (CLayerElement* e : elements) {
        // The save holds no element ids, so each element takes a new one; the layer keeps its
        // saved id.
        e->m_id = g_LayerNextElementID++;
        Layer_LinkElement(room, layer, e, true);
        // Only elements of the running room are initialised here, and only once they are linked to
        // their layer.
        if (current) Layer_InitElement(room, layer, e);
    }
    return true;
}

// The room is never null on this path; reading a layer merely to drop it takes a direct call to
// Layer_LoadFromBuffer.
bool CRoom::LoadLayerFromBuffer(IBuffer* buffer) {
    return Layer_LoadFromBuffer(this, buffer);
}
