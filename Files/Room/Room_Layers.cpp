/*
 * Keeps free lists of layers, layer elements and tile-batch chunks, so that making and dropping
 * them mostly reuses records, and advances a room's layers by one step. An allocation takes a
 * record from its pool, which refills itself by growing batches when empty. A freed record first
 * gives up what it owns, is then reset to its defaults and goes back on the list. A layer that
 * holds script or effect objects also gets a collector proxy, a root that marks those values until
 * the layer is freed. The pools are file-wide state without locking; prebuilding them is optional,
 * and their free records are deleted at program exit.
 */
#include "Files/Room/Room_Layers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Files/Background/Background_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Platform/Timing.h"

namespace {

// A free list of records of one type, linked through their own next/prev fields.
template <class T> struct RecordPool {
    // Only records lying free are reachable from here; one that has been taken belongs to its
    // taker until it is given back.
    T* head = nullptr;
    int32_t freeCount = 0;
    // How many records the next Take on an empty pool allocates; doubled after each such refill.
    int32_t refill = 1;
    // Records ever built for this pool, in use or free, so allocated minus freeCount is the number
    // in use.
    int32_t allocated = 0;
};

// Declared ahead because the pool templates below call it, while its body needs the pools to
// exist.
void RegisterExitRelease();

// Layers share the pool code but are not elements, so the test is made at compile time and the
// assignment is not even compiled for them.
template <class T> void SetKind(T* record, int32_t kind) {
    if constexpr (std::is_base_of_v<CLayerElement, T>) record->m_type = kind;
}

// Links the record at the head without resetting it, so it must already hold its defaults;
// GiveBack sees to that for used records.
template <class T> void Push(RecordPool<T>& pool, T* record) {
    record->m_pPrev = nullptr;
    record->m_pNext = pool.head;
    if (pool.head != nullptr) pool.head->m_pPrev = record;
    pool.head = record;
    ++pool.freeCount;
}

// Unlinks the head record, so the one given back last is reused first. An empty pool is refilled
// first: with refill at 32 it builds 32 records, the next time 64, then 128. The kind is written
// only into new records, since pooled ones kept theirs through GiveBack.
template <class T> T* Take(RecordPool<T>& pool, int32_t kind) {
    if (pool.head == nullptr) {
        RegisterExitRelease();
        for (int32_t i = 0; i < pool.refill; ++i) {
            T* record = new T();
            SetKind(record, kind);
            Push(pool, record);
        }
        pool.allocated += pool.refill;
        pool.refill *= 2;
    }
    T* record = pool.head;
    // Element links are typed as the base element, hence the cast; it holds because a pool is only
    // ever given records of its own type.
    pool.head = static_cast<T*>(record->m_pNext);
    if (pool.head != nullptr) pool.head->m_pPrev = nullptr;
    record->m_pNext = nullptr;
    --pool.freeCount;
    return record;
}

// Allocates count records into the pool; the next refill allocates as many again.
template <class T> void Prebuild(RecordPool<T>& pool, int32_t count, int32_t kind) {
    RegisterExitRelease();
    for (int32_t i = 0; i < count; ++i) {
        T* record = new T();
        SetKind(record, kind);
        Push(pool, record);
    }
    pool.allocated += count;
    // Without this a prebuilt pool that runs dry would start again with batches of 1, 2, 4. It
    // only ever raises the batch size.
    if (pool.refill < count) pool.refill = count;
}

// Deletes the free records only. Resetting the pool also puts refill back to 1 and the counts to
// 0, so records still in use are no longer counted.
template <class T> void Drain(RecordPool<T>& pool) {
    for (T* record = pool.head; record != nullptr;) {
        T* next = static_cast<T*>(record->m_pNext);
        delete record;
        record = next;
    }
    pool = RecordPool<T>();
}

RecordPool<CLayer> s_layers;
RecordPool<CLayerBackgroundElement> s_backgrounds;
RecordPool<CLayerInstanceElement> s_instances;
RecordPool<CLayerTileBatchElement> s_tileBatches;
RecordPool<CLayerSpriteElement> s_sprites;
RecordPool<CLayerTilemapElement> s_tilemaps;
RecordPool<CLayerParticleElement> s_particles;
RecordPool<CLayerTileElement> s_tiles;
RecordPool<CLayerSequenceElement> s_sequences;
RecordPool<CLayerTextElement> s_texts;

// The tile-batch chunks: a free list through their next field, refilled by doubling.
struct ChunkPool {
    TileBatchChunk* head = nullptr;
    int32_t freeCount = 0;
    int32_t refill = 1;
};
ChunkPool s_chunks;

// Resets the whole chunk before linking it, so TakeChunk can hand chunks out with no entries used.
// Whatever the caller needs from the old next link must be read before this call.
void PushChunk(TileBatchChunk* chunk) {
    *chunk = TileBatchChunk();
    chunk->next = s_chunks.head;
    s_chunks.head = chunk;
    ++s_chunks.freeCount;
}

// Leaves refill alone; TakeChunk and Layer_InitPools adjust it themselves.
void FillChunks(int32_t count) {
    RegisterExitRelease();
    for (int32_t i = 0; i < count; ++i) PushChunk(new TileBatchChunk());
}

TileBatchChunk* TakeChunk() {
    if (s_chunks.head == nullptr) {
        FillChunks(s_chunks.refill);
        s_chunks.refill *= 2;
    }
    TileBatchChunk* chunk = s_chunks.head;
    s_chunks.head = chunk->next;
    chunk->next = nullptr;
    --s_chunks.freeCount;
    return chunk;
}

void DrainChunks() {
    for (TileBatchChunk* c = s_chunks.head; c != nullptr;) {
        TileBatchChunk* next = c->next;
        delete c;
        c = next;
    }
    s_chunks = ChunkPool();
}

bool s_poolsReady = false;

// Called on every path that allocates, so the release is registered even when Layer_InitPools
// never ran. The static initialiser runs once, which keeps it to a single registration.
void RegisterExitRelease() {
    // Registered after the memory manager has started, so it runs before the manager's own teardown.
    static const bool registered = [] { return std::atexit(Layer_FreePools) == 0; }();
    (void)registered;
}

template <class T> LayerPoolStats StatsOf(const RecordPool<T>& pool) {
    return LayerPoolStats{pool.freeCount, pool.refill, pool.allocated};
}

// Returns a record of kind T to its pool with the kind's defaults.
template <class T> void GiveBack(RecordPool<T>& pool, T* record, int32_t kind) {
    *record = T();
    // The reset above wiped every field, the kind and any owned pointers included. The kind is put
    // back because Layer_FreeElement switches on it, and callers must have freed what the record
    // owned beforehand.
    SetKind(record, kind);
    Push(pool, record);
}

void FreeTileChunks(CLayerTileBatchElement* e) {
    for (TileBatchChunk* c = e->m_pChunkFirst; c != nullptr;) {
        // Read before PushChunk, which resets the chunk and reuses its next field for the free
        // list.
        TileBatchChunk* next = c->next;
        PushChunk(c);
        c = next;
    }
    // A null first chunk is also what lets Layer_BuildTileChunks build the element again.
    e->m_pChunkFirst = e->m_pChunkLast = nullptr;
    e->m_chunkCount = 0;
}

// The value is a number, a method or a script reference.
bool IsScriptValue(const RValue* value) {
    // Numbers pass whatever their value, so -1, the value of an unset script slot, is accepted
    // too. Whether a number names an existing script is not checked here.
    switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    case VALUE_OBJECT:
        // Of the object values only methods count; structs, arrays held as objects and a null
        // object are refused.
        return value->pObj != nullptr && value->pObj->m_objectKind == OBJECT_KIND_METHOD;
    case VALUE_REF:
        return RValue_RefType(value) == REFTYPE_SCRIPT;
    default:
        return false;
    }
}

