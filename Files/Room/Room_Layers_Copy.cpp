// A room's layers copied from another room: the live room made from a room asset at room start, and
// the rooms scripts duplicate or assign. The copies keep the source's layer and element ids and its
// list order (elements in their groups); tile cells still encoded in the image are decoded into
// arrays of the copy's own.
#include <cstring>

#include "Files/Code/GameImage.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

// A name or text: shared when it lies in the image (never freed), else an owned copy.
char* ShareOrCopy(const char* text) {
    if (text == nullptr || GameData_Contains(text)) return const_cast<char*>(text);
    return QxStrDup(text);
}

// A script value that needs the layer scripts' instance: a method, a script reference or a script
// index of 0 or more.
bool NeedsScriptInstance(const RValue* value) {
    switch (RValue_Kind(value)) {
    case VALUE_OBJECT:
    case VALUE_REF:
        return true;
    case VALUE_REAL:
    case VALUE_BOOL:
        return value->val >= 0.0;
    case VALUE_INT32:
        return value->v32 >= 0;
    case VALUE_INT64:
        return value->v64 >= 0;
    default:
        return false;
    }
}

// The header of a copy: the source's kind fields as they are, then the links, layer and run-time state
// of a fresh element (id and name kept, clip rectangle its own).
template <class T> T* CopyOf(const T* source, T* copy) {
    *copy = *source;
    copy->m_pNext = copy->m_pPrev = nullptr;
    copy->m_pLayer = nullptr;
    copy->m_initialised = false;
    copy->m_pClipRect = nullptr;
    if (source->m_pClipRect != nullptr) {
        copy->m_pClipRect = static_cast<float*>(MemoryManager::Alloc(4 * sizeof(float), __FILE__, __LINE__, false));
        memcpy(copy->m_pClipRect, source->m_pClipRect, 4 * sizeof(float));
    }
    return copy;
}

// The record block of a tile batch: the count, the pointers re-aimed at the copied 12-word records.
int32_t* CopyTileRecords(const int32_t* source) {
    const int32_t n = source[0] > 0 ? source[0] : 0;
    const size_t pointers = 8, records = pointers + size_t(n) * sizeof(int32_t*);
    auto* block = static_cast<uint8_t*>(
        MemoryManager::Alloc(records + size_t(n) * 12 * sizeof(int32_t), __FILE__, __LINE__, true));
    memcpy(block, source, sizeof(int32_t));
    const auto* from = reinterpret_cast<const int32_t* const*>(reinterpret_cast<const uint8_t*>(source) + pointers);
    auto** to = reinterpret_cast<int32_t**>(block + pointers);
    for (int32_t i = 0; i < n; ++i) {
        to[i] = reinterpret_cast<int32_t*>(block + records) + 12 * size_t(i);
        memcpy(to[i], from[i], 12 * sizeof(int32_t));
    }
    return reinterpret_cast<int32_t*>(block);
}

CLayerElement* CopyTileBatch(const CLayerTileBatchElement* source) {
    if (source->m_pSourceTiles == nullptr && source->m_pChunkFirst == nullptr) return nullptr;
    CLayerTileBatchElement* copy = CopyOf(source, Layer_AllocTileBatchElement());
    copy->m_pSourceTiles = source->m_pSourceTiles != nullptr ? CopyTileRecords(source->m_pSourceTiles) : nullptr;
    copy->m_pChunkFirst = copy->m_pChunkLast = nullptr;
    copy->m_chunkCount = 0;
    for (const TileBatchChunk* c = source->m_pChunkFirst; c != nullptr; c = c->next) {
        TileBatchChunk* chunk = Layer_AllocTileChunk();
        memcpy(chunk->entries, c->entries, sizeof chunk->entries);
        chunk->used = c->used;
        chunk->prev = copy->m_pChunkLast;
        if (copy->m_pChunkLast != nullptr) {
            copy->m_pChunkLast->next = chunk;
        } else {
            copy->m_pChunkFirst = chunk;
        }
        copy->m_pChunkLast = chunk;
        ++copy->m_chunkCount;
    }
    copy->m_initialised = copy->m_pChunkFirst != nullptr;
    return copy;
}

CLayerElement* CopyTilemap(const CLayerTilemapElement* source) {
    CLayerTilemapElement* copy = CopyOf(source, Layer_AllocTilemapElement());
    copy->m_tileMask = 0x7FFFFFFF; // the copy's own mask starts at the default
    copy->m_pCells = nullptr;
    const int64_t n = source->m_width > 0 && source->m_height > 0 ? int64_t(source->m_width) * source->m_height : 0;
    if (source->m_pCells == nullptr || n == 0) return copy;
    if (GameData_Contains(source->m_pCells)) {
        copy->m_pCells = Layer_DecodeRunLength(reinterpret_cast<const uint8_t*>(source->m_pCells),
                                               Layer_ImageBytesFrom(source->m_pCells), n);
    } else {
        copy->m_pCells = static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(n) * 4, __FILE__, __LINE__, false));
        memcpy(copy->m_pCells, source->m_pCells, size_t(n) * 4);
    }
    return copy;
}

