// Layers and layer elements: a room's drawable content is a depth-ordered list of layers, each with a
// list of elements (backgrounds, instances, tile batches, sprites, tile maps, particle systems, tiles,
// sequences, texts). This file holds the records, the pools they come from, the collector proxy that
// keeps a layer's script values alive, the begin/end script setters, the release of a layer's
// resources and the per-step advance of layers and their animated elements.
//
// Pools: one for layers and one per element kind. A pool is a free list used as a stack; an empty pool
// allocates its refill count of records one by one (each cleared and set to its kind's defaults), then
// doubles the refill count (1, 2, 4, 8, ...). Records are never handed back to the memory manager
// while the game runs; every pooled record is freed at process exit (and by Layer_FreePools).
//
// Ownership: a layer owns its name (unless the name lies inside the loaded game data), its effect
// description and its elements; an element owns its clip rectangle and its kind's owned data
// (background data, tile map cells, text, tile-batch records). Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

class CInstance;
class CLayer;
class CRoom;
class IBuffer;

enum LayerKind : int32_t {
    LayerKind_Room = 1,   // an ordinary room layer
    LayerKind_UIView = 2, // a UI layer laid out at the size of the first view
    LayerKind_UIGui = 4,  // a UI layer laid out in GUI space
};

enum LayerElementKind : int32_t {
    LayerElementKind_Background = 1,
    LayerElementKind_Instance = 2,
    LayerElementKind_TileBatch = 3,
    LayerElementKind_Sprite = 4,
    LayerElementKind_Tilemap = 5,
    LayerElementKind_ParticleSystem = 6,
    LayerElementKind_Tile = 7,
    LayerElementKind_Sequence = 8,
    LayerElementKind_Text = 9,
};
constexpr int32_t LAYER_ELEMENT_KIND_COUNT = 9;

// One parameter of an effect description. Values by type: 1 (float) and 2 (int) count 4-byte values,
// 3 (bool) count bytes, 4 (string) count owned texts.
struct LayerEffectParam {
    char* name = nullptr; // owned
    int32_t type = 0;
    int32_t count = 0;
    void* values = nullptr; // owned
};

// An effect description read from the game data: the effect type's name and its parameters.
struct LayerEffectInfo {
    char* name = nullptr; // owned
    int32_t paramCount = 0;
    LayerEffectParam* params = nullptr; // owned, paramCount entries
    bool singleLayerOnly = false;
};

// Frees the description and everything it owns; null is ignored.
void Layer_FreeEffectDescription(LayerEffectInfo* info);
// A deep copy of source into destination (whose earlier contents are not freed): name, flag, and a new
// parameter array whose names, values and string values are copies.
void Layer_CopyEffectDescription(LayerEffectInfo* destination, const LayerEffectInfo* source);

// The header every element starts with.
struct CLayerElement {
    int32_t m_type = 0;
    int32_t m_id = -1;            // -1 until added to a layer
    bool m_initialised = false;   // the kind's run-time part is set up
    int32_t m_order = 0;          // sort key on UI-kind layers
    const char* m_pName = nullptr; // not owned: loaded elements point into the game data
    CLayer* m_pLayer = nullptr;    // the layer holding it, null while pooled
    float* m_pClipRect = nullptr;  // owned: left, top, right, bottom; null for none
    CLayerElement* m_pNext = nullptr;
    CLayerElement* m_pPrev = nullptr;
};

// Background data: visible, a kept-but-not-drawn flag, sprite, tiling, scale, stretch, colour, alpha
// and animation.
struct BackgroundLayerData {
    bool visible = true;
    bool foreground = false;
    int32_t spriteIndex = -1;
    bool htiled = false;
    bool vtiled = false;
    float xscale = 1.0f;
    float yscale = 1.0f;
    bool stretch = false;
    int32_t blend = 0xFFFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 1.0f;
    int32_t speedType = 1; // 1 frames per game frame, else frames per second
};