void SetScript(CLayer* layer, RValue* slot, const RValue* value, const char* builtin) {
    if (!IsScriptValue(value)) QxError("%s :: invalid script reference", builtin);
    // The proxy is made only when the first object arrives, since plain numbers need no marking;
    // it then stays until CLayer::Free. It has to exist before the write below, which names it as
    // the holder of the value.
    if (RValue_Kind(value) == VALUE_OBJECT && layer->m_pGCProxy == nullptr)
        layer->m_pGCProxy = new Layer_GCProxy(layer);
    GCWriteContextScope context(layer->m_pGCProxy);
    RValue_Assign(slot, value);
}

// NaN as reset stands for undefined; any other number is stored as a real. It is tested with isnan
// because NaN compares unequal even to itself.
void ReleaseValue(RValue* value, double reset) {
    RValue_Free(value);
    if (std::isnan(reset)) {
        RValue_SetUndefined(value);
    } else {
        RValue_SetReal(value, reset);
    }
}

// Type 4 values are an array of separately allocated strings, so each string goes before the
// array. The pointers are left as they were, so the parameter must be dropped right afterwards.
void FreeParamValues(LayerEffectParam* p) {
    if (p->type == 4 && p->values != nullptr) {
        char** texts = static_cast<char**>(p->values);
        for (int32_t i = 0; i < p->count; ++i) QxFree(texts[i]);
    }
    QxFree(p->values);
    QxFree(p->name);
}

