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

#include "Files/Sprite/PlaybackSpeed.h"
#include "Files/Value/QxObjectBase.h"

class CBitmap32;
class CInstance;
class HTTP_REQ_CONTEXT;
class IBitmap;
class IBitmapLoader;
class TBitmap;
struct SpriteLoadRequest;
struct VectorInput;
class CNineSliceData;
class CSprite;
class CSequence;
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

// What a sprite reads of the sequence its frames come from.
struct SpriteSequenceInfo {
    float playbackSpeed;
    int32_t playbackSpeedType; // PLAYBACK_SPEED_*
    float xOrigin;             // the point of the sequence's canvas placed on the sprite's position
    float yOrigin;
};

// What sprites need of their own sequences, which live above them: reading the sequence record of a
// sprite record, what the sprite reads of it, and the collector object it is (the sprite's proxy marks
// it; without a collector the sprite deletes it). Installed by Sequence_InstallSpriteCalls. With a
// null entry a sprite does as a runner without sequences: the record's sequence is skipped (its
// offset still checked), and the sprite's own playback speed and origin stand.
struct SpriteSequenceCalls {
    // A new sequence read from the sequence record at `record`; null, with the load error set, when it
    // cannot be read.
    CSequence* (*read)(const GameDataReader& reader, uint64_t record);
    void (*info)(const CSequence* sequence, SpriteSequenceInfo* out);
    QxObjectBase* (*object)(CSequence* sequence);
};
extern SpriteSequenceCalls g_SpriteSequenceCalls;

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
    float GetPlaybackSpeed() const;
    int32_t GetPlaybackSpeedType() const;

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

    // ---- Sprites made at run time (Sprite_Add.cpp, Sprite_AddExt.cpp). Such a sprite holds 32-bit
    // frame bitmaps (words 0xAARRGGBB), textures of its own and 22-byte frame records it owns, each
    // registered as a page entry while it lives. The loaders clear the sprite first; each gives false
    // with the sprite cleared (or, for a strip without an image, cleared and logged) when it fails.
    // settings: frame count (at least 1), precise (mask kind 1), remove background, smooth, origin and
    // plain copy (the image's alpha kept instead of the background removal and smoothing flags).
    struct LoadSettings {
        int32_t frames = 1;
        bool precise = false;
        bool removeBackground = false;
        bool smooth = false;
        int32_t xorig = 0;
        int32_t yorig = 0;
        bool plainCopy = true;
    };
    // A skeleton from a name longer than 4 characters ending in ".json" (any case, falling back to an
    // image when that skeleton is not valid), the bytes of a "data:" text after its first comma
    // (base64), or a file of the save area, else of the bundle.
    bool LoadFromFile(const char* name, const LoadSettings& settings);
    // Picks the decoder by the first bytes (ASTC, GIF, PNG, JPEG); false for any other bytes or a
    // decoder that gives no pixels. Reads nothing past size.
    bool DecodeImage(const uint8_t* bytes, uint32_t size, const LoadSettings& settings);
    // width x height pixels (bytes R, G, B, A) cut into the frames of a strip, with textures, records,
    // box and masks.
    bool LoadFromPixels(const uint8_t* rgba, int32_t width, int32_t height, const LoadSettings& settings);
    // Cuts the loader's first image into `frames` frames of width / frames (integer) pixels; the
    // columns past the last whole frame are not used. False, logged, without an image.
    bool LoadStrip(IBitmapLoader* loader, bool removeBackground, bool smooth, int32_t frames, bool plainCopy);
    // One frame that keeps the ASTC file bytes, of the header's size; false for fewer than 16 bytes.
    bool LoadASTC(const uint8_t* bytes, uint32_t size, bool precise, int32_t xorig, int32_t yorig);
    // A vector sprite file of the save area, else of the bundle (kind 1 once read).
    bool LoadVectorFile(const char* name, int32_t xorig, int32_t yorig);
    // Starts the asynchronous load of a file (a texture-load manager request for this sprite's index);
    // false when it cannot start.
    bool StartAsyncLoad(const char* name, int32_t frames, int32_t xorig, int32_t yorig, bool prefetch,
                        bool fromBundle);
    // Takes what a finished request holds (skeleton, or file bytes, frame records and box); false for a
    // skeleton that is not valid. Whatever is taken is nulled in the request.
    bool ApplyAsyncLoad(SpriteLoadRequest* request);
    // Frees the frame textures and, unless the frames array belongs to the game data or another
    // sprite, makes one texture per frame bitmap (raw: a texture of the bitmap's size without pixels).
    void CreateFrameTextures(bool raw = false);
    // Frees the owned records and makes one record per frame bitmap covering it (not for a frames
    // array of the game data or another sprite).
    void MakeFrameRecords();

    // ---- Copying and editing (Sprite_Edit.cpp). Errors a script must not make are raised and change
    // nothing.
    // Frees every frame texture (the slots become -1).
    void FreeFrameTextures();
    // Copies a bitmap sprite; any other kind leaves this sprite as it is.
    void Assign(const CSprite* source);
    // A one-frame sprite of the bitmap (bytes R, G, B, A); the name survives.
    void CreateFromSurface(IBitmap* bitmap, bool precise, bool removeBackground, bool smooth, bool preload,
                           int32_t xorig, int32_t yorig, bool plainCopy);
    // Appends a frame made from the bitmap, stretched to the sprite's size. False, with a runtime
    // error and nothing changed, when the frame bitmaps of the sprite's frames cannot be had.
    bool AddFromSurface(IBitmap* bitmap, bool removeBackground, bool smooth, bool plainCopy);
    // sprite_merge: appends the source's frames. False, with a runtime error and nothing changed, for
    // a game-data destination or frames whose pixels cannot be had.
    bool AddFromSprite(const CSprite* source);
    // Alpha of each frame becomes min(own, source grey) from source frame (i mod its count). False,
    // with a runtime error and nothing changed, when either frames are not the sprite's or their
    // pixels cannot be had.
    bool SetAlphaFromSprite(const CSprite* source);
    // A new 32-bit TBitmap (bytes R, G, B, A) of the frame's bitmap; null for a frame outside the
    // sprite, a kind other than bitmap, or no frame bitmaps.
    TBitmap* FrameToTBitmap(int32_t frame) const;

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
    CSequence* m_pSequence = nullptr;       // kept alive by the sprite (g_SpriteSequenceCalls)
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
// Hands visit(context, name) every name Sprite_Find can answer to (for the asset search's directory
// of every table's names).
void Sprite_ForEachName(void (*visit)(void* context, const char* name), void* context);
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