struct CLayerBackgroundElement : CLayerElement {
    BackgroundLayerData* m_pBackground = nullptr; // owned
};

struct CLayerInstanceElement : CLayerElement {
    int32_t m_instanceId = -1;
    CInstance* m_pInstance = nullptr;
};

// A block of 32 run-time tiles of a tile-batch element.
struct TileBatchChunk {
    struct Entry {
        float x, y;
        int32_t spriteIndex, sourceX, sourceY, width, height;
        float depth;
        int32_t id;
        float xscale, yscale;
        uint32_t colour;
        float alpha;
        bool visible;
    };
    Entry entries[32];
    int32_t used = 0;
    TileBatchChunk* next = nullptr;
    TileBatchChunk* prev = nullptr;
};

// The record block of a tile batch: an int32 count n at the start, n pointers from byte 8, each to a
// tile record of 12 words (x, y, sprite, source x, source y, width, height, depth, id, xscale and
// yscale as floats, ARGB colour).
struct CLayerTileBatchElement : CLayerElement {
    int32_t* m_pSourceTiles = nullptr; // owned record block
    int32_t m_tileCount = 0;           // run-time entries built by the first use
    TileBatchChunk* m_pChunkFirst = nullptr; // blocks of 32 run-time tiles (owned)
    TileBatchChunk* m_pChunkLast = nullptr;
    int32_t m_chunkCount = 0;
};

