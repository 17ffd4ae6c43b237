// One layer in a game save: written by CLayer::SaveToBuffer, read back by CRoom::LoadLayerFromBuffer.
// The reader builds the layer and its elements apart from the room and checks every count against the
// bytes left before allocating anything, so a bad save is refused whole and the room is untouched.
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Error.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/IBuffer.h"
#include "Files/Room/Room.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- Typed writes and reads ----

void WriteNumber(IBuffer* buffer, int32_t type, double v) {
    RValue value;
    RValue_SetReal(&value, v);
    buffer->Write(type, &value);
}
void WriteS32(IBuffer* buffer, int32_t v) {
    WriteNumber(buffer, BUFFER_S32, double(v));
}
void WriteU32(IBuffer* buffer, uint32_t v) {
    WriteNumber(buffer, BUFFER_U32, double(v));
}
void WriteF32(IBuffer* buffer, float v) {
    WriteNumber(buffer, BUFFER_F32, double(v));
}
void WriteFlag(IBuffer* buffer, bool v) {
    WriteS32(buffer, v ? 1 : 0);
}

bool ReadNumber(IBuffer* buffer, int32_t type, double* out) {
    RValue value;
    RValue_SetReal(&value, 0.0);
    const bool read = buffer->Read(type, &value) == BUFFER_OK;
    switch (RValue_Kind(&value)) {
    case VALUE_REAL: *out = value.val; break;
    case VALUE_INT32: *out = double(value.v32); break;
    case VALUE_INT64: *out = double(value.v64); break;
    default: RValue_Free(&value); return false;
    }
    return read;
}
bool ReadS32(IBuffer* buffer, int32_t* out) {
    double d = 0.0;
    if (!ReadNumber(buffer, BUFFER_S32, &d)) return false;
    *out = int32_t(d);
    return true;
}
bool ReadU32(IBuffer* buffer, uint32_t* out) {
    double d = 0.0;
    if (!ReadNumber(buffer, BUFFER_U32, &d)) return false;
    *out = uint32_t(d);
    return true;
}
bool ReadF32(IBuffer* buffer, float* out) {
    double d = 0.0;
    if (!ReadNumber(buffer, BUFFER_F32, &d)) return false;
    *out = float(d);
    return true;
}
bool ReadFlag(IBuffer* buffer, bool* out) {
    int32_t v = 0;
    if (!ReadS32(buffer, &v)) return false;
    *out = v != 0;
    return true;
}

// A script slot as a save holds it: a method or struct does not survive.
int32_t ScriptForSave(const RValue* slot) {
    if (RValue_Kind(slot) == VALUE_OBJECT) return -1;
    const bool raised = g_ErrorRaised;
    ErrorsSuppressedScope quiet;
    const int32_t v = QxGetInt32(slot, 0);
    g_ErrorRaised = raised;
    return v;
}

int32_t EffectForSave(const RValue* slot) {
    if (RValue_Kind(slot) == VALUE_UNDEFINED) return -1;
    return ScriptForSave(slot);
}

int64_t BytesLeft(const IBuffer* buffer) {
    return int64_t(buffer->UsedSize()) - buffer->Position();
}

// The fewest bytes a saved element of each group takes.
constexpr int64_t kBackgroundBytes = 13 * 4;
constexpr int64_t kTilemapBytes = 7 * 4 + 1 + 4; // fields, an empty name, the mask
constexpr int64_t kSpriteBytes = 10 * 4;
constexpr int64_t kTileBytes = 13 * 4;

// ---- The groups written ----

void SaveBackground(IBuffer* b, const CLayerBackgroundElement* e) {
    static const CBackgroundData kNone;
    const CBackgroundData& d = e->m_pBackground != nullptr ? *e->m_pBackground : kNone;
    WriteFlag(b, d.visible);
    WriteFlag(b, d.foreground);
    WriteS32(b, d.spriteIndex);
    WriteFlag(b, d.htiled);
    WriteFlag(b, d.vtiled);
    WriteF32(b, d.xscale);
    WriteF32(b, d.yscale);
    WriteFlag(b, d.stretch);
    WriteS32(b, d.blend);
    WriteF32(b, d.alpha);
    WriteF32(b, d.imageIndex);
    WriteF32(b, d.imageSpeed);
    WriteS32(b, d.speedType);
}

