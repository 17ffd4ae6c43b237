// A room's layers read from its record in the game data: the layer list, each layer record with its
// effect description, and the elements its type brings (backgrounds, instances, asset lists, a tile
// map). Every offset, count and record is read through the checked reader; a fault is a load error
// naming the room and the layer. Names, texts and tile cells are used in place in the image.
#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kLayerRecordSize = 48;
constexpr uint32_t kPropertySize = 12;

float AsFloat(uint32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}

float AlphaOf(uint32_t argb) {
    return float(argb >> 24) / 255.0f;
}

// The reads of one layer record; failures name the room and the layer.
class LayerReader {
public:
    LayerReader(CRoom* room) : r(GameData_Reader()), m_room(room) {}

    bool Fail(const char* what) const {
        GameData_SetError("Error on load\nROOM record at %u (%s): layer at %u (%s): %s\n", m_room->m_recordOffset,
                          m_room->m_pName != nullptr ? m_room->m_pName : "unnamed", m_at,
                          m_name != nullptr ? m_name : "unnamed", what);
        return false;
    }
    // count words at offset, all inside the image.
    bool Words(uint64_t offset, uint32_t count, uint32_t* out) const {
        if (!r.Contains(offset, uint64_t(count) * 4)) return false;
        for (uint32_t i = 0; i < count; ++i) r.U32(offset + 4 * uint64_t(i), &out[i]);
        return true;
    }
    // The text at offset (null for 0); false when a non-zero offset names no text in the image.
    bool Text(uint32_t offset, const char** out) const {
        *out = offset != 0 ? r.String(offset) : nullptr;
        return offset == 0 || *out != nullptr;
    }

    GameDataReader r;
    CRoom* m_room;
    uint32_t m_at = 0;
    const char* m_name = nullptr;
};

// ---- Effect parameters ----

struct ParamShape {
    int32_t type;       // value type of the parameter
    int32_t valueBytes; // bytes per value
    int32_t perEntry;   // values one entry adds
};

bool ShapeOf(int32_t propertyType, ParamShape* shape) {
    switch (propertyType) {
    case 0: *shape = {1, 4, 1}; return true; // float
    case 1: *shape = {1, 4, 4}; return true; // colour
    case 2: *shape = {4, int32_t(sizeof(char*)), 1}; return true; // sampler
    default: return false;
    }
}

// A property value read the way a builtin's typed argument would read the text.
float FloatFromText(const char* text) {
    RValue value;
    RValue_SetUndefined(&value);
    QxCreateString(&value, text);
    const bool raised = g_ErrorRaised;
    float result = 0.0f;
    {
        ErrorsSuppressedScope quiet;
        result = QxGetFloat(&value, 0);
    }
    g_ErrorRaised = raised;
    RValue_Free(&value);
    return result;
}

uint64_t HexFromText(const char* text) {
    char hex[16] = "0x";
    strncat(hex, text, sizeof hex - 3); // "0x" and the rest, at most 15 characters
    RValue value;
    RValue_SetUndefined(&value);
    QxCreateString(&value, hex);
    const bool raised = g_ErrorRaised;
    int64_t result = 0;
    {
        ErrorsSuppressedScope quiet;
        result = QxGetInt64(&value, 0);
    }
    g_ErrorRaised = raised;
    RValue_Free(&value);
    return uint64_t(result);
}

struct Property {
    int32_t type;
    uint32_t nameOffset;
    const char* name;
    const char* value;
};

