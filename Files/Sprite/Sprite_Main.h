// Sprites and the sprite table. A sprite is the image resource instances show and collide with: a
// numbered run of frames of one size, an origin, a bounding box, optional collision masks, playback
// settings and, for the special kinds, vector shapes or a skeleton. The table numbers sprites from 0
// in the order of the game data's "SPRT" chunk (an offset of 0 leaves an empty slot) and grows by one
// slot for every sprite made at run time; names map back to indices.
//
// Game-data sprites point into the file image (frames, stored masks) and copy nothing; they live
// until the table is reset or freed. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Instance/QxObjectBase.h"
#include "Files/Sequence/Sequence.h"

class CBitmap32;
class CInstance;
struct VectorInput;
class CNineSliceData;
class CSprite;
struct GameDataReader;

// Sprite kinds.
constexpr int32_t SPRITE_KIND_BITMAP = 0;
constexpr int32_t SPRITE_KIND_VECTOR = 1; // shapes on a frame timeline
constexpr int32_t SPRITE_KIND_SKELETON = 2;
constexpr int32_t SPRITE_KIND_VECTOR_SHAPE = 3; // a single vector shape

// Mask kinds.
constexpr int32_t SPRITE_MASK_RECTANGLE = 0;
constexpr int32_t SPRITE_MASK_PRECISE = 1;
constexpr int32_t SPRITE_MASK_ROTATED_RECTANGLE = 2;
constexpr int32_t SPRITE_MASK_SKELETON = 3;

// The frame count of a skeleton sprite.
constexpr int32_t SPRITE_SKELETON_FRAMES = 2147483647;

// The collector's view of a sprite's nine-slice settings: a root object (kind 7) that marks the
// settings whenever it is traversed. Made when settings are attached while the collector runs;
// detached (and left to the collector) when they are taken off or the sprite is cleared.
class Sprite_GCProxy : public QxObjectBase {
public:
    explicit Sprite_GCProxy(CSprite* sprite);
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Proxies are never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;
    // Forgets the sprite and stops being a root.
    void Detach();

    CSprite* m_pSprite;
};

// A collision mask built at run time: byteSize bytes, rows of (box width + 7) / 8 bytes.
struct SpriteMask {
    int32_t byteSize;
    uint8_t* bytes; // memory-manager block, owned
};