// Bytes one value of a parameter type takes.
size_t ParamValueSize(int32_t type) {
    switch (type) {
    case 1:
    case 2:
        return 4;
    case 3:
        return 1;
    case 4:
        return sizeof(char*);
    default:
        // Size 0 marks a type that is not known; Layer_CopyEffectDescription then copies no values
        // for it.
        return 0;
    }
}

} // namespace

// ---- Effect descriptions ----

void Layer_FreeEffectDescription(LayerEffectInfo* info) {
    // Also deletes the description itself, so it must have come from new, with its parameters from
    // new[].
    if (info == nullptr) return;
    for (int32_t i = 0; i < info->paramCount && info->params != nullptr; ++i) FreeParamValues(&info->params[i]);
    delete[] info->params;
    QxFree(info->name);
    delete info;
}

// Makes a deep copy, so that either description can be freed without touching the other. The
// destination's old name and parameters are overwritten without being freed, so it should be a
// fresh one.
void Layer_CopyEffectDescription(LayerEffectInfo* destination, const LayerEffectInfo* source) {
    if (destination == nullptr || source == nullptr) return;
    destination->name = QxStrDup(source->name);
    destination->singleLayerOnly = source->singleLayerOnly;
    // A missing parameter array or a negative count becomes 0, so the copy never claims parameters
    // it does not have.
    const int32_t n = source->params != nullptr && source->paramCount > 0 ? source->paramCount : 0;
    destination->paramCount = n;
    destination->params = n > 0 ? new LayerEffectParam[size_t(n)] : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const LayerEffectParam& from = source->params[i];
        LayerEffectParam& to = destination->params[i];
        to.name = QxStrDup(from.name);
        to.type = from.type;
        to.count = from.count;
        const size_t each = ParamValueSize(from.type);
        if (from.values == nullptr || from.count <= 0 || each == 0) continue;
        // Three values of type 1 take 4 * 3 = 12 bytes, five of type 3 take 5.
        const size_t bytes = each * size_t(from.count);
        to.values = MemoryManager::Alloc(bytes, __FILE__, __LINE__, true);
        // Copying only the pointers would make both descriptions free the same strings in
        // FreeParamValues.
        if (from.type == 4) {
            const char* const* texts = static_cast<const char* const*>(from.values);
            char** copies = static_cast<char**>(to.values);
            for (int32_t k = 0; k < from.count; ++k) copies[k] = QxStrDup(texts[k]);
        } else {
            memcpy(to.values, from.values, bytes);
        }
    }
}