// ---- Sprites made, copied and deleted at run time (Sprite_Add.cpp, Sprite_AddExt.cpp,
// Sprite_Edit.cpp). Main thread only.

// Loads name (a file of the save area, else the bundle, a "data:" text, or an "http://" or "https://"
// address fetched asynchronously) into a new slot; the index, or -1 with the slot given back.
int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBackground, bool smooth,
                   int32_t xorig, int32_t yorig);
// The asynchronous load into a new slot through the texture-load manager (event 60 when it ends);
// the index, or -1 (event 60 with "id" -1 posted) when the file is in neither area or the load
// cannot start.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorig, int32_t yorig, bool prefetch);
// Loads into the slot index, keeping its name; false for an index outside the table, a failed load
// or an asynchronous start (event 60 later).
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBackground,
                    bool smooth, int32_t xorig, int32_t yorig);
// Flags of an asynchronous sprite_add request.
constexpr int32_t SPRITE_ADD_PRECISE = 1;
constexpr int32_t SPRITE_ADD_REMOVE_BACKGROUND = 2;
constexpr int32_t SPRITE_ADD_SMOOTH = 4;
constexpr int32_t SPRITE_ADD_REPLACE = 8; // kept, never read
// The user data of an HTTP request that ends in a sprite (20 bytes).
struct SpriteAddRequest {
    int32_t sprite;
    int32_t frames;
    int32_t xorig;
    int32_t yorig;
    int32_t flags;
};
static_assert(sizeof(SpriteAddRequest) == 20, "the runner interface hands this record to extensions");
// A new empty sprite (its index in *index) and a request for it; delete it with
// Sprite_DeleteAsyncLoadRequest (the HTTP request's cleanup).
SpriteAddRequest* Sprite_NewAsyncLoadRequest(int32_t* index, int32_t xorig, int32_t yorig, int32_t frames,
                                             int32_t flags);
void Sprite_DeleteAsyncLoadRequest(SpriteAddRequest* request);
// The completion of an HTTP sprite_add (main thread, in the pump): fills *map with "filename", "id",
// "http_status" and "status" (0 for status 200 with a body that decoded, else -1) and returns 60.
// A slot emptied meanwhile is left alone.
int32_t Sprite_AsyncLoadCompleted(HTTP_REQ_CONTEXT* http, SpriteAddRequest* request, int32_t* map);
// Installs the texture-load manager's sprite calls (g_SpriteLoadCalls).
void Sprite_InstallLoadCalls();

// Deletes the sprite (its manager requests marked deleted, its name out of the map); the slot stays
// empty for the run. False unless the slot held a sprite.
bool Sprite_Delete(int32_t index);
// A new sprite copying the one at index, with bitmaps, textures and records of its own; -1 when there
// is none.
int32_t Sprite_Duplicate(int32_t index);
// Copies source into destination (an empty destination slot gets a sprite first); false unless the
// source exists and the destination lies in the table.
bool Sprite_Assign(int32_t destination, int32_t source);
// Makes the sprite at index a 64 x 64 circle of radius 32 in the drawing colour; -1 when the drawing
// surface cannot be made the target, else the index.
int32_t Sprite_SetFallbackCircle(int32_t index);

// Test seams: the hash the name map uses (null: the runtime's), and the map's capacity.
void Sprite_SetNameHashForTest(uint32_t (*hash)(const char* name));
int32_t Sprite_NameMapCapacity();