// A box in frame or room pixels (left, top, right, bottom).
struct SpriteRect {
    float left, top, right, bottom;
};
// A corner of a tile-map cell's screen quad or of its tile's image quad.
struct SpritePoint {
    float x, y;
};

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Releases everything the sprite owns and puts the fields back to an empty bitmap sprite (see
    // the fields for the values).
    void Clear();
    // Reads the record at offset `record` of the image. False, with GameData_SetError naming SPRT and
    // the offset, when a count or offset of the record leads outside the image; the sprite is then
    // cleared. chunkEnd bounds what the record's kind part may read up to (an inline skeleton page);
    // name is the sprite's, for the skeleton's error report.
    bool LoadFromRecord(const GameDataReader& reader, uint32_t record, uint64_t chunkEnd = UINT64_MAX,
                        const char* name = nullptr);
    // Attaches nine-slice settings (null detaches them). While the collector is off the old settings
    // are deleted; while it runs the collector owns them and the proxy keeps the new ones alive.
    void SetNineSlice(CNineSliceData* settings);
    // The frame's texture handle: -1 for the vector kinds and a sprite without frames; otherwise the
    // frame, wrapped into [0, frame count), as its texture-page entry (an address) when the sprite has
    // a frames array, else as the frame's texture index.
    int64_t GetTPE(int32_t frame) const;
    // The box (left, top, right, bottom) of one frame's image; all 0 outside [0, frame count).
    void GetFrameBox(int32_t frame, float* left, float* top, float* right, float* bottom) const;
    // The largest distance from the origin to a corner of the frame, rounded up.
    void ComputeRadius();
    // The skeleton slots under (x, y) for the instance; false for anything but a skeleton sprite (and,
    // until skeletons are read, for skeleton sprites too).
    bool FindSkeletonSlot(CInstance* instance, std::vector<int32_t>* slots, float x, float y);
    // The playback speed and its type: the sequence's when the sprite has one.
    float GetPlaybackSpeed() const {
        return m_pSequence != nullptr ? m_pSequence->m_playbackSpeed : m_playbackSpeed;
    }
    int32_t GetPlaybackSpeedType() const {
        return m_pSequence != nullptr ? m_pSequence->m_playbackSpeedType : m_playbackSpeedType;
    }

    // ---- Vector sprites (Vector_Read.cpp, Vector_Draw.cpp; the data in Vector_Data.h). The loaders
    // read the block at in.start with the origin in pixels: false with *error naming what and where
    // when the block is refused (see Vector_ReadBlock), or when there is no block.
    bool LoadSWF(const VectorInput& in, float xorig, float yorig, std::string* error);
    bool LoadSVG(const VectorInput& in, float xorig, float yorig, std::string* error);
    // Frame (wrapped into the timeline) or the shape, placed as the bitmap draws are; colour 0xBBGGRR,
    // angle in degrees.
    void DrawSWFFrame(int32_t frame, uint32_t colour, float xorig, float yorig, float x, float y,
                      float xscale, float yscale, float angle, float alpha);
    void DrawSVG(uint32_t colour, float xorig, float yorig, float x, float y, float xscale, float yscale,
                 float angle, float alpha);

    // ---- Collision masks and boxes (Sprite_Mask.cpp). The mask layout and the kinds are described in
    // Sprite_Mask.h.
    const uint8_t* GetFrameMask(int32_t frame) const;
    void SetBBox(const SpriteRect& rect);
    void SetBBoxMode(int32_t mode);
    void ComputeBoundingBox();
    void SetCollisionMask(bool separateMasks, int32_t bboxMode, const SpriteRect& rect, int32_t collisionKind,
                          uint32_t tolerance);
    void BuildMasks();
    void BuildMasksFromRuns(const uint8_t* const* streams, const uint32_t* lengths, int32_t count);
    bool GenerateFrameBitmaps();
    CBitmap32* GenerateBitmapDataForFrame(int32_t frame) const;
    SpriteRect GetScaledBBox(float xscale, float yscale) const;
    bool GetSkeletonSize(int32_t* width, int32_t* height) const;
    void FreeGeneratedMasks();
    // One mask of the current box into mask (its bytes already sized for the box): kind 0 sets the
    // pixels whose alpha, in bits 24..31, is above tolerance; kinds 2 and 3 the ellipse and the
    // diamond inscribed in the box; any other kind clears it. orMask, when given, is OR-ed in.
    void BuildMaskFrame(int32_t kind, uint32_t tolerance, const CBitmap32* bitmap, const uint8_t* orMask,
                        SpriteMask* mask) const;

    // ---- Precise collision tests (Sprite_Collision.cpp); see Sprite_Collision.h.
    bool CollideSprite(int32_t frameA, const SpriteRect& ibA, CSprite* b, int32_t frameB, const SpriteRect& ibB,
                       float xA, float yA, float xsA, float ysA, float angleA, float xB, float yB, float xsB,
                       float ysB, float angleB) const;
    bool CollideSpriteRounded(int32_t frameA, const SpriteRect& ibA, CSprite* b, int32_t frameB,
                              const SpriteRect& ibB, float xA, float yA, float xsA, float ysA, float angleA,
                              float xB, float yB, float xsB, float ysB, float angleB) const;
    bool PointInMask(int32_t frame, int32_t x, int32_t y, float xs, float ys, float angle, float px,
                     float py) const;
    bool PointInMaskPixel(int32_t frame, int32_t x, int32_t y, int32_t px, int32_t py, float xs, float ys,
                          float angle) const;
    bool RectInMask(int32_t frame, const SpriteRect& ib, const SpriteRect& rect, float x, float y, float xs,
                    float ys, float angle) const;
    bool RectInMaskPixel(int32_t frame, const SpriteRect& ib, int32_t x, int32_t y, const SpriteRect& rect,
                         float xs, float ys, float angle) const;
    bool EllipseInMask(int32_t frame, const SpriteRect& ib, int32_t x, int32_t y, const SpriteRect& ellipse,
                       float xs, float ys, float angle) const;
    bool LineInMask(int32_t frame, const SpriteRect& ib, float x, float y, float xs, float ys, float angle,
                    float x1, float y1, float x2, float y2) const;
    bool LineInMaskPixel(int32_t frame, const SpriteRect& ib, int32_t x, int32_t y, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, float xs, float ys, float angle) const;
    bool CollidePoint(int32_t px, int32_t py, const uint8_t* mask) const;
    bool CollideRectangle(const uint8_t* tileMask, const SpritePoint* quad, const SpritePoint* image, float x1,
                          float y1, float x2, float y2) const;

    // ---- Drawing (Sprite_Draw.cpp). Colours are 0xBBGGRR, angles degrees, alpha 1 opaque.
    void Draw(uint32_t colour, float subimg, float x, float y, float xscale, float yscale, float angle,
              float alpha);
    void DrawInstance(CInstance* instance);
    void DrawSimple(float subimg, float x, float y);
    void DrawInstanceSimple(CInstance* instance);
    // The four points are top-left, top-right, bottom-right, bottom-left.
    void DrawPos(uint32_t colour, float subimg, float x1, float y1, float x2, float y2, float x3, float y3,
                 float x4, float y4, float alpha);
    void DrawStretched(uint32_t colour, float subimg, float x, float y, float w, float h, float alpha);
    void DrawPart(uint32_t colour, float subimg, float left, float top, float width, float height, float x,
                  float y, float xscale, float yscale, float alpha);
    void DrawGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float subimg, float left, float top,
                     float width, float height, float x, float y, float xscale, float yscale, float angle,
                     float alpha);
    void DrawTiled(bool htiled, bool vtiled, uint32_t colour, float subimg, float x, float y, float xscale,
                   float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                   float alpha);
    // Copies of a vector frame (shape) covering the area; see Sprite_Draw.cpp.
    void DrawSWFFrameTiled(bool htiled, bool vtiled, int32_t frame, uint32_t colour, float x, float y,
                           float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                           float areaHeight, float alpha);
    void DrawSVGTiled(bool htiled, bool vtiled, uint32_t colour, float x, float y, float xscale, float yscale,
                      float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);

    // ---- Fields. Counts and owned arrays first, then the plain values.
    int32_t m_maskCount = 0;           // generated masks
    SpriteMask* m_pMasks = nullptr;    // owned
    int32_t m_bitmapCount = 0;         // frame bitmaps
    CBitmap32** m_ppBitmaps = nullptr; // owned; per-frame pixel copies
    int32_t m_textureCount = 0;        // frame textures
    int32_t* m_pTextures = nullptr;    // owned texture indices, -1 a freed slot
    uint8_t** m_ppFrames = nullptr; // texture-page entries, one per frame, or null; see m_ownsFrameArray
    void* m_pSkeleton = nullptr;    // skeleton data (kind 2, SkeletonSpriteData), owned
    const uint8_t* m_pStoredMasks = nullptr; // masks inside the file image, not owned
    const char* m_pName = nullptr;           // the table's name entry (not a copy)
    void* m_pVectorItems = nullptr; // VectorItems, VectorTimeline (kind 1), VectorShape (kind 3); owned
    void* m_pVectorTimeline = nullptr;
    void* m_pVectorShape = nullptr;
    CSequence* m_pSequence = nullptr;       // owned
    CNineSliceData* m_pNineSlice = nullptr; // owned, through the collector while it runs
    Sprite_GCProxy* m_pGCProxy = nullptr;
    int32_t m_vectorItemCount = 0;
    int32_t m_bboxMode = 0; // 0 automatic, 1 full image, 2 manual
    float m_bboxLeft = 0.0f;
    float m_bboxTop = 0.0f;
    float m_bboxRight = 0.0f;
    float m_bboxBottom = 0.0f;
    int32_t m_frameCount = 0;
    int32_t m_width = 1;
    int32_t m_height = 1;
    int32_t m_xOrigin = 0;
    int32_t m_yOrigin = 0;
    int32_t m_radius = 0; // bounding radius
    int32_t m_ownedFrameCount = 0;
    int32_t m_index = 0; // slot in the table
    int32_t m_storedMaskCount = 0;
    SpriteRect m_storedMaskBox = {0.0f, 0.0f, 0.0f, 0.0f}; // the record's box the stored masks fit
    SpriteRect m_maskBox = {0.0f, 0.0f, 0.0f, 0.0f};       // the box the generated masks were built for
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = PLAYBACK_SPEED_PER_SECOND; // PLAYBACK_SPEED_*
    int32_t m_kind = SPRITE_KIND_BITMAP;
    bool m_fromGameData = false;
    int32_t m_maskKind = SPRITE_MASK_PRECISE;
    bool m_masksValid = false;
    bool m_transparent = true;
    bool m_smooth = false;
    bool m_preload = true;
    bool m_maskPerFrame = true;
    bool m_ownsFrames = false; // the entries m_ppFrames points to are the sprite's (and so is the array)
    // The array m_ppFrames itself is the sprite's, though its entries may lie in the file image (a
    // game-data sprite). False for an array that belongs to another sprite (a copy of a game-data
    // sprite shares its array): Clear then leaves it alone.
    bool m_ownsFrameArray = false;
};

