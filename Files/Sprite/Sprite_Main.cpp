/*
 * Keeps the global sprite table, the map from names to slot indexes, and the core of CSprite:
 * releasing its data, nine-slice settings, frame lookup and radius. A slot pairs a sprite with a
 * name text that the table owns; the sprite's m_pName and the map's key point at that same text,
 * so table, map and sprite have to change together. Adding a sprite means growing the table, then
 * storing into the new slot. Functions that change names end with AssetNameIndex::NoteChange. With
 * the collector active, nine-slice settings belong to it and a proxy object marks them for the
 * sprite; otherwise the sprite deletes them itself.
 */
#include "Files/Sprite/Sprite_Main.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Internal.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Support/AssetNameIndex.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

SpriteTable g_Sprites = {0, nullptr, nullptr};
// A null entry means there is no sequence support, so test each pointer before calling through it.
SpriteSequenceCalls g_SpriteSequenceCalls = {nullptr, nullptr, nullptr};

namespace {

uint32_t (*s_nameHash)(const char*) = nullptr;

// Names hash as the runtime hashes texts unless a test forces collisions; a hash hit still compares
// the texts, so two names of one hash each find their own sprite.
struct SpriteNameKeyOps {
    static uint32_t Hash(const char* key) {
        return s_nameHash != nullptr ? s_nameHash(key) : HashCString(key);
    }
    static bool Equal(const char* a, const char* b) { return CStringEquals(a, b); }
};
using SpriteNameMap = RobinHoodMap<const char*, int32_t, SpriteNameKeyOps>;

// Made on first use and kept for the process (its storage is released at exit).
SpriteNameMap& NameMap() {
    static SpriteNameMap* map = new SpriteNameMap();
    return *map;
}

char* CopyName(const char* text) {
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(QX_MALLOC(n));
    memcpy(copy, text, n);
    return copy;
}

// Each sprite goes before its name, because m_pName points at the text freed on the next line. The
// table is then reset to null arrays and count 0, from which Sprite_GrowTable can start again.
void DeleteTable() {
    for (int32_t i = 0; i < g_Sprites.count; ++i) {
        delete g_Sprites.items[i];
        QX_FREE(g_Sprites.names[i]);
    }
    QX_FREE(g_Sprites.items);
    QX_FREE(g_Sprites.names);
    g_Sprites = SpriteTable{0, nullptr, nullptr};
    NameMap().Clear();
    AssetNameIndex::NoteChange();
}

} // namespace

// Passing null brings back HashCString. Empty names are left out here as in Sprite_Store.
void Sprite_SetNameHashForTest(uint32_t (*hash)(const char* name)) {
    // Entries were placed by the old hash: rebuild the map under the new one.
    SpriteNameMap& map = NameMap();
    map.Clear();
    s_nameHash = hash;
    for (int32_t i = 0; i < g_Sprites.count; ++i)
        if (g_Sprites.names[i] != nullptr && g_Sprites.names[i][0] != '\0') map.Insert(g_Sprites.names[i], i);
}

// Counts the cells of the map, used or not, rather than the names in it.
int32_t Sprite_NameMapCapacity() {
    return NameMap().Capacity();
}

// ---- The table ----

bool Sprite_Exists(int32_t index) {
    return Sprite_Get(index) != nullptr;
}

// Null stands both for an index outside the table and for an empty slot within it.
CSprite* Sprite_Get(int32_t index) {
    if (index < 0 || index >= g_Sprites.count) return nullptr;
    return g_Sprites.items[index];
}

// "<undefined>" means there is no sprite at the index, while an empty text means the sprite has no
// name.
const char* Sprite_GetName(int32_t index) {
    const CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr) return "<undefined>";
    return g_Sprites.names[index] != nullptr ? g_Sprites.names[index] : "";
}

// Gives -1 for null and for unknown names, including the empty text, which is not entered in the
// map.
int32_t Sprite_Find(const char* name) {
    if (name == nullptr) return -1;
    const int32_t* index = NameMap().Find(name);
    return index != nullptr ? *index : -1;
}