struct CLayerSpriteElement : CLayerElement {
    int32_t m_spriteIndex = -1;
    float m_sequencePosition = 0.0f;
    float m_sequenceDirection = 1.0f;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
    bool m_htiled = false;
    bool m_vtiled = false;
    float m_tiledArea[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct CLayerTilemapElement : CLayerElement {
    int32_t m_tilesetIndex = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_width = 0; // in cells
    int32_t m_height = 0;
    float m_animationFrame = 0.0f;
    uint32_t* m_pCells = nullptr; // owned, width x height
    uint32_t m_tileMask = 0x7FFFFFFF;
};

struct CLayerParticleElement : CLayerElement {
    int32_t m_systemId = -1;
    int32_t m_assetIndex = -1;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
};

struct CLayerTileElement : CLayerElement {
    bool m_visible = false;
    int32_t m_spriteIndex = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_spare = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    int32_t m_left = 0;
    int32_t m_top = 0;
};

struct CLayerSequenceElement : CLayerElement {
    int32_t m_sequenceIndex = -1;
    int32_t m_instanceIndex = -1;
    float m_speedScale = 1.0f;
    float m_spare0 = 0.0f;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1.0f;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_headPosition = 0.0f;
    float m_spare1 = 0.0f;
    int32_t m_spare2 = 0;
    // What scripts changed since the sequence last evaluated the element (the update clears it): the
    // bits below. A paused or finished element is evaluated again while any is set.
    uint64_t m_changed = 0;
};
constexpr uint64_t SEQUENCE_ELEMENT_CHANGED_ANGLE = 0x100;
constexpr uint64_t SEQUENCE_ELEMENT_CHANGED_POSITION = 0x4000;
constexpr uint64_t SEQUENCE_ELEMENT_CHANGED_SCALE = 0x8000;
constexpr uint64_t SEQUENCE_ELEMENT_CHANGED_HEAD = uint64_t(1) << 48;

struct CLayerTextElement : CLayerElement {
    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_font = -1;
    float m_xscale = 1.0f;
    float m_yscale = 1.0f;
    float m_angle = 0.0f;
    uint32_t m_blend = 0xFFFFFF;
    float m_alpha = 1.0f;
    float m_xorigin = 0.0f;
    float m_yorigin = 0.0f;
    char* m_pText = nullptr; // owned unless it lies inside the loaded game data
    int32_t m_alignment = 0;
    float m_charSpacing = 0.0f;
    float m_lineSpacing = 0.0f;
    float m_frameWidth = -1.0f; // -1: unbounded
    float m_frameHeight = -1.0f;
    bool m_wrap = false;
};

// The collector's view of a layer: an object (kind 7) that is a collector root while it is attached,
// and that marks the layer's begin script, end script and effect whenever it is traversed. Made the
// first time a layer stores an object value; detached (and left to the collector) when the layer is
// released.
class Layer_GCProxy : public QxObjectBase {
public:
    // Registered in the object table (with the allocation generation while the collector is on) and as
    // a collector root.
    explicit Layer_GCProxy(CLayer* layer);
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Proxies are never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;
    // Forgets the layer and stops being a root.
    void Detach();

    CLayer* m_pLayer;
};

class CLayer {
public:
    // Stores a number, method or script reference as the begin (end) script. Any other value raises
    // "layer_script_begin :: invalid script reference" ("layer_script_end :: ..."); when the error is
    // ignored the value is stored anyway. An object value gives the layer its collector proxy.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    // Stores a copy of the value as the layer's effect, releasing the old one; an object value gives
    // the layer its collector proxy, which is the write context of the store.
    void SetEffect(const RValue* value);
    // Writes the layer in the save layout, every value through the buffer's typed writes: s32 id,
    // string name, s32 depth, f32 x and y offsets and speeds, s32 visible and dynamic, s32 begin and
    // end scripts (-1 for a method), s32 effect (-1 for undefined or an object), s32 shader; then four
    // groups, each an s32 count and its elements in list order: backgrounds (visible, foreground,
    // sprite, htiled, vtiled as s32; f32 xscale, yscale; s32 stretch, blend; f32 alpha, image index,
    // image speed; s32 speed type), tile maps (s32 tile set, string name, f32 x, y, s32 width, height,
    // f32 frame, width x height u32 cells, u32 mask), sprites (s32 sprite, f32 image speed, s32 speed
    // type, f32 xscale, yscale, angle, u32 blend, f32 alpha, x, y) and legacy tiles (s32 visible,
    // sprite, f32 x, y, s32 width, height, f32 xscale, yscale, angle, u32 blend, f32 alpha, s32 left,
    // top). Other elements, the effect description and sprite frames are not saved. CRoom's
    // LoadLayerFromBuffer reads it back.
    void SaveToBuffer(IBuffer* buffer) const;
    // Releases the layer's resources: the name (unless it lies in the game data), the effect
    // description, the proxy (detached, no longer a root), the script and effect values, and every
    // element (each back to its pool). The layer's other fields are left as they are.
    void Free();

    int32_t m_id = -1;
    int32_t m_depth = 0;
    float m_xoffset = 0.0f;
    float m_yoffset = 0.0f;
    float m_hspeed = 0.0f;
    float m_vspeed = 0.0f;
    bool m_visible = true;
    bool m_deleting = false;
    int32_t m_savedViewport[4] = {0, 0, 0, 0};
    float m_savedCameraView[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool m_dynamic = false; // made by the system for an instance depth; reused and removed automatically
    int32_t m_kind = LayerKind_Room;
    const char* m_pName = nullptr; // owned unless it lies inside the loaded game data
    RValue m_beginScript = {{-1.0}, 0, VALUE_REAL};
    RValue m_endScript = {{-1.0}, 0, VALUE_REAL};
    bool m_effectEnabled = true;
    bool m_effectToBeEnabled = true;
    RValue m_effect = {{0.0}, 0, VALUE_UNDEFINED};
    LayerEffectInfo* m_pEffectInfo = nullptr; // owned
    int32_t m_shaderID = -1;
    int32_t m_effectSystem = -1; // the particle system of the effects made on this layer, -1 for none
    CLayerElement* m_pElementFirst = nullptr;
    CLayerElement* m_pElementLast = nullptr;
    int32_t m_elementCount = 0;
    int32_t m_elementDeleteMode = 1;
    CLayer* m_pNext = nullptr; // the room's depth-ordered list
    CLayer* m_pPrev = nullptr;
    Layer_GCProxy* m_pGCProxy = nullptr;
};

// Records from the pools, each with its kind's defaults (id -1, no layer).
CLayer* Layer_AllocLayer();
CLayerBackgroundElement* Layer_AllocBackgroundElement();
CLayerInstanceElement* Layer_AllocInstanceElement();
CLayerTileBatchElement* Layer_AllocTileBatchElement();
CLayerSpriteElement* Layer_AllocSpriteElement();
CLayerTilemapElement* Layer_AllocTilemapElement();
CLayerParticleElement* Layer_AllocParticleElement();
CLayerTileElement* Layer_AllocTileElement();
CLayerSequenceElement* Layer_AllocSequenceElement();
CLayerTextElement* Layer_AllocTextElement();
// An element of that kind (1..9), null for another kind.
CLayerElement* Layer_AllocElement(int32_t kind);

// Returns an element (already unlinked) to its pool: what it owns is freed, its fields go back to the
// defaults. Null and unknown kinds are ignored.
void Layer_FreeElement(CLayerElement* element);
void Layer_FreeTileListElement(CLayerTileBatchElement* element);
// Releases the layer (CLayer::Free), resets it to its defaults and returns it to the pool.
void Layer_FreeLayer(CLayer* layer);

// Pool figures: pool 0 is the layers', 1..9 the element kinds'.
struct LayerPoolStats {
    int32_t freeCount; // records waiting in the pool
    int32_t refill;    // records the next refill allocates
    int32_t allocated; // records allocated by the pool since it was last emptied
};
LayerPoolStats Layer_GetPoolStats(int32_t pool);
// Frees every record waiting in the pools and starts them afresh (refill 1). Records in use stay
// valid and join the fresh pool when returned. Runs by itself at process exit.
void Layer_FreePools();

// Builds every pool with its pre-built count (32 layers, 32 backgrounds, 256 instances, 32 tile
// batches, 64 sprites, 32 tile maps, 32 particle systems, 1,024 tiles, 32 sequences, 32 texts, 32 tile
// chunks) once per run, and sets the global tile mask; a pool that runs empty then refills with as
// many records as it holds. Layer_FreePools starts them afresh.
void Layer_InitPools();
bool Layer_PoolsReady();
// The mask applied to every tile map cell.
extern uint32_t g_TilemapGlobalMask;
// A tile batch's run-time entries, 32 to a chunk from the chunk pool, filled from its record block in
// record order (integers to floats, the ARGB word split into colour and alpha); nothing when built.
void Layer_BuildTileChunks(CLayerTileBatchElement* element);
// One chunk from the chunk pool, empty and unlinked.
TileBatchChunk* Layer_AllocTileChunk();
// The chunks go back to their pool.
void Layer_ReleaseTileChunks(CLayerTileBatchElement* element);
// Chunks waiting in the chunk pool.
int32_t Layer_GetFreeChunkCount();

// A sprite's frame count for the layer advance: 0 for no sprite, else its frame count.
int32_t Sprite_GetFrameCount(int32_t spriteIndex);

// Reads the layer list at listOffset of the loaded game data into the room (nothing for a null room or
// an offset of 0): the pools are built first; each layer record makes a pooled layer (name in the
// image, id, depth, offsets, speeds, visible, both effect flags, the effect description when it names
// an effect type) inserted by depth, and the elements of its type, each with the next element id,
// appended in record order (the room's order) but not initialised. g_LayerMaxLoadedID keeps the highest layer id read. Every read is
// checked against the image; a fault is a load error naming the room and the layer, and the room is
// left with no layers.
bool Room_LoadLayers(CRoom* room, uint32_t listOffset);
// CRoom::LoadLayerFromBuffer for a room that may be null: with no room the layer and its elements are
// read (and checked) and dropped.
bool Layer_LoadFromBuffer(CRoom* room, IBuffer* buffer);