// ---- Collector proxy ----

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : QxObjectBase(0, VALUE_UNSET), m_pLayer(layer) {
    // The layer comes from a pool and is unknown to the collector, so this object enters the
    // object table in its place and is made a root, which gets the layer's values marked.
    m_objectKind = OBJECT_KIND_CONTAINER;
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    // With the collector active the new object joins the generation now being allocated, and that
    // generation's index range is widened to include its table slot.
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    GC_AddRoot(this);
}

// Passes marking on to the two scripts and the effect. When the base call returns false they are
// not visited, and after Detach there is no layer left to visit.
bool Layer_GCProxy::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pLayer != nullptr) {
        GC_MarkRValue(&m_pLayer->m_beginScript, this);
        GC_MarkRValue(&m_pLayer->m_endScript, this);
        GC_MarkRValue(&m_pLayer->m_effect, this);
    }
    return true;
}

// Destroys the proxy itself; nothing may touch it after this returns. Clear does the same but
// hands the release list on to FreeVariables.
void Layer_GCProxy::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void Layer_GCProxy::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// The proxy is not deleted here: once it is no longer a root, the collector can reclaim it. The
// layer pointer is cleared because the layer record returns to its pool and may soon serve as
// another layer.
void Layer_GCProxy::Detach() {
    m_pLayer = nullptr;
    GC_RemoveRoot(this);
}

// ---- Layers ----

void CLayer::SetBeginScript(const RValue* value) {
    SetScript(this, &m_beginScript, value, "layer_script_begin");
}

void CLayer::SetEndScript(const RValue* value) {
    SetScript(this, &m_endScript, value, "layer_script_end");
}

void CLayer::SetEffect(const RValue* value) {
    // Unlike the script setters this accepts any kind of value, with a proxy made only for
    // objects.
    if (RValue_Kind(value) == VALUE_OBJECT && m_pGCProxy == nullptr) m_pGCProxy = new Layer_GCProxy(this);
    GCWriteContextScope context(m_pGCProxy);
    RValue_Assign(&m_effect, value);
}

// Leaves the layer empty and without owned memory, but neither unlinks it from a room nor returns
// it to its pool; Layer_FreeLayer does the latter.
void CLayer::Free() {
    // A name read from the game data lies inside that block and must not be freed on its own.
    if (m_pName != nullptr && !GameData_Contains(m_pName)) QxFree(const_cast<char*>(m_pName));
    m_pName = nullptr;
    Layer_FreeEffectDescription(m_pEffectInfo);
    m_pEffectInfo = nullptr;
    if (m_pGCProxy != nullptr) {
        m_pGCProxy->Detach();
        m_pGCProxy = nullptr;
    }
    // The script slots go back to -1 and the effect to undefined.
    ReleaseValue(&m_beginScript, -1.0);
    ReleaseValue(&m_endScript, -1.0);
    ReleaseValue(&m_effect, NAN);
    // The head moves on before the element is freed, because freeing resets its links. With
    // m_elementDeleteMode at 0 the elements are only dropped from this list and do not go back to
    // their pools.
    while (m_pElementFirst != nullptr) {
        CLayerElement* e = m_pElementFirst;
        m_pElementFirst = e->m_pNext;
        if (m_elementDeleteMode != 0) Layer_FreeElement(e);
    }
    m_pElementLast = nullptr;
    m_elementCount = 0;
}

// ---- Pools ----

uint32_t g_TilemapGlobalMask = 0x7FFFFFFF;

bool Layer_PoolsReady() {
    return s_poolsReady;
}