void SaveTilemap(IBuffer* b, const CLayerTilemapElement* e) {
    WriteS32(b, e->m_tilesetIndex);
    b->WriteString(e->m_pName);
    WriteF32(b, e->m_x);
    WriteF32(b, e->m_y);
    // Cells still encoded in the image, or missing, are saved as an empty map.
    const bool owned = e->m_pCells != nullptr && !GameData_Contains(e->m_pCells) && e->m_width > 0 && e->m_height > 0;
    WriteS32(b, owned ? e->m_width : 0);
    WriteS32(b, owned ? e->m_height : 0);
    WriteF32(b, e->m_animationFrame);
    if (owned) {
        const int64_t n = int64_t(e->m_width) * e->m_height;
        for (int64_t i = 0; i < n; ++i) WriteU32(b, e->m_pCells[i]);
    }
    WriteU32(b, e->m_tileMask);
}

void SaveSprite(IBuffer* b, const CLayerSpriteElement* e) {
    WriteS32(b, e->m_spriteIndex);
    WriteF32(b, e->m_imageSpeed);
    WriteS32(b, e->m_speedType);
    WriteF32(b, e->m_xscale);
    WriteF32(b, e->m_yscale);
    WriteF32(b, e->m_angle);
    WriteU32(b, e->m_blend);
    WriteF32(b, e->m_alpha);
    WriteF32(b, e->m_x);
    WriteF32(b, e->m_y);
}

void SaveTile(IBuffer* b, const CLayerTileElement* e) {
    WriteFlag(b, e->m_visible);
    WriteS32(b, e->m_spriteIndex);
    WriteF32(b, e->m_x);
    WriteF32(b, e->m_y);
    WriteS32(b, e->m_width);
    WriteS32(b, e->m_height);
    WriteF32(b, e->m_xscale);
    WriteF32(b, e->m_yscale);
    WriteF32(b, e->m_spare);
    WriteU32(b, e->m_blend);
    WriteF32(b, e->m_alpha);
    WriteS32(b, e->m_left);
    WriteS32(b, e->m_top);
}

// ---- The groups read ----

// A layer and its elements read from a save, owned here until they join a room.
class Staging {
public:
    Staging() : layer(Layer_AllocLayer()) {}
    ~Staging() {
        for (CLayerElement* e : elements) Layer_FreeElement(e);
        if (layer != nullptr) Layer_FreeLayer(layer);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    bool Refuse(const char* why) const {
        g_MainConsole->Output("Layer %d of the save refused: %s\n", layer != nullptr ? layer->m_id : -1, why);
        return false;
    }
    template <class T> T* Keep(T* element) {
        elements.push_back(element);
        return element;
    }

    CLayer* layer;
    std::vector<CLayerElement*> elements;
};

// The group's count: not negative, and each of its elements fits in the bytes left.
bool ReadCount(IBuffer* b, Staging& s, int64_t elementBytes, int32_t* count) {
    if (!ReadS32(b, count)) return s.Refuse("it ends early");
    if (*count < 0 || int64_t(*count) * elementBytes > BytesLeft(b)) return s.Refuse("an element count is out of range");
    return true;
}

bool ReadBackgrounds(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kBackgroundBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerBackgroundElement* e = s.Keep(Layer_AllocBackgroundElement());
        e->m_pBackground = new CBackgroundData();
        CBackgroundData& d = *e->m_pBackground;
        if (!ReadFlag(b, &d.visible) || !ReadFlag(b, &d.foreground) || !ReadS32(b, &d.spriteIndex) ||
            !ReadFlag(b, &d.htiled) || !ReadFlag(b, &d.vtiled) || !ReadF32(b, &d.xscale) || !ReadF32(b, &d.yscale) ||
            !ReadFlag(b, &d.stretch) || !ReadS32(b, &d.blend) || !ReadF32(b, &d.alpha) ||
            !ReadF32(b, &d.imageIndex) || !ReadF32(b, &d.imageSpeed) || !ReadS32(b, &d.speedType))
            return s.Refuse("it ends early");
    }
    return true;
}