// Appends the entry's values to the parameter (its array grows by them, zero-filled first).
void AppendValues(LayerEffectParam* p, const ParamShape& shape, const char* text, int32_t propertyType) {
    const int32_t from = p->count;
    const int32_t count = from + shape.perEntry;
    void* values = MemoryManager::Alloc(uint64_t(count) * uint64_t(shape.valueBytes), __FILE__, __LINE__, true);
    if (p->values != nullptr) memcpy(values, p->values, size_t(from) * size_t(shape.valueBytes));
    QxFree(p->values);
    p->values = values;
    p->count = count;
    if (propertyType == 2) {
        static_cast<char**>(values)[from] = QxStrDup(text);
    } else if (propertyType == 0) {
        static_cast<float*>(values)[from] = FloatFromText(text);
    } else if (text[0] == '#') {
        const uint64_t v = HexFromText(text + 1);
        float* f = static_cast<float*>(values) + from;
        f[0] = float(v & 0xFF) / 255.0f;
        f[1] = float((v >> 8) & 0xFF) / 255.0f;
        f[2] = float((v >> 16) & 0xFF) / 255.0f;
        f[3] = float(v >> 24) / 255.0f;
    }
}

bool Used(const Property& e) {
    return e.value != nullptr && strstr(e.value, ".png") == nullptr && strstr(e.value, ".jpg") == nullptr;
}

// The effect description of a layer: the type name, and one parameter per run of used entries that
// share a name offset. The parameters are counted by the same rule that builds them, so names that
// come back after another name (a, b, a) make three parameters.
LayerEffectInfo* BuildEffectInfo(const char* typeName, const std::vector<Property>& entries) {
    auto* info = new LayerEffectInfo();
    info->name = QxStrDup(typeName);
    info->singleLayerOnly = true;
    int32_t count = 0;
    uint32_t previous = 0;
    bool any = false;
    for (const Property& e : entries) {
        if (!Used(e)) continue;
        if (!any || e.nameOffset != previous) ++count;
        previous = e.nameOffset;
        any = true;
    }
    if (count == 0) return info;
    info->params = new LayerEffectParam[size_t(count)];
    info->paramCount = count;
    int32_t current = -1;
    ParamShape shape{};
    any = false;
    for (const Property& e : entries) {
        if (!Used(e)) continue;
        if (!any || e.nameOffset != previous) {
            LayerEffectParam& p = info->params[++current];
            ShapeOf(e.type, &shape);
            p.name = QxStrDup(e.name);
            p.type = shape.type;
        }
        previous = e.nameOffset;
        any = true;
        ShapeOf(e.type, &shape);
        AppendValues(&info->params[current], shape, e.value, e.type);
    }
    return info;
}

// ---- Elements ----

// Appended: the layer holds its elements in record order, which is the room's order (its first
// instance draws first, beneath the later ones). Every copy keeps the order of its source, so each
// start of the room, and each copy of it, draws them in that order too. A record's layer holds one
// kind of contents, so appending keeps the instance elements ahead of the others.
void AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    element->m_id = g_LayerNextElementID++;
    Layer_LinkElement(room, layer, element, true);
}

bool ReadBackground(LayerReader& in, CRoom* room, CLayer* layer, uint64_t at) {
    uint32_t w[10];
    if (!in.Words(at, 10, w)) return in.Fail("its background lies outside the game data");
    CLayerBackgroundElement* e = Layer_AllocBackgroundElement();
    e->m_pName = layer->m_pName;
    auto* b = new BackgroundLayerData();
    b->visible = w[0] != 0;
    b->foreground = w[1] != 0;
    b->spriteIndex = int32_t(w[2]);
    b->htiled = w[3] != 0;
    b->vtiled = w[4] != 0;
    b->stretch = w[5] != 0;
    b->blend = int32_t(w[6] & 0xFFFFFF);
    b->alpha = AlphaOf(w[6]);
    b->imageIndex = AsFloat(w[7]);
    b->imageSpeed = AsFloat(w[8]);
    b->speedType = int32_t(w[9]);
    b->xscale = b->yscale = 1.0f;
    e->m_pBackground = b;
    AddElement(room, layer, e);
    return true;
}