// A second call does nothing until Layer_FreePools clears the flag. The allocators work without
// this call too, starting from batches of one.
void Layer_InitPools() {
    if (s_poolsReady) return;
    s_poolsReady = true;
    g_TilemapGlobalMask = 0x7FFFFFFF;
    Prebuild(s_layers, 32, 0);
    Prebuild(s_backgrounds, 32, LayerElementKind_Background);
    Prebuild(s_instances, 256, LayerElementKind_Instance);
    Prebuild(s_tileBatches, 32, LayerElementKind_TileBatch);
    Prebuild(s_sprites, 64, LayerElementKind_Sprite);
    Prebuild(s_tilemaps, 32, LayerElementKind_Tilemap);
    Prebuild(s_particles, 32, LayerElementKind_ParticleSystem);
    Prebuild(s_tiles, 1024, LayerElementKind_Tile);
    Prebuild(s_sequences, 32, LayerElementKind_Sequence);
    Prebuild(s_texts, 32, LayerElementKind_Text);
    FillChunks(32);
    // FillChunks does not touch the batch size as Prebuild does, so it is raised here: the first
    // refill then builds 32 chunks, the next 64.
    if (s_chunks.refill < 32) s_chunks.refill = 32;
}

TileBatchChunk* Layer_AllocTileChunk() {
    return TakeChunk();
}

int32_t Layer_GetFreeChunkCount() {
    return s_chunks.freeCount;
}

// Turns the element's source tile list into chunks once; an element that already has chunks is
// left alone. The source list is kept, so the chunks can be released and built again.
void Layer_BuildTileChunks(CLayerTileBatchElement* element) {
    if (element == nullptr || element->m_pSourceTiles == nullptr || element->m_pChunkFirst != nullptr) return;
    const int32_t n = element->m_pSourceTiles[0];
    if (n <= 0) return;
    // The list starts with the tile count; the pointers to the tile records, one for each tile,
    // begin at byte 8.
    const auto* records = reinterpret_cast<const int32_t* const*>(reinterpret_cast<const char*>(element->m_pSourceTiles) + 8);
    TileBatchChunk* chunk = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        // A chunk holds 32 tiles: 70 tiles give three chunks with 32, 32 and 6 entries, linked in
        // source order.
        if (chunk == nullptr || chunk->used == 32) {
            TileBatchChunk* next = TakeChunk();
            next->prev = chunk;
            if (chunk != nullptr) {
                chunk->next = next;
            } else {
                element->m_pChunkFirst = next;
            }
            element->m_pChunkLast = chunk = next;
            ++element->m_chunkCount;
        }
        const int32_t* r = records[i];
        TileBatchChunk::Entry& entry = chunk->entries[chunk->used++];
        const uint32_t argb = uint32_t(r[11]);
        float xscale = 0.0f, yscale = 0.0f;
        // The record's fields are integers, but these two hold the bits of a float; a plain
        // conversion would turn the bit pattern into a huge number.
        memcpy(&xscale, &r[9], 4);
        memcpy(&yscale, &r[10], 4);
        // The last packed value is split into colour and opacity: 0x80FF0000 gives colour 0xFF0000
        // and alpha 128 / 255, about 0.5.
        entry = TileBatchChunk::Entry{float(r[0]), float(r[1]), r[2],      r[3],   r[4],
                                      r[5],        r[6],        float(r[7]), r[8], xscale,
                                      yscale,      argb & 0xFFFFFF, float(argb >> 24) / 255.0f, true};
    }
    element->m_tileCount = n;
}

void Layer_ReleaseTileChunks(CLayerTileBatchElement* element) {
    if (element != nullptr) FreeTileChunks(element);
}