bool ReadTilemaps(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kTilemapBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerTilemapElement* e = s.Keep(Layer_AllocTilemapElement());
        if (!ReadS32(b, &e->m_tilesetIndex)) return s.Refuse("it ends early");
        // Element names are not owned by their elements: a restored map has none.
        char* name = b->ReadString();
        if (name == nullptr) return s.Refuse("it ends early");
        QxFree(name);
        if (!ReadF32(b, &e->m_x) || !ReadF32(b, &e->m_y) || !ReadS32(b, &e->m_width) || !ReadS32(b, &e->m_height) ||
            !ReadF32(b, &e->m_animationFrame))
            return s.Refuse("it ends early");
        const int32_t width = e->m_width, height = e->m_height;
        e->m_width = e->m_height = 0;
        if (width < 0 || height < 0 || int64_t(width) * height * 4 > BytesLeft(b))
            return s.Refuse("a tile map size is out of range");
        const int64_t cells = int64_t(width) * height;
        if (cells > 0)
            e->m_pCells = static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(cells) * 4, __FILE__, __LINE__, true));
        e->m_width = width;
        e->m_height = height;
        for (int64_t k = 0; k < cells; ++k)
            if (!ReadU32(b, &e->m_pCells[k])) return s.Refuse("it ends early");
        if (!ReadU32(b, &e->m_tileMask)) return s.Refuse("it ends early");
    }
    return true;
}

bool ReadSprites(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kSpriteBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerSpriteElement* e = s.Keep(Layer_AllocSpriteElement());
        int32_t blend = 0;
        if (!ReadS32(b, &e->m_spriteIndex) || !ReadF32(b, &e->m_imageSpeed) || !ReadS32(b, &e->m_speedType) ||
            !ReadF32(b, &e->m_xscale) || !ReadF32(b, &e->m_yscale) || !ReadF32(b, &e->m_angle) ||
            !ReadS32(b, &blend) || !ReadF32(b, &e->m_alpha) || !ReadF32(b, &e->m_x) || !ReadF32(b, &e->m_y))
            return s.Refuse("it ends early");
        e->m_blend = uint32_t(blend);
    }
    return true;
}