bool ReadInstances(LayerReader& in, CRoom* room, CLayer* layer, uint64_t at) {
    uint32_t count = 0;
    if (!in.r.RecordList(at, uint64_t(in.r.size) - at, 4, &count))
        return in.Fail("its instance list lies outside the game data");
    for (uint32_t i = 0; i < count; ++i) {
        int32_t id = -1;
        in.r.I32(at + 4 + 4 * uint64_t(i), &id);
        CLayerInstanceElement* e = Layer_AllocInstanceElement();
        e->m_instanceId = id;
        AddElement(room, layer, e);
    }
    return true;
}

CLayerElement* MakeTile(const uint32_t* w) {
    CLayerTileElement* e = Layer_AllocTileElement();
    e->m_x = float(int32_t(w[0]));
    e->m_y = float(int32_t(w[1]));
    e->m_spriteIndex = int32_t(w[2]);
    e->m_left = int32_t(w[3]);
    e->m_top = int32_t(w[4]);
    e->m_width = int32_t(w[5]);
    e->m_height = int32_t(w[6]);
    e->m_xscale = AsFloat(w[9]);
    e->m_yscale = AsFloat(w[10]);
    e->m_blend = w[11] & 0xFFFFFF;
    e->m_alpha = AlphaOf(w[11]);
    e->m_visible = true;
    e->m_spare = 0.0f;
    return e;
}

CLayerElement* MakeSprite(const uint32_t* w, const char* name) {
    CLayerSpriteElement* e = Layer_AllocSpriteElement();
    e->m_pName = name;
    e->m_spriteIndex = int32_t(w[1]);
    e->m_x = float(int32_t(w[2]));
    e->m_y = float(int32_t(w[3]));
    e->m_xscale = AsFloat(w[4]);
    e->m_yscale = AsFloat(w[5]);
    e->m_blend = w[6] & 0xFFFFFF;
    e->m_alpha = AlphaOf(w[6]);
    e->m_imageSpeed = AsFloat(w[7]);
    e->m_speedType = int32_t(w[8]);
    e->m_imageIndex = AsFloat(w[9]);
    e->m_sequencePosition = e->m_imageIndex;
    e->m_angle = AsFloat(w[10]);
    return e;
}

CLayerElement* MakeSequence(const uint32_t* w, const char* name) {
    CLayerSequenceElement* e = Layer_AllocSequenceElement();
    e->m_pName = name;
    e->m_sequenceIndex = int32_t(w[1]);
    e->m_x = float(int32_t(w[2]));
    e->m_y = float(int32_t(w[3]));
    e->m_xscale = AsFloat(w[4]);
    e->m_yscale = AsFloat(w[5]);
    e->m_blend = w[6] & 0xFFFFFF;
    e->m_alpha = AlphaOf(w[6]);
    e->m_speedScale = AsFloat(w[7]);
    e->m_spare2 = int32_t(w[8]);
    e->m_headPosition = AsFloat(w[9]);
    e->m_angle = AsFloat(w[10]);
    return e;
}

CLayerElement* MakeParticles(const uint32_t* w, const char* name) {
    CLayerParticleElement* e = Layer_AllocParticleElement();
    e->m_pName = name;
    e->m_assetIndex = int32_t(w[1]);
    e->m_x = float(int32_t(w[2]));
    e->m_y = float(int32_t(w[3]));
    e->m_xscale = AsFloat(w[4]);
    e->m_yscale = AsFloat(w[5]);
    e->m_blend = w[6] & 0xFFFFFF;
    e->m_alpha = AlphaOf(w[6]);
    e->m_angle = AsFloat(w[7]);
    e->m_systemId = -1;
    return e;
}