// Like the element allocators below, returns a record with default fields and no links, in no room
// yet. Layer_FreeLayer takes a layer back, Layer_FreeElement an element.
CLayer* Layer_AllocLayer() {
    return Take(s_layers, 0);
}
CLayerBackgroundElement* Layer_AllocBackgroundElement() {
    return Take(s_backgrounds, LayerElementKind_Background);
}
CLayerInstanceElement* Layer_AllocInstanceElement() {
    return Take(s_instances, LayerElementKind_Instance);
}
CLayerTileBatchElement* Layer_AllocTileBatchElement() {
    return Take(s_tileBatches, LayerElementKind_TileBatch);
}
CLayerSpriteElement* Layer_AllocSpriteElement() {
    return Take(s_sprites, LayerElementKind_Sprite);
}
CLayerTilemapElement* Layer_AllocTilemapElement() {
    return Take(s_tilemaps, LayerElementKind_Tilemap);
}
CLayerParticleElement* Layer_AllocParticleElement() {
    return Take(s_particles, LayerElementKind_ParticleSystem);
}
CLayerTileElement* Layer_AllocTileElement() {
    return Take(s_tiles, LayerElementKind_Tile);
}
CLayerSequenceElement* Layer_AllocSequenceElement() {
    return Take(s_sequences, LayerElementKind_Sequence);
}
CLayerTextElement* Layer_AllocTextElement() {
    return Take(s_texts, LayerElementKind_Text);
}

// Null for a kind that has no pool, so a caller with a kind from outside must test the result.
CLayerElement* Layer_AllocElement(int32_t kind) {
    switch (kind) {
    case LayerElementKind_Background: return Layer_AllocBackgroundElement();
    case LayerElementKind_Instance: return Layer_AllocInstanceElement();
    case LayerElementKind_TileBatch: return Layer_AllocTileBatchElement();
    case LayerElementKind_Sprite: return Layer_AllocSpriteElement();
    case LayerElementKind_Tilemap: return Layer_AllocTilemapElement();
    case LayerElementKind_ParticleSystem: return Layer_AllocParticleElement();
    case LayerElementKind_Tile: return Layer_AllocTileElement();
    case LayerElementKind_Sequence: return Layer_AllocSequenceElement();
    case LayerElementKind_Text: return Layer_AllocTextElement();
    default: return nullptr;
    }
}

// What the element owns is freed before GiveBack, which wipes the pointers to it.
void Layer_FreeTileListElement(CLayerTileBatchElement* element) {
    if (element == nullptr) return;
    FreeTileChunks(element);
    QxFree(element->m_pSourceTiles);
    QxFree(element->m_pClipRect);
    GiveBack(s_tileBatches, element, LayerElementKind_TileBatch);
}

// Frees what the element owns and returns it to the pool of its kind. It does not unlink the
// element, so its layer and the room's maps must have let go of it already. Each case casts to the
// exact type, because the reset in GiveBack must cover the whole record and the pool takes no
// other type. An element of an unknown kind is left untouched.
void Layer_FreeElement(CLayerElement* element) {
    if (element == nullptr) return;
    switch (element->m_type) {
    case LayerElementKind_Background: {
        auto* e = static_cast<CLayerBackgroundElement*>(element);
        delete e->m_pBackground;
        QxFree(e->m_pClipRect);
        GiveBack(s_backgrounds, e, LayerElementKind_Background);
        break;
    }
    case LayerElementKind_Instance:
        QxFree(element->m_pClipRect);
        GiveBack(s_instances, static_cast<CLayerInstanceElement*>(element), LayerElementKind_Instance);
        break;
    case LayerElementKind_TileBatch:
        Layer_FreeTileListElement(static_cast<CLayerTileBatchElement*>(element));
        break;
    case LayerElementKind_Sprite:
        QxFree(element->m_pClipRect);
        GiveBack(s_sprites, static_cast<CLayerSpriteElement*>(element), LayerElementKind_Sprite);
        break;
    case LayerElementKind_Tilemap: {
        auto* e = static_cast<CLayerTilemapElement*>(element);
        // The cells may still lie in the loaded game data, which is not freed piecemeal; only
        // cells allocated separately are.
        if (!GameData_Contains(e->m_pCells)) QxFree(e->m_pCells);
        QxFree(e->m_pClipRect);
        GiveBack(s_tilemaps, e, LayerElementKind_Tilemap);
        break;
    }
    case LayerElementKind_ParticleSystem:
        QxFree(element->m_pClipRect);
        GiveBack(s_particles, static_cast<CLayerParticleElement*>(element), LayerElementKind_ParticleSystem);
        break;
    case LayerElementKind_Tile:
        QxFree(element->m_pClipRect);
        GiveBack(s_tiles, static_cast<CLayerTileElement*>(element), LayerElementKind_Tile);
        break;
    case LayerElementKind_Sequence:
        QxFree(element->m_pClipRect);
        GiveBack(s_sequences, static_cast<CLayerSequenceElement*>(element), LayerElementKind_Sequence);
        break;
    case LayerElementKind_Text: {
        auto* e = static_cast<CLayerTextElement*>(element);
        if (!GameData_Contains(e->m_pText)) QxFree(e->m_pText);
        QxFree(e->m_pClipRect);
        GiveBack(s_texts, e, LayerElementKind_Text);
        break;
    }
    default:
        break;
    }
}