// Walks the cells in hash order, not slot order, and a hash of 0 marks an unused cell. The cell
// array is fetched once before the loop, so visit must not add or remove names.
void Sprite_ForEachName(void (*visit)(void* context, const char* name), void* context) {
    const SpriteNameMap& map = NameMap();
    const auto* entries = map.Entries();
    for (int32_t i = 0; i < map.Capacity(); ++i)
        if (entries[i].hash != 0) visit(context, entries[i].key);
}

// Appends in ascending order and keeps whatever the list already holds.
void Sprite_ListIds(std::vector<int32_t>* ids) {
    for (int32_t i = 0; i < g_Sprites.count; ++i)
        if (g_Sprites.items[i] != nullptr) ids->push_back(i);
}

int32_t Sprite_CountLive() {
    int32_t live = 0;
    for (int32_t i = 0; i < g_Sprites.count; ++i)
        if (g_Sprites.items[i] != nullptr) ++live;
    return live;
}

// Both arrays may move, so pointers into them do not outlast this call. Growing from 3 to 5 keeps
// slots 0 to 2 and blanks 3 and 4, since the reallocated tail is uninitialised.
void Sprite_GrowTable(int32_t n) {
    if (n <= g_Sprites.count) return;
    g_Sprites.items = static_cast<CSprite**>(QX_REALLOC(g_Sprites.items, uint64_t(n) * sizeof(CSprite*)));
    g_Sprites.names = static_cast<char**>(QX_REALLOC(g_Sprites.names, uint64_t(n) * sizeof(char*)));
    for (int32_t i = g_Sprites.count; i < n; ++i) {
        g_Sprites.items[i] = nullptr;
        g_Sprites.names[i] = nullptr;
    }
    g_Sprites.count = n;
}

// The index must lie inside the table and the slot must be empty: an earlier sprite or name there
// would be overwritten, not freed. The table takes over the sprite, while the name is copied, so
// callers may pass a temporary buffer.
void Sprite_Store(int32_t index, CSprite* sprite, const char* name) {
    char* copy = CopyName(name != nullptr ? name : "");
    sprite->m_index = index;
    sprite->m_pName = copy;
    g_Sprites.items[index] = sprite;
    g_Sprites.names[index] = copy;
    if (copy[0] != '\0') NameMap().Insert(copy, index);
    AssetNameIndex::NoteChange();
}

// The arrays keep their size and only the count drops: with 8 slots, slot 7 is emptied and the
// count becomes 7. The next Sprite_GrowTable blanks that slot again.
void Sprite_DropLastSlot() {
    if (g_Sprites.count <= 0) return;
    const int32_t last = g_Sprites.count - 1;
    Sprite_DeleteSlot(last);
    g_Sprites.count = last;
}

// The map key is a pointer to this name, so its entry is removed before the text is freed. If
// slots 2 and 5 share a name and the map gives 5, deleting slot 2 leaves the entry in place.
void Sprite_DeleteSlot(int32_t index) {
    if (index < 0 || index >= g_Sprites.count) return;
    char* name = g_Sprites.names[index];
    // Only the map entry that names this slot goes: a later sprite may have taken the name over.
    if (name != nullptr) {
        const int32_t* found = NameMap().Find(name);
        if (found != nullptr && *found == index) NameMap().Remove(name);
    }
    delete g_Sprites.items[index];
    g_Sprites.items[index] = nullptr;
    QX_FREE(name);
    g_Sprites.names[index] = nullptr;
    AssetNameIndex::NoteChange();
}

// The index is not checked and must be below the table's count. A name or sprite already present
// is kept and only the missing part is made.
CSprite* Sprite_EnsureSlot(int32_t index) {
    if (g_Sprites.names[index] == nullptr) {
        char name[64];
        snprintf(name, sizeof name, "__newsprite%d", index);
        g_Sprites.names[index] = CopyName(name);
    }
    if (g_Sprites.items[index] == nullptr) g_Sprites.items[index] = new CSprite();
    if (g_Sprites.names[index][0] != '\0') NameMap().Insert(g_Sprites.names[index], index);
    AssetNameIndex::NoteChange();
    // A new sprite starts with index 0 and no name, so both are set here.
    Sprite_Rename(index);
    return g_Sprites.items[index];
}