CLayerElement* MakeText(const uint32_t* w, const char* name, const char* text) {
    CLayerTextElement* e = Layer_AllocTextElement();
    e->m_pName = name;
    e->m_x = float(int32_t(w[1]));
    e->m_y = float(int32_t(w[2]));
    e->m_font = int32_t(w[3]);
    e->m_xscale = AsFloat(w[4]);
    e->m_yscale = AsFloat(w[5]);
    e->m_angle = AsFloat(w[6]);
    e->m_blend = w[7] & 0xFFFFFF;
    e->m_alpha = AlphaOf(w[7]);
    e->m_xorigin = AsFloat(w[8]);
    e->m_yorigin = AsFloat(w[9]);
    e->m_pText = const_cast<char*>(text); // in the image: never freed
    e->m_alignment = int32_t(w[11]);
    e->m_charSpacing = AsFloat(w[12]);
    e->m_lineSpacing = AsFloat(w[13]);
    e->m_frameWidth = AsFloat(w[14]);
    e->m_frameHeight = AsFloat(w[15]);
    e->m_wrap = w[16] != 0;
    return e;
}

// The five asset lists, in their order: record words and what the record names.
struct AssetList {
    uint32_t words;
    const char* what;
};
constexpr AssetList kAssetLists[5] = {
    {12, "a legacy tile record"}, {11, "a sprite record"}, {11, "a sequence record"},
    {8, "a particle system record"}, {17, "a text record"},
};

bool ReadAssets(LayerReader& in, CRoom* room, CLayer* layer, uint64_t at) {
    uint32_t lists[5];
    if (!in.Words(at, 5, lists)) return in.Fail("its asset lists lie outside the game data");
    for (int32_t k = 0; k < 5; ++k) {
        if (lists[k] == 0) continue;
        uint32_t count = 0;
        if (!in.r.List(lists[k], uint64_t(in.r.size) - lists[k], &count))
            return in.Fail("an asset list lies outside the game data");
        const AssetList& kind = kAssetLists[k];
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t offset = 0, w[17];
            in.r.U32(uint64_t(lists[k]) + 4 + 4 * uint64_t(i), &offset);
            char why[96];
            snprintf(why, sizeof why, "%s lies outside the game data", kind.what);
            if (offset == 0 || !in.Words(offset, kind.words, w)) return in.Fail(why);
            const char* name = nullptr;
            const char* text = nullptr;
            if (k != 0 && !in.Text(w[0], &name)) {
                snprintf(why, sizeof why, "the name of %s lies outside the game data", kind.what);
                return in.Fail(why);
            }
            if (k == 4 && !in.Text(w[10], &text)) return in.Fail("the text of a text record lies outside the game data");
            CLayerElement* e = k == 0   ? MakeTile(w)
                               : k == 1 ? MakeSprite(w, name)
                               : k == 2 ? MakeSequence(w, name)
                               : k == 3 ? MakeParticles(w, name)
                                        : MakeText(w, name, text);
            AddElement(room, layer, e);
        }
    }
    return true;
}

bool ReadTilemap(LayerReader& in, CRoom* room, CLayer* layer, uint64_t at) {
    uint32_t w[3];
    if (!in.Words(at, 3, w)) return in.Fail("its tile map lies outside the game data");
    const int32_t tileset = int32_t(w[0]), width = int32_t(w[1]), height = int32_t(w[2]);
    if (tileset < 0) return true;
    if (width < 0 || height < 0 || int64_t(width) * height > kMaxTilemapCells)
        return in.Fail("its tile map size is out of range");
    const uint64_t cellsAt = at + 12;
    const int64_t n = int64_t(width) * height;
    const uint8_t* block = in.r.base + (cellsAt <= in.r.size ? cellsAt : in.r.size);
    if (!Layer_MeasureRunLength(block, cellsAt <= in.r.size ? in.r.size - cellsAt : 0, n).complete)
        return in.Fail("its tile cells run past the end of the game data");
    CLayerTilemapElement* e = Layer_AllocTilemapElement();
    e->m_pName = layer->m_pName;
    e->m_tilesetIndex = tileset;
    e->m_width = width;
    e->m_height = height;
    // Encoded cells in the image; a live copy decodes them.
    e->m_pCells = n > 0 ? reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(block)) : nullptr;
    AddElement(room, layer, e);
    return true;
}