// A new element like the source (null when there is nothing to copy), not linked, not initialised
// unless its run-time part comes with it.
CLayerElement* CopyElement(const CLayerElement* e) {
    switch (e->m_type) {
    case LayerElementKind_Background: {
        const auto* source = static_cast<const CLayerBackgroundElement*>(e);
        if (source->m_pBackground == nullptr) return nullptr;
        CLayerBackgroundElement* copy = CopyOf(source, Layer_AllocBackgroundElement());
        copy->m_pBackground = new BackgroundLayerData(*source->m_pBackground);
        return copy;
    }
    case LayerElementKind_Instance: {
        CLayerInstanceElement* copy = Layer_AllocInstanceElement();
        copy->m_id = e->m_id;
        copy->m_order = e->m_order;
        copy->m_pName = e->m_pName;
        copy->m_instanceId = static_cast<const CLayerInstanceElement*>(e)->m_instanceId;
        return copy;
    }
    case LayerElementKind_TileBatch:
        return CopyTileBatch(static_cast<const CLayerTileBatchElement*>(e));
    case LayerElementKind_Sprite:
        return CopyOf(static_cast<const CLayerSpriteElement*>(e), Layer_AllocSpriteElement());
    case LayerElementKind_Tilemap:
        return CopyTilemap(static_cast<const CLayerTilemapElement*>(e));
    case LayerElementKind_ParticleSystem:
        return CopyOf(static_cast<const CLayerParticleElement*>(e), Layer_AllocParticleElement());
    case LayerElementKind_Tile:
        return CopyOf(static_cast<const CLayerTileElement*>(e), Layer_AllocTileElement());
    case LayerElementKind_Sequence:
        return CopyOf(static_cast<const CLayerSequenceElement*>(e), Layer_AllocSequenceElement());
    case LayerElementKind_Text: {
        const auto* source = static_cast<const CLayerTextElement*>(e);
        CLayerTextElement* copy = CopyOf(source, Layer_AllocTextElement());
        copy->m_pText = ShareOrCopy(source->m_pText);
        return copy;
    }
    default:
        return nullptr;
    }
}

void AppendLayer(CRoom* room, CLayer* layer) {
    layer->m_pNext = nullptr;
    layer->m_pPrev = room->m_pLayerLast;
    if (room->m_pLayerLast != nullptr) {
        room->m_pLayerLast->m_pNext = layer;
    } else {
        room->m_pLayerFirst = layer;
    }
    room->m_pLayerLast = layer;
    ++room->m_layerCount;
    room->m_pLayerMap->Insert(layer->m_id, layer);
}

CLayer* CopyLayer(CRoom* room, const CLayer* source) {
    CLayer* layer = Layer_AllocLayer();
    layer->m_id = source->m_id;
    layer->m_depth = source->m_depth;
    layer->m_kind = source->m_kind;
    layer->m_xoffset = source->m_xoffset;
    layer->m_yoffset = source->m_yoffset;
    layer->m_hspeed = source->m_hspeed;
    layer->m_vspeed = source->m_vspeed;
    layer->m_visible = source->m_visible;
    layer->m_effectEnabled = source->m_effectEnabled;
    layer->m_effectToBeEnabled = source->m_effectToBeEnabled;
    layer->m_shaderID = source->m_shaderID;
    layer->m_dynamic = false; // a copy is an ordinary layer
    layer->m_pName = ShareOrCopy(source->m_pName);
    // Linked before its values are stored, so that a store that raises leaves it where the room
    // releases it.
    AppendLayer(room, layer);
    layer->SetBeginScript(&source->m_beginScript);
    layer->SetEndScript(&source->m_endScript);
    layer->SetEffect(&source->m_effect);
    if (source->m_pEffectInfo != nullptr) {
        layer->m_pEffectInfo = new LayerEffectInfo();
        Layer_CopyEffectDescription(layer->m_pEffectInfo, source->m_pEffectInfo);
    }
    if (RValue_Kind(&layer->m_effect) == VALUE_OBJECT) room->AddEffectLayer(layer->m_id);
    if (NeedsScriptInstance(&layer->m_beginScript) || NeedsScriptInstance(&layer->m_endScript))
        Layer_GetScriptInstance();
    // The groups are rebuilt, each in the source's order, so that copies of copies (every room start,
    // room_duplicate) draw as the source does: on a room-kind layer the instance elements are appended
    // first, then the others (the copies are unbound, so none is a deactivated instance yet); a UI-kind
    // layer places by order key, which keeps equal keys in the order they come.
    const bool byKey = Layer_IsUIKind(layer);
    for (int32_t pass = 0; pass < (byKey ? 1 : 2); ++pass) {
        for (const CLayerElement* e = source->m_pElementFirst; e != nullptr; e = e->m_pNext) {
            if (!byKey && (e->m_type == LayerElementKind_Instance) != (pass == 0)) continue;
            CLayerElement* copy = CopyElement(e);
            if (copy == nullptr) continue;
            copy->m_id = e->m_id;
            Layer_LinkElement(room, layer, copy, !byKey);
        }
    }
    return layer;
}

} // namespace

void CRoom::CopyLayers(CRoom* source) {
    if (source == nullptr || source == this) return;
    ClearLayers();
    ClearEffectLayers();
    for (const CLayer* layer = source->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) CopyLayer(this, layer);
}