struct SpriteTable {
    int32_t count;
    CSprite** items; // count entries, null for an empty slot
    char** names;    // count entries, owned by the table, null for an empty slot
};
extern SpriteTable g_Sprites;

// "SPRT": sizes the table to the chunk's count and reads each record. False, with GameData_SetError
// naming SPRT and the offset, when the list or a record leads outside the image; the sprites read
// so far stay in the table.
bool SPRT_Load(uint32_t dataOffset, uint32_t dataSize);
// True when the index is inside the table and its slot holds a sprite.
bool Sprite_Exists(int32_t index);
// The sprite, or null.
CSprite* Sprite_Get(int32_t index);
// The name; "<undefined>" when the sprite does not exist.
const char* Sprite_GetName(int32_t index);
// The index of the sprite of that name, -1 when none.
int32_t Sprite_Find(const char* name);
// Appends the index of every sprite, ascending.
void Sprite_ListIds(std::vector<int32_t>* ids);
// Slots that hold a sprite.
int32_t Sprite_CountLive();
// A new empty sprite in a new last slot, named "__newsprite<index>"; its index.
int32_t Sprite_AddEmpty();
// Deletes every sprite and name and empties the table; the name map keeps its capacity.
void Sprite_ResetTable();
// Makes the textures and frame records of sprites that hold frame bitmaps (after graphics start-up).
void Sprite_InitTextures();
// At shutdown: every name, every frame texture, every sprite and the table.
void Sprite_FreeAll();

// Test seams: the hash the name map uses (null: the runtime's), and the map's capacity.
void Sprite_SetNameHashForTest(uint32_t (*hash)(const char* name));
int32_t Sprite_NameMapCapacity();