// Needed after CSprite::Clear, which resets the index to 0 and the name to null. An empty slot is
// left alone.
void Sprite_Rename(int32_t index) {
    CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr) return;
    sprite->m_index = index;
    sprite->m_pName = g_Sprites.names[index];
}

// The new slot's index is the old count: with 8 slots the sprite lands in slot 8 as
// "__newsprite8".
int32_t Sprite_AddEmpty() {
    Sprite_GrowTable(g_Sprites.count + 1);
    const int32_t index = g_Sprites.count - 1;
    char name[256];
    snprintf(name, sizeof name, "__newsprite%d", index);
    Sprite_Store(index, new CSprite(), name);
    return index;
}

void Sprite_ResetTable() {
    DeleteTable();
}

// Makes one texture per bitmap under the same number, which lets GetTPE index m_pTextures by
// frame. Sprites that already have textures are skipped, so a repeated call makes no duplicates.
void Sprite_InitTextures() {
    for (int32_t i = 0; i < g_Sprites.count; ++i) {
        CSprite* sprite = g_Sprites.items[i];
        if (sprite == nullptr || sprite->m_bitmapCount == 0 || sprite->m_ownsFrames) continue;
        if (sprite->m_textureCount != 0) continue;
        sprite->m_pTextures =
            static_cast<int32_t*>(QX_MALLOC(uint64_t(sprite->m_bitmapCount) * sizeof(int32_t)));
        sprite->m_textureCount = sprite->m_bitmapCount;
        for (int32_t f = 0; f < sprite->m_bitmapCount; ++f)
            sprite->m_pTextures[f] = GR_Texture_CreateFromBitmap32(sprite->m_ppBitmaps[f]);
    }
}

void Sprite_FreeAll() {
    DeleteTable();
}

// ---- Collector proxy ----

Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : QxObjectBase(0, VALUE_UNSET), m_pSprite(sprite) {
    m_objectKind = OBJECT_KIND_CONTAINER;
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    // Objects made while the collector is active join the current allocation generation, whose
    // index range must cover the new table index.
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    // As a root the proxy is marked although no collected object refers to it.
    GC_AddRoot(this);
}

// When the base class returns false the references are not followed. After Detach there is no
// sprite, and only the proxy itself is marked.
bool Sprite_GCProxy::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pSprite != nullptr && m_pSprite->m_pNineSlice != nullptr)
        GC_MarkObject(m_pSprite->m_pNineSlice, false);
    // The sprite's own sequence is no table entry: the sprite keeps it alive.
    if (m_pSprite != nullptr && m_pSprite->m_pSequence != nullptr && g_SpriteSequenceCalls.object != nullptr)
        GC_MarkObject(g_SpriteSequenceCalls.object(m_pSprite->m_pSequence), false);
    return true;
}

void Sprite_GCProxy::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

// Differs from Free in handing the release list on to FreeVariables; in both the proxy is gone on
// return.
void Sprite_GCProxy::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

// Cuts the link to the sprite, so a proxy that outlives it cannot reach freed memory through Mark.
// Deleting the proxy is left to DropProxy or the collector.
void Sprite_GCProxy::Detach() {
    m_pSprite = nullptr;
    GC_RemoveRoot(this);
}

// ---- CSprite ----

CSprite::CSprite() {
    // Clear frees what the members hold before it resets them, so they need their initial values
    // before this body runs.
    Clear();
}

CSprite::~CSprite() {
    Clear();
}

// A sequence's own speed takes precedence over the sprite's field. GetPlaybackSpeedType makes the
// same choice, so speed and type come from one source.
float CSprite::GetPlaybackSpeed() const {
    if (m_pSequence == nullptr || g_SpriteSequenceCalls.info == nullptr) return m_playbackSpeed;
    SpriteSequenceInfo info{};
    g_SpriteSequenceCalls.info(m_pSequence, &info);
    return info.playbackSpeed;
}

int32_t CSprite::GetPlaybackSpeedType() const {
    if (m_pSequence == nullptr || g_SpriteSequenceCalls.info == nullptr) return m_playbackSpeedType;
    SpriteSequenceInfo info{};
    g_SpriteSequenceCalls.info(m_pSequence, &info);
    return info.playbackSpeedType;
}