bool ReadTiles(IBuffer* b, Staging& s) {
    int32_t n = 0;
    if (!ReadCount(b, s, kTileBytes, &n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        CLayerTileElement* e = s.Keep(Layer_AllocTileElement());
        if (!ReadFlag(b, &e->m_visible) || !ReadS32(b, &e->m_spriteIndex) || !ReadF32(b, &e->m_x) ||
            !ReadF32(b, &e->m_y) || !ReadS32(b, &e->m_width) || !ReadS32(b, &e->m_height) ||
            !ReadF32(b, &e->m_xscale) || !ReadF32(b, &e->m_yscale) || !ReadF32(b, &e->m_spare) ||
            !ReadU32(b, &e->m_blend) || !ReadF32(b, &e->m_alpha) || !ReadS32(b, &e->m_left) || !ReadS32(b, &e->m_top))
            return s.Refuse("it ends early");
    }
    return true;
}

bool ReadLayerFields(IBuffer* b, Staging& s, int32_t scripts[2]) {
    CLayer* layer = s.layer;
    if (!ReadS32(b, &layer->m_id)) return s.Refuse("it ends early");
    char* name = b->ReadString();
    if (name == nullptr) return s.Refuse("it ends early");
    // The writer's mark for a missing name comes back as no name.
    if (strcmp(name, "\x04") == 0) {
        QxFree(name);
        name = nullptr;
    }
    layer->m_pName = name;
    int32_t effect = -1;
    if (!ReadS32(b, &layer->m_depth) || !ReadF32(b, &layer->m_xoffset) || !ReadF32(b, &layer->m_yoffset) ||
        !ReadF32(b, &layer->m_hspeed) || !ReadF32(b, &layer->m_vspeed) || !ReadFlag(b, &layer->m_visible) ||
        !ReadFlag(b, &layer->m_dynamic) || !ReadS32(b, &scripts[0]) || !ReadS32(b, &scripts[1]) ||
        !ReadS32(b, &effect) || !ReadS32(b, &layer->m_shaderID))
        return s.Refuse("it ends early");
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

void CLayer::SaveToBuffer(IBuffer* buffer) const {
    if (buffer == nullptr) return;
    WriteS32(buffer, m_id);
    buffer->WriteString(m_pName);
    WriteS32(buffer, m_depth);
    WriteF32(buffer, m_xoffset);
    WriteF32(buffer, m_yoffset);
    WriteF32(buffer, m_hspeed);
    WriteF32(buffer, m_vspeed);
    WriteFlag(buffer, m_visible);
    WriteFlag(buffer, m_dynamic);
    WriteS32(buffer, ScriptForSave(&m_beginScript));
    WriteS32(buffer, ScriptForSave(&m_endScript));
    WriteS32(buffer, EffectForSave(&m_effect));
    WriteS32(buffer, m_shaderID);
    // Each group: its count from one walk, then its elements in list order.
    const int32_t kinds[4] = {LayerElementKind_Background, LayerElementKind_Tilemap, LayerElementKind_Sprite,
                              LayerElementKind_Tile};
    for (int32_t kind : kinds) {
        int32_t count = 0;
        for (const CLayerElement* e = m_pElementFirst; e != nullptr; e = e->m_pNext) count += e->m_type == kind;
        WriteS32(buffer, count);
        for (const CLayerElement* e = m_pElementFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type != kind) continue;
            switch (kind) {
            case LayerElementKind_Background: SaveBackground(buffer, static_cast<const CLayerBackgroundElement*>(e)); break;
            case LayerElementKind_Tilemap: SaveTilemap(buffer, static_cast<const CLayerTilemapElement*>(e)); break;
            case LayerElementKind_Sprite: SaveSprite(buffer, static_cast<const CLayerSpriteElement*>(e)); break;
            default: SaveTile(buffer, static_cast<const CLayerTileElement*>(e)); break;
            }
        }
    }
}

bool Layer_LoadFromBuffer(CRoom* room, IBuffer* buffer) {
    Staging s;
    if (buffer == nullptr) return s.Refuse("no buffer");
    int32_t scripts[2] = {-1, -1};
    if (!ReadLayerFields(buffer, s, scripts) || !ReadBackgrounds(buffer, s) || !ReadTilemaps(buffer, s) ||
        !ReadSprites(buffer, s) || !ReadTiles(buffer, s))
        return false;
    if (room == nullptr) return true; // read and dropped
    if (scripts[0] >= 0 || scripts[1] >= 0) Layer_GetScriptInstance();
    CLayer* layer = s.layer;
    s.layer = nullptr;
    Layer_InsertByDepth(room, layer);
    std::vector<CLayerElement*> elements;
    elements.swap(s.elements);
    const bool current = room == CurrentRoom;
    // Appended: the new layer holds no instances, and each group comes back in its saved order
    // however often it is saved and loaded.
    for (CLayerElement* e : elements) {
        e->m_id = g_LayerNextElementID++;
        Layer_LinkElement(room, layer, e, true);
        if (current) Layer_InitElement(room, layer, e);
    }
    return true;
}

bool CRoom::LoadLayerFromBuffer(IBuffer* buffer) {
    return Layer_LoadFromBuffer(this, buffer);
}