// One layer record: the layer joins the room first, so that a fault later leaves everything read so
// far where the room releases it.
bool ReadLayer(LayerReader& in, CRoom* room, uint32_t at) {
    in.m_at = at;
    in.m_name = nullptr;
    uint32_t w[12];
    if (at == 0 || !in.Words(at, 12, w)) return in.Fail("the record lies outside the game data");
    const char* name = nullptr;
    if (!in.Text(w[0], &name)) return in.Fail("its name lies outside the game data");
    in.m_name = name;
    uint32_t propertyCount = 0;
    if (!in.r.RecordList(uint64_t(at) + 44, uint64_t(in.r.size) - (uint64_t(at) + 44), kPropertySize, &propertyCount))
        return in.Fail("its effect properties lie outside the game data");
    const char* effectName = nullptr;
    if (!in.Text(w[10], &effectName)) return in.Fail("its effect name lies outside the game data");
    std::vector<Property> properties;
    if (effectName != nullptr) {
        properties.reserve(propertyCount);
        for (uint32_t i = 0; i < propertyCount; ++i) {
            uint32_t p[3];
            in.Words(uint64_t(at) + 48 + kPropertySize * uint64_t(i), 3, p);
            Property e{int32_t(p[0]), p[1], nullptr, nullptr};
            ParamShape shape{};
            if (!ShapeOf(e.type, &shape)) return in.Fail("an effect property has an unknown type");
            if (!in.Text(p[1], &e.name) || !in.Text(p[2], &e.value))
                return in.Fail("an effect property's text lies outside the game data");
            if (e.name == nullptr && e.value != nullptr) return in.Fail("an effect property has no name");
            properties.push_back(e);
        }
    }

    CLayer* layer = Layer_AllocLayer();
    layer->m_pName = name;
    layer->m_id = int32_t(w[1]);
    layer->m_depth = int32_t(w[3]);
    layer->m_xoffset = AsFloat(w[4]);
    layer->m_yoffset = AsFloat(w[5]);
    layer->m_hspeed = AsFloat(w[6]);
    layer->m_vspeed = AsFloat(w[7]);
    layer->m_visible = w[8] != 0;
    layer->m_effectEnabled = layer->m_effectToBeEnabled = w[9] != 0;
    if (effectName != nullptr) layer->m_pEffectInfo = BuildEffectInfo(effectName, properties);
    Layer_InsertByDepth(room, layer);
    if (layer->m_id > g_LayerMaxLoadedID) g_LayerMaxLoadedID = layer->m_id;

    const uint64_t contents = uint64_t(at) + 48 + kPropertySize * uint64_t(propertyCount);
    switch (int32_t(w[2])) {
    case 1: return ReadBackground(in, room, layer, contents);
    case 2: return ReadInstances(in, room, layer, contents);
    case 3: return ReadAssets(in, room, layer, contents);
    case 4: return ReadTilemap(in, room, layer, contents);
    case 5: return true;
    case 6:
        if (layer->m_pEffectInfo != nullptr) layer->m_pEffectInfo->singleLayerOnly = false;
        return true;
    default: return in.Fail("its layer type is unknown");
    }
}

} // namespace

bool Room_LoadLayers(CRoom* room, uint32_t listOffset) {
    if (room == nullptr || listOffset == 0) return true;
    Layer_InitPools();
    LayerReader in(room);
    uint32_t count = 0;
    if (!in.r.List(listOffset, uint64_t(in.r.size) - listOffset, &count)) {
        in.m_at = listOffset;
        in.Fail("the layer list lies outside the game data");
        return false;
    }
    if (int32_t(count) < 1) return true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        in.r.U32(uint64_t(listOffset) + 4 + 4 * uint64_t(i), &at);
        if (!ReadLayer(in, room, at)) {
            room->FreeLayers();
            return false;
        }
    }
    return true;
}