namespace {

// The proxy goes: detached and left to the collector while it runs, else deleted at once.
void DropProxy(CSprite* sprite) {
    Sprite_GCProxy* proxy = sprite->m_pGCProxy;
    if (proxy == nullptr) return;
    sprite->m_pGCProxy = nullptr;
    proxy->Detach();
    if (!g_GCActive) delete proxy;
}

} // namespace

// Releases what the sprite owns and returns it to a blank 1 x 1 bitmap sprite. It serves
// construction, destruction and reloading, so each pointer is nulled and each count zeroed along
// with its release.
void CSprite::Clear() {
    SkeletonSprite_Release(this);
    g_SpriteKindCalls.freeKindData(this);
    m_pVectorItems = nullptr;
    m_pVectorTimeline = nullptr;
    m_pVectorShape = nullptr;
    m_vectorItemCount = 0;
    m_pSkeleton = nullptr;
    // Ownership has three cases. With m_ownsFrames both the records and the array are freed; with
    // only m_ownsFrameArray the array goes but the records stay, as they lie in the game data;
    // with neither, nothing is freed.
    if (m_ownsFrames && m_ppFrames != nullptr) {
        for (int32_t i = 0; i < m_ownedFrameCount; ++i) {
            if (m_ppFrames[i] == nullptr) continue;
            // The record must leave the texture registry while its memory is still valid.
            GR_Texture_UnregisterPageEntry(m_ppFrames[i]);
            QX_FREE(m_ppFrames[i]);
        }
    }
    if (m_ownsFrames || m_ownsFrameArray) QX_FREE(m_ppFrames);
    m_ppFrames = nullptr;
    m_ownsFrames = false;
    m_ownsFrameArray = false;
    m_ownedFrameCount = 0;
    for (int32_t i = 0; i < m_bitmapCount; ++i) delete m_ppBitmaps[i];
    QX_FREE(m_ppBitmaps);
    m_ppBitmaps = nullptr;
    m_bitmapCount = 0;
    DropProxy(this);
    // Once the proxy stops marking it the collector frees the sequence; without a collector it goes now.
    if (!g_GCActive && m_pSequence != nullptr && g_SpriteSequenceCalls.object != nullptr)
        delete g_SpriteSequenceCalls.object(m_pSequence);
    m_pSequence = nullptr;
    // With the collector active the settings are its objects, so only the pointer is dropped.
    if (!g_GCActive) delete m_pNineSlice;
    m_pNineSlice = nullptr;
    for (int32_t i = 0; i < m_textureCount; ++i) {
        // A negative number means no texture was made for that bitmap.
        if (m_pTextures[i] >= 0) GR_Texture_Free(m_pTextures[i]);
        m_pTextures[i] = -1;
    }
    QX_FREE(m_pTextures);
    m_pTextures = nullptr;
    m_textureCount = 0;
    FreeGeneratedMasks();
    // Stored masks point into the game data image and are not freed.
    m_pStoredMasks = nullptr;
    m_storedMaskCount = 0;
    m_storedMaskBox = m_maskBox = SpriteRect{0.0f, 0.0f, 0.0f, 0.0f};
    m_frameCount = 0;
    m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0.0f;
    m_transparent = true;
    m_smooth = false;
    m_preload = true;
    m_bboxMode = 0;
    m_maskKind = SPRITE_MASK_PRECISE;
    m_width = 1;
    m_height = 1;
    m_xOrigin = 0;
    m_yOrigin = 0;
    // The text belongs to the table. A sprite that stays in its slot needs Sprite_Rename after
    // this.
    m_pName = nullptr;
    m_index = 0;
    m_kind = SPRITE_KIND_BITMAP;
    m_fromGameData = false;
}

void CSprite::SetNineSlice(CNineSliceData* settings) {
    if (!g_GCActive) {
        // Setting the same settings again must not delete them, or the sprite would keep a
        // dangling pointer.
        if (m_pNineSlice != settings) delete m_pNineSlice;
        m_pNineSlice = settings;
        return;
    }
    m_pNineSlice = settings;
    if (settings != nullptr) {
        if (m_pGCProxy == nullptr) m_pGCProxy = new Sprite_GCProxy(this);
        // Tells the collector about the new reference from the proxy to the settings.
        GC_WriteBarrier(m_pGCProxy, settings);
    } else {
        DropProxy(this);
    }
}