// Gives back the elements too, as far as the layer's delete mode says so. The layer must already
// be out of its room's list, since its links are reset.
void Layer_FreeLayer(CLayer* layer) {
    if (layer == nullptr) return;
    layer->Free();
    GiveBack(s_layers, layer, 0);
}

// Pool 0 is the layers and the other numbers are element kinds; an unknown number gives zeros.
// Chunks are counted by Layer_GetFreeChunkCount instead.
LayerPoolStats Layer_GetPoolStats(int32_t pool) {
    switch (pool) {
    case 0: return StatsOf(s_layers);
    case LayerElementKind_Background: return StatsOf(s_backgrounds);
    case LayerElementKind_Instance: return StatsOf(s_instances);
    case LayerElementKind_TileBatch: return StatsOf(s_tileBatches);
    case LayerElementKind_Sprite: return StatsOf(s_sprites);
    case LayerElementKind_Tilemap: return StatsOf(s_tilemaps);
    case LayerElementKind_ParticleSystem: return StatsOf(s_particles);
    case LayerElementKind_Tile: return StatsOf(s_tiles);
    case LayerElementKind_Sequence: return StatsOf(s_sequences);
    case LayerElementKind_Text: return StatsOf(s_texts);
    default: return LayerPoolStats{0, 0, 0};
    }
}

// Runs at exit, or earlier when called. Clearing the flag lets Layer_InitPools fill the pools
// anew. Layers and elements still in use are not reached.
void Layer_FreePools() {
    s_poolsReady = false;
    DrainChunks();
    Drain(s_layers);
    Drain(s_backgrounds);
    Drain(s_instances);
    Drain(s_tileBatches);
    Drain(s_sprites);
    Drain(s_tilemaps);
    Drain(s_particles);
    Drain(s_tiles);
    Drain(s_sequences);
    Drain(s_texts);
}

// ---- The per-step advance ----

int32_t Sprite_GetFrameCount(int32_t spriteIndex) {
    const CSprite* sprite = Sprite_Get(spriteIndex);
    // A missing sprite counts as 0 frames, which makes WrapOnce return the index unchanged.
    return sprite != nullptr ? sprite->m_frameCount : 0;
}