// Returns the address of a page entry when the sprite has a frames array, else a texture number;
// -1 means neither applies. A frame without an image in the array gives 0.
int64_t CSprite::GetTPE(int32_t frame) const {
    if (m_kind == SPRITE_KIND_VECTOR || m_kind == SPRITE_KIND_VECTOR_SHAPE || m_frameCount < 1) return -1;
    // Wraps the frame either way: with 4 frames, 9 becomes 1, and -1 stays -1 under % and then
    // becomes 3.
    int32_t f = frame % m_frameCount;
    if (f < 0) f += m_frameCount;
    if (m_ppFrames != nullptr) return int64_t(reinterpret_cast<intptr_t>(m_ppFrames[f]));
    if (f >= m_textureCount) return -1;
    return m_pTextures[f];
}

void CSprite::GetFrameBox(int32_t frame, float* left, float* top, float* right, float* bottom) const {
    *left = *top = *right = *bottom = 0.0f;
    // Unlike GetTPE this does not wrap: a frame out of range leaves the box at zeros.
    if (frame < 0 || frame >= m_frameCount) return;
    if (m_kind == SPRITE_KIND_VECTOR || m_kind == SPRITE_KIND_VECTOR_SHAPE) {
        g_SpriteKindCalls.vectorFrameBox(this, frame, left, top, right, bottom);
        return;
    }
    if (m_ppFrames != nullptr) {
        if (m_ppFrames[frame] == nullptr) return;
        // The box lies at the entry's offset, with right and bottom one past the last pixel:
        // xOffset 3 and w 10 give 3 to 13.
        const TexturePageEntryFields e = GR_Texture_ReadPageEntry(m_ppFrames[frame]);
        *left = float(e.xOffset);
        *top = float(e.yOffset);
        *right = float(e.xOffset + e.w);
        *bottom = float(e.yOffset + e.h);
        return;
    }
    if (frame < m_bitmapCount && m_ppBitmaps[frame] != nullptr)
        m_ppBitmaps[frame]->GetBoundingBox(left, top, right, bottom);
}

// Finds the smallest whole radius around the origin that reaches all four corners. For 30 x 40
// with origin (0, 0) the squared distances are 0, 900, 1600 and 2500, so the radius is 50.
void CSprite::ComputeRadius() {
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    // The origin may lie anywhere in the 32-bit range, so the far edges are taken in 64 bits.
    const float rx = float(int64_t(m_width) - m_xOrigin), by = float(int64_t(m_height) - m_yOrigin);
    const float d[4] = {ox * ox + oy * oy, rx * rx + oy * oy, ox * ox + by * by, rx * rx + by * by};
    int32_t radius = 0;
    for (float squared : d) {
        // Rounded up, so that the circle does not fall short of the corner.
        const float r = std::ceil(std::sqrt(squared));
        // Sizes come from 32-bit fields: a distance beyond the int range saturates.
        const int32_t v = r < 2147483520.0f ? int32_t(r) : INT32_MAX;
        if (v > radius) radius = v;
    }
    m_radius = radius;
}

// True means the search ran, not that a slot was hit; the list tells that.
bool CSprite::FindSkeletonSlot(CInstance* instance, std::vector<int32_t>* slots, float x, float y) {
    if (m_kind != SPRITE_KIND_SKELETON || instance == nullptr) return false;
    float index = instance->GetImageIndex();
    const float duration = g_SpriteKindCalls.skeletonDuration(this, instance);
    // Brings the index into 0 up to duration. With duration 10, -1.5 becomes 8.5; 12.5 becomes
    // 2.5, then 12.5 by the addition, and the outer fmod takes it back to 2.5. A duration of 0
    // skips this, as fmod by zero gives no number.
    if (duration > 0.0f && (index < 0.0f || index >= duration))
        index = std::fmod(std::fmod(index, duration) + duration, duration);
    g_SpriteKindCalls.skeletonFindSlots(this, instance, index, x, y, slots);
    return true;
}