namespace {

// One wrap by the frame count, either way.
float WrapOnce(float index, int32_t frames) {
    // With 8 frames, 9.5 becomes 1.5 and -0.5 becomes 7.5. Only one length is added or taken off,
    // so 20 becomes 12 and needs a further call to come into range.
    const float n = float(frames);
    if (index >= n) return index - n;
    if (index < 0.0f) return index + n;
    return index;
}

void AdvanceBackground(CLayerBackgroundElement* e, double fps) {
    BackgroundLayerData* b = e->m_pBackground;
    if (b == nullptr) return;
    // Type 1 counts the speed in images per step; otherwise it is images per second, so 15 at 60
    // fps adds 0.25 a step. A frame rate of 0 would divide by zero, so the image then stands
    // still.
    if (b->speedType == 1) {
        b->imageIndex += b->imageSpeed;
    } else if (fps != 0.0) {
        b->imageIndex = float(b->imageIndex + b->imageSpeed / fps);
    }
    b->imageIndex = WrapOnce(b->imageIndex, Sprite_GetFrameCount(b->spriteIndex));
}

void AdvanceSprite(CLayerSpriteElement* e, double fps) {
    const CSprite* sprite = Sprite_Get(e->m_spriteIndex);
    if (sprite == nullptr) return;
    // Frames that come from a sequence are advanced by the service above; without one the element
    // keeps its image.
    if (sprite->m_pSequence != nullptr) {
        if (g_LayerElementCalls.advanceSequenceSprite != nullptr)
            g_LayerElementCalls.advanceSequenceSprite(e, sprite, fps);
        return;
    }
    // A speed per game frame is used as it is, any other is divided by the frame rate: 30 a second
    // at 60 fps with an image speed of 2 gives 30 / 60 * 2 = 1 image a step.
    const double rate = sprite->m_playbackSpeedType == PLAYBACK_SPEED_PER_GAME_FRAME ? 1.0 : fps;
    if (fps == 0.0) return;
    e->m_imageIndex = float(e->m_imageIndex + sprite->m_playbackSpeed / rate * e->m_imageSpeed);
    e->m_imageIndex = WrapOnce(e->m_imageIndex, Sprite_GetFrameCount(e->m_spriteIndex));
}

void AdvanceTilemap(CLayerTilemapElement* e, double frameTimeMicros, int32_t length, double fps) {
    // A tile set without frames or frame time leaves the frame as it is (never NaN).
    if (frameTimeMicros <= 0.0 || length <= 0 || fps <= 0.0) return;
    // Frames a second divided by steps a second: a frame time of 100000 microseconds is 10 frames
    // a second, so at 60 fps about 0.167 of a frame is added.
    const double step = 1000000.0 / frameTimeMicros / fps;
    // The remainder wraps however many lengths the step spans, where WrapOnce takes off just one.
    const double frame = std::fmod(double(e->m_animationFrame) + step, double(length));
    // An extremely small frame time or rate can overflow the step to infinity, and fmod then gives
    // NaN; the old frame is kept in that case.
    if (std::isfinite(frame)) e->m_animationFrame = float(frame);
}

} // namespace

// Moves each layer by its speed, then advances the backgrounds, sprites and tilemaps on it; the
// other element kinds are passed over. The layer's offset moves once a step whatever the frame
// rate.
void CRoom::UpdateLayers() {
    const double fps = GameSpeed_GetFPS();
    for (CLayer* layer = m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        layer->m_xoffset += layer->m_hspeed;
        layer->m_yoffset += layer->m_vspeed;
        for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) {
            if (e->m_type == LayerElementKind_Instance) {
                const CInstance* instance = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
                // Room-kind layers keep deactivated instances at the tail, behind the active
                // instances and the other elements, so nothing after the first one needs
                // advancing.
                if (instance != nullptr && (instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) break;
            } else if (e->m_type == LayerElementKind_Background) {
                AdvanceBackground(static_cast<CLayerBackgroundElement*>(e), fps);
            } else if (e->m_type == LayerElementKind_Sprite) {
                AdvanceSprite(static_cast<CLayerSpriteElement*>(e), fps);
            } else if (e->m_type == LayerElementKind_Tilemap) {
                auto* map = static_cast<CLayerTilemapElement*>(e);
                // A tilemap whose tile set does not exist keeps its frame.
                if (const CBackground* tiles = Background_Get(map->m_tilesetIndex))
                    AdvanceTilemap(map, double(tiles->m_tileAnimationFrameTime), tiles->m_tileAnimationLength, fps);
            }
        }
    }
}
