// Copying, combining, changing and deleting sprites while the game runs. A sprite whose frames lie in
// the game data cannot be changed in place; its copy reads the frames back from their pages and holds
// bitmaps, textures and records of its own.
//
// Every editor that needs the pixels of frames that have none in memory reads them back first, into
// temporary bitmaps; when any frame cannot be read, the script gets a runtime error and nothing has
// changed, so a sprite never counts more frames than it has records.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Internal.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// Bitmaps owned until handed over.
class BitmapList {
public:
    BitmapList() = default;
    // Whatever was not handed over is freed here, so a caller that returns early, or is unwound by
    // a raised error, leaks no bitmap it had already collected.
    ~BitmapList() {
        for (CBitmap32* b : m_items) delete b;
    }
    // A second list holding the same pointers would delete each bitmap twice.
    BitmapList(const BitmapList&) = delete;
    BitmapList& operator=(const BitmapList&) = delete;

    void Add(CBitmap32* b) { m_items.push_back(b); }
    int32_t Count() const { return int32_t(m_items.size()); }
    CBitmap32* At(int32_t i) const { return m_items[size_t(i)]; }
    // Moves the bitmaps into a memory-manager array of `room` entries (at least Count()).
    CBitmap32** Release(int32_t room) {
        // At least one entry is allocated and all are zeroed, so an empty list still yields an
        // array and entries past Count() read as null.
        auto** array = static_cast<CBitmap32**>(QX_CALLOC(uint64_t(std::max(room, 1)) * sizeof(CBitmap32*)));
        for (size_t i = 0; i < m_items.size(); ++i) array[i] = m_items[i];
        // Emptying the list completes the hand-over: the bitmaps now belong to the array's owner
        // and the destructor finds nothing to delete.
        m_items.clear();
        return array;
    }

private:
    std::vector<CBitmap32*> m_items;
};

// The result is never null. A null source gives an empty bitmap and an invalid one passes on only
// its size, so a list filled from these copies keeps one entry per frame and its indices match the
// frame numbers.
CBitmap32* CopyOf(const CBitmap32* b) {
    auto* copy = new CBitmap32();
    if (b == nullptr) return copy;
    if (b->valid) {
        copy->InitCopy(*b);
    } else {
        copy->width = b->width;
        copy->height = b->height;
    }
    return copy;
}

// Copies of the sprite's frame pixels: its bitmaps, or each frame read back from its texture. False
// when a frame cannot be read.
bool FramePixels(const CSprite* s, BitmapList* out) {
    // A sprite without frames succeeds with an empty list, so a caller that indexes or divides by
    // Count() has to rule that case out first.
    if (s->m_frameCount <= 0) return true;
    // The bitmaps are used only when they cover every frame. With 3 bitmaps for 5 frames, all 5
    // are read back below.
    if (s->m_bitmapCount >= s->m_frameCount) {
        for (int32_t i = 0; i < s->m_frameCount; ++i) out->Add(CopyOf(s->m_ppBitmaps[i]));
        return true;
    }
    for (int32_t i = 0; i < s->m_frameCount; ++i) {
        CBitmap32* b = s->GenerateBitmapDataForFrame(i);
        // Bitmaps already added stay in the caller's list, which deletes them.
        if (b == nullptr) return false;
        out->Add(b);
    }
    return true;
}

// Gives the sprite a bitmap for every frame (read back when it has none). False, with the runtime
// error naming the builtin, when that fails; the sprite is then unchanged.
bool EnsureFrameBitmaps(CSprite* s, const char* builtin) {
    if (s->m_bitmapCount >= s->m_frameCount) return true;
    BitmapList read;
    if (!FramePixels(s, &read)) {
        QxError("%s() - the frames of sprite %d cannot be read back", builtin, s->m_index);
        return false;
    }
    // The old bitmaps go only now that the full set has been read, which is what keeps the sprite
    // unchanged on failure.
    for (int32_t i = 0; i < s->m_bitmapCount; ++i) delete s->m_ppBitmaps[i];
    QX_FREE(s->m_ppBitmaps);
    s->m_bitmapCount = read.Count();
    s->m_ppBitmaps = read.Release(read.Count());
    return true;
}

// A new texture holding the texture's pixels, of its size and format; -1 when it cannot be read.
int32_t CopyTexture(int32_t texture) {
    const TextureEntry* entry = GR_Texture_GetEntry(texture);
    if (entry == nullptr) return -1;
    // A texture made at run time holds its native record from the start; a page is loaded first.
    GLTexture* native =
        entry->native != nullptr && entry->borrowed == 0 ? entry->native : GR_Texture_GetNative(texture);
    if (native == nullptr) return -1;
    const int32_t w = entry->width, h = entry->height;
    uint8_t* pixels = Graphics::ReadTextureRect(native, 0, 0, w, h);
    if (pixels == nullptr) return -1;
    // The byte count follows the native format: 64 x 32 pixels at 4 bytes each make 8192.
    const uint64_t size =
        uint64_t(w) * uint64_t(h) * uint64_t(GR_Texture_FormatBytesPerPixel(native->format));
    const int32_t copy = GR_Texture_CreateFromPixels(w, h, pixels, uint32_t(size), native->format, 0);
    QX_FREE(pixels);
    return copy;
}

// The copy of a record, its texture remapped from the source's list to the copies; error names the
// worker when the texture is not in the list.
uint8_t* CopyRecord(const CSprite* source, const uint8_t* record, const int32_t* copies, const char* worker) {
    // A missing record becomes an empty one with texture -1 rather than null, so callers can read
    // and register the result like any other.
    if (record == nullptr)
        return Sprite_NewFrameRecord(TexturePageEntryFields{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1});
    TexturePageEntryFields f = GR_Texture_ReadPageEntry(record);
    int32_t texture = -1;
    // source->m_pTextures and copies run in parallel: with textures {12, 15} copied to {40, 41}, a
    // record naming 15 comes out naming 41. If an index is listed twice, the later copy is taken.
    for (int32_t j = 0; j < source->m_textureCount; ++j)
        if (source->m_pTextures[j] == f.texture) texture = copies[j];
    // A separate search is needed because texture may be -1 for two reasons: not in the list, or
    // listed but its copy failed. Only the first is reported; both leave the new record with
    // texture -1.
    bool found = false;
    for (int32_t j = 0; j < source->m_textureCount; ++j) found = found || source->m_pTextures[j] == f.texture;
    if (!found)
        g_MainConsole->Output("%s Error duplicating TPE data for sprite %d\n", worker, source->m_index);
    f.texture = int16_t(texture);
    return Sprite_NewFrameRecord(f);
}

// Returns one entry per source texture, in the same order, with -1 where a copy failed, so
// positions still match for CopyRecord(). The caller owns the array and the textures it names.
int32_t* CopyTextures(const CSprite* source) {
    auto* copies =
        static_cast<int32_t*>(QX_MALLOC(uint64_t(std::max(source->m_textureCount, 1)) * sizeof(int32_t)));
    for (int32_t j = 0; j < source->m_textureCount; ++j) copies[j] = CopyTexture(source->m_pTextures[j]);
    return copies;
}

// The box can only grow: (4, 4, 20, 20) joined with (2, 6, 18, 25) gives (2, 4, 20, 25).
void UnionBox(CSprite* s, float l, float t, float r, float b) {
    s->m_bboxLeft = std::min(s->m_bboxLeft, l);
    s->m_bboxTop = std::min(s->m_bboxTop, t);
    s->m_bboxRight = std::max(s->m_bboxRight, r);
    s->m_bboxBottom = std::max(s->m_bboxBottom, b);
}

// A sprite with no record array at all is not counted here, so an empty sprite passes the editors'
// ownership checks.
bool FramesNotOwned(const CSprite* s) {
    return s->m_ppFrames != nullptr && !s->m_ownsFrames;
}

// Appends n texture indices to the sprite's list.
void AppendTextures(CSprite* s, const int32_t* textures, int32_t n) {
    // Only the index values are copied; the array passed in remains the caller's, while the
    // textures it names become this sprite's to free.
    s->m_pTextures = static_cast<int32_t*>(
        QX_REALLOC(s->m_pTextures, uint64_t(std::max(s->m_textureCount + n, 1)) * sizeof(int32_t)));
    for (int32_t j = 0; j < n; ++j) s->m_pTextures[s->m_textureCount + j] = textures[j];
    s->m_textureCount += n;
}

} // namespace

// ---- CSprite ----

void CSprite::FreeFrameTextures() {
    // Entries of -1 mark textures that could not be made or copied and have nothing to free. Frame
    // records are not touched, so any that name these textures must be replaced or dropped by the
    // caller.
    for (int32_t i = 0; i < m_textureCount; ++i)
        if (m_pTextures[i] >= 0) GR_Texture_Free(m_pTextures[i]);
    QX_FREE(m_pTextures);
    m_pTextures = nullptr;
    m_textureCount = 0;
}

void CSprite::Assign(const CSprite* source) {
    // Rejected sources leave this sprite as it was. The self test has to come before Clear(),
    // which would otherwise wipe the very data about to be copied.
    if (source == nullptr || source == this || source->m_kind != SPRITE_KIND_BITMAP) return;
    Clear();
    m_width = source->m_width;
    m_height = source->m_height;
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_transparent = source->m_transparent;
    m_smooth = source->m_smooth;
    m_preload = source->m_preload;
    m_bboxMode = source->m_bboxMode;
    m_maskKind = source->m_maskKind;
    m_xOrigin = source->m_xOrigin;
    m_yOrigin = source->m_yOrigin;
    m_radius = source->m_radius;
    m_frameCount = source->m_frameCount;
    if (FramesNotOwned(source)) {
        // The game data's entries are shared, never freed by this sprite.
        m_ppFrames = source->m_ppFrames;
        m_ownsFrames = false;
        m_ownsFrameArray = false;
    } else if (source->m_ownsFrames && source->m_bitmapCount == 0) {
        // The source owns its records but has no bitmaps, so its textures are duplicated first and
        // each record is then rewritten to name the duplicate.
        int32_t* copies = CopyTextures(source);
        const int32_t n = source->m_ownedFrameCount;
        m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(uint64_t(std::max(n, 1)) * sizeof(uint8_t*)));
        for (int32_t i = 0; i < n; ++i) {
            // Null records stay null, since the new array starts zeroed.
            if (source->m_ppFrames[i] == nullptr) continue;
            m_ppFrames[i] = CopyRecord(source, source->m_ppFrames[i], copies, "CSprite::Assign()");
            GR_Texture_RegisterPageEntry(m_ppFrames[i]);
        }
        // The index array itself becomes the sprite's texture list, so it must not be freed here.
        m_pTextures = copies;
        m_textureCount = source->m_textureCount;
        m_ownsFrames = true;
        m_ownsFrameArray = true;
        m_ownedFrameCount = n;
    } else {
        // The remaining case copies bitmaps and derives the rest from them: textures first,
        // because the records refer to them.
        BitmapList bitmaps;
        for (int32_t i = 0; i < source->m_bitmapCount; ++i) bitmaps.Add(CopyOf(source->m_ppBitmaps[i]));
        m_bitmapCount = bitmaps.Count();
        m_ppBitmaps = bitmaps.Count() > 0 ? bitmaps.Release(bitmaps.Count()) : nullptr;
        CreateFrameTextures();
        MakeFrameRecords();
    }
    BuildMasks();
    if (const CNineSliceData* ns = source->m_pNineSlice) {
        // The nine-slice settings get an object of their own, so later edits to one sprite do not
        // show in the other. Only margins, tile modes and the enabled state are taken over; the
        // copy starts dirty whatever the source's flag says.
        auto* copy = new CNineSliceData();
        copy->m_left = ns->m_left;
        copy->m_top = ns->m_top;
        copy->m_right = ns->m_right;
        copy->m_bottom = ns->m_bottom;
        copy->m_enabled = ns->m_enabled;
        std::copy(std::begin(ns->m_tileMode), std::end(ns->m_tileMode), std::begin(copy->m_tileMode));
        copy->m_dirty = true;
        SetNineSlice(copy);
    }
}

void CSprite::CreateFromSurface(IBitmap* bitmap, bool precise, bool removeBackground, bool smooth,
                                bool preload, int32_t xorig, int32_t yorig, bool plainCopy) {
    // Name and index are carried across Clear(), so the sprite keeps its identity in the table
    // while its contents are replaced.
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    auto* frame = new CBitmap32();
    // With a null bitmap the frame stays empty, and the sprite still ends up with one frame and a
    // size of at least 1 x 1.
    if (bitmap != nullptr) frame->InitFromTBitmap(bitmap, removeBackground, smooth, plainCopy);
    // Sprite frames hold red and blue the other way round from a TBitmap; FrameToTBitmap() makes
    // the same swap on the way out.
    Sprite_SwapRedBlue(frame);
    m_frameCount = 1;
    m_width = std::max(frame->width, 1);
    m_height = std::max(frame->height, 1);
    m_bboxMode = 0;
    m_transparent = removeBackground;
    m_smooth = smooth;
    m_preload = preload;
    m_maskKind = precise ? SPRITE_MASK_PRECISE : SPRITE_MASK_RECTANGLE;
    m_xOrigin = xorig;
    m_yOrigin = yorig;
    m_ppBitmaps = static_cast<CBitmap32**>(QX_CALLOC(sizeof(CBitmap32*)));
    m_ppBitmaps[0] = frame;
    m_bitmapCount = 1;
    CreateFrameTextures();
    MakeFrameRecords();
    // The box is taken from the finished frame, and the masks are built last, once frame, size and
    // box are final.
    ComputeBoundingBox();
    BuildMasks();
}

bool CSprite::AddFromSurface(IBitmap* bitmap, bool removeBackground, bool smooth, bool plainCopy) {
    if (m_kind != SPRITE_KIND_BITMAP || bitmap == nullptr) return false;
    // Held until appended: a raised error unwinds through here.
    std::unique_ptr<CBitmap32> made(new CBitmap32());
    made->InitFromTBitmap(bitmap, removeBackground, smooth, plainCopy);
    // The new bitmap is checked before the sprite is touched, and the existing frames must all be
    // in memory because the array below is extended by one and then counted as complete.
    if (!made->valid || !EnsureFrameBitmaps(this, "sprite_add_from_surface")) return false;
    CBitmap32* frame = made.release();
    Sprite_SwapRedBlue(frame);
    // The first frame decides the sprite's size; later ones are resized to it. A 64 x 48 bitmap
    // added to a 32 x 32 sprite becomes 32 x 32.
    const bool first = m_frameCount <= 0;
    if (first) {
        m_width = frame->width;
        m_height = frame->height;
    } else {
        frame->Resize(m_width, m_height);
    }
    const int32_t oldFrames = std::max(m_frameCount, 0);
    m_ppBitmaps =
        static_cast<CBitmap32**>(QX_REALLOC(m_ppBitmaps, uint64_t(oldFrames + 1) * sizeof(CBitmap32*)));
    m_ppBitmaps[oldFrames] = frame;
    m_frameCount = oldFrames + 1;
    m_bitmapCount = m_frameCount;
    // The old records describe one frame too few; MakeFrameRecords() builds the whole set again
    // once the textures are in place.
    Sprite_FreeFrameRecords(this);
    // One texture per old frame means those can stay, and only the new frame needs one. An empty
    // sprite also lands here, with 0 equal to 0.
    if (m_textureCount == oldFrames) {
        const int32_t texture = GR_Texture_CreateFromBitmap32(frame);
        if (texture >= 0 && m_preload) GR_Texture_Preload(texture);
        AppendTextures(this, &texture, 1);
    } else {
        // The old frames had no textures of their own (they were the game data's).
        CreateFrameTextures();
    }
    MakeFrameRecords();
    // In mode 0 the box follows the pixels, so it is enough to join the new frame's box to the
    // current one instead of scanning the old frames again.
    if (m_bboxMode == 0) {
        float l, t, r, b;
        frame->GetBoundingBox(&l, &t, &r, &b);
        if (first) {
            m_bboxLeft = l, m_bboxTop = t, m_bboxRight = r, m_bboxBottom = b;
            ComputeRadius();
        } else {
            UnionBox(this, l, t, r, b);
        }
    } else {
        ComputeBoundingBox();
    }
    BuildMasks();
    return true;
}

bool CSprite::AddFromSprite(const CSprite* source) {
    if (source == nullptr || source->m_kind != SPRITE_KIND_BITMAP || m_kind != SPRITE_KIND_BITMAP)
        return false;
    if (m_fromGameData || FramesNotOwned(this)) {
        QxError("sprite_merge() requires the destination sprite to have been either duplicated or loaded "
                "dynamically");
        return false;
    }
    // Merging an empty source succeeds and changes nothing.
    const int32_t n = std::max(source->m_frameCount, 0);
    if (n == 0) return true;
    // An empty destination adopts the source's size, which makes the scale factors below 1 for any
    // source with a positive size.
    const bool empty = m_frameCount <= 0;
    const int32_t width = empty ? source->m_width : m_width, height = empty ? source->m_height : m_height;
    // Source records are usable only if they are owned and cover all n frames; otherwise the
    // frames go through pixels.
    const bool sourceRecords = source->m_ownsFrames && source->m_ownedFrameCount >= n;
    if (m_bitmapCount == 0 && (empty || m_ppFrames != nullptr)) {
        // Frames as textures with records: the source's textures are copied, or made from its pixels
        // when it has no records of its own, and its records scaled to this sprite's size.
        BitmapList pixels;
        if (!sourceRecords && !FramePixels(source, &pixels)) {
            QxError("sprite_merge() - the frames of sprite %d cannot be read back", source->m_index);
            return false;
        }
        m_width = width;
        m_height = height;
        // A 64-wide destination and a 32-wide source give sx = 2. The lower bound of 1 avoids
        // dividing by zero.
        const float sx = float(m_width) / float(std::max(source->m_width, 1));
        const float sy = float(m_height) / float(std::max(source->m_height, 1));
        std::vector<uint8_t*> records;
        if (sourceRecords) {
            int32_t* copies = CopyTextures(source);
            // All records are copied before AppendTextures() runs. When a sprite is merged with
            // itself the two texture lists are one, and appending first would make CopyRecord()
            // search past the end of copies.
            for (int32_t i = 0; i < n; ++i)
                records.push_back(
                    CopyRecord(source, source->m_ppFrames[i], copies, "CSprite::AddFromSprite()"));
            AppendTextures(this, copies, source->m_textureCount);
            // Only the index array is released; the textures now belong to this sprite.
            QX_FREE(copies);
        } else {
            for (int32_t i = 0; i < pixels.Count(); ++i) {
                const CBitmap32* b = pixels.At(i);
                const int32_t texture = GR_Texture_CreateFromBitmap32(b);
                AppendTextures(this, &texture, 1);
                records.push_back(Sprite_NewWholeFrameRecord(b->width, b->height, texture));
            }
        }
        const int32_t old = m_ownedFrameCount;
        m_ppFrames = static_cast<uint8_t**>(QX_REALLOC(m_ppFrames, uint64_t(old + n) * sizeof(uint8_t*)));
        for (int32_t i = 0; i < n; ++i) {
            TexturePageEntryFields f = GR_Texture_ReadPageEntry(records[size_t(i)]);
            // Only placement and drawn size are scaled; the rectangle within the texture stays, so
            // the same pixels are stretched. With sx = 2, an offset of 3 becomes 6 and a crop
            // width of 10 becomes 20. Fractions are cut off: 3 at 1.5 gives 4.
            f.xOffset = int16_t(float(f.xOffset) * sx);
            f.yOffset = int16_t(float(f.yOffset) * sy);
            f.cropWidth = int16_t(float(f.cropWidth) * sx);
            f.cropHeight = int16_t(float(f.cropHeight) * sy);
            QX_FREE(records[size_t(i)]);
            // The scaled values go into a new record, and only this final one is registered, after
            // the intermediate record has been freed.
            m_ppFrames[old + i] = Sprite_NewFrameRecord(f);
            GR_Texture_RegisterPageEntry(m_ppFrames[old + i]);
        }
        m_ownsFrames = true;
        m_ownsFrameArray = true;
        m_ownedFrameCount = old + n;
        m_frameCount = std::max(m_frameCount, 0) + n;
        // The source's box is in source pixels and needs the same scaling before it can be joined
        // to this sprite's.
        const float l = source->m_bboxLeft * sx, t = source->m_bboxTop * sy;
        const float r = source->m_bboxRight * sx, b = source->m_bboxBottom * sy;
        if (empty) {
            m_bboxLeft = l, m_bboxTop = t, m_bboxRight = r, m_bboxBottom = b;
        } else {
            UnionBox(this, l, t, r, b);
        }
        ComputeRadius();
    } else {
        BitmapList pixels;
        if (!FramePixels(source, &pixels)) {
            QxError("sprite_merge() - the frames of sprite %d cannot be read back", source->m_index);
            return false;
        }
        // Both sprites' pixels are secured before size, arrays or counts change, so either failure
        // leaves the frames as they were.
        if (!EnsureFrameBitmaps(this, "sprite_merge")) return false;
        m_width = width;
        m_height = height;
        const int32_t old = std::max(m_frameCount, 0);
        m_ppBitmaps =
            static_cast<CBitmap32**>(QX_REALLOC(m_ppBitmaps, uint64_t(old + n) * sizeof(CBitmap32*)));
        for (int32_t i = 0; i < n; ++i) {
            // The list keeps its own bitmap and deletes it on return, so the sprite needs a
            // separate copy.
            CBitmap32* b = CopyOf(pixels.At(i));
            b->Resize(m_width, m_height);
            m_ppBitmaps[old + i] = b;
        }
        m_frameCount = old + n;
        m_bitmapCount = m_frameCount;
        // Every frame now has a bitmap, so textures, records and box are all rebuilt from the
        // complete set.
        CreateFrameTextures();
        MakeFrameRecords();
        ComputeBoundingBox();
    }
    BuildMasks();
    return true;
}

bool CSprite::SetAlphaFromSprite(const CSprite* source) {
    // With no source frames there is no alpha to apply, which counts as success. It also
    // guarantees that alpha.Count() is not zero in the modulo below.
    if (source == nullptr || source->m_frameCount <= 0) return true;
    if (FramesNotOwned(this)) {
        QxError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return false;
    }
    if (FramesNotOwned(source)) {
        QxError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return false;
    }
    BitmapList alpha;
    if (!FramePixels(source, &alpha)) {
        QxError("sprite_set_alpha_from_sprite() - the frames of sprite %d cannot be read back",
                source->m_index);
        return false;
    }
    if (!EnsureFrameBitmaps(this, "sprite_set_alpha_from_sprite")) return false;
    // A shorter source repeats: 5 frames with 2 alpha frames use 0, 1, 0, 1, 0.
    for (int32_t i = 0; i < m_bitmapCount; ++i)
        if (m_ppBitmaps[i] != nullptr) m_ppBitmaps[i]->ApplyAlphaFrom(*alpha.At(i % alpha.Count()));
    // The alpha was changed in the bitmaps only, so the textures have to be made again before
    // drawing can show it.
    CreateFrameTextures();
    MakeFrameRecords();
    return true;
}

TBitmap* CSprite::FrameToTBitmap(int32_t frame) const {
    // Only frames held as bitmaps can be converted; one that exists just as a texture gives null,
    // as no read-back is tried here.
    if (frame < 0 || frame >= m_frameCount || m_kind != SPRITE_KIND_BITMAP || frame >= m_bitmapCount)
        return nullptr;
    const CBitmap32* b = m_ppBitmaps[frame];
    if (b == nullptr || !b->valid) return nullptr;
    // The channel swap works in place, so it is done on a copy to leave the sprite's own frame
    // intact.
    CBitmap32 copy;
    copy.InitCopy(*b);
    Sprite_SwapRedBlue(&copy);
    return copy.ToTBitmap();
}

// ---- The table's workers ----

bool Sprite_Delete(int32_t index) {
    if (Sprite_Get(index) == nullptr) return false;
    Sprite_MarkLoadsStale(index);
    Sprite_DeleteSlot(index);
    return true;
}

int32_t Sprite_Duplicate(int32_t index) {
    const CSprite* source = Sprite_Get(index);
    if (source == nullptr) return -1;
    const int32_t copyIndex = Sprite_AddEmpty();
    CSprite* copy = Sprite_Get(copyIndex);
    copy->Assign(source);
    Sprite_Rename(copyIndex);
    // A copy that already has bitmaps is independent and finished. A source that Assign() refuses
    // also ends here, its new slot still returned.
    if (copy->m_bitmapCount != 0 || copy->m_kind != SPRITE_KIND_BITMAP || copy->m_frameCount <= 0)
        return copyIndex;
    // Frames that are textures only: read back into bitmaps, so the copy shares nothing.
    std::vector<TexturePageEntryFields> old(size_t(copy->m_frameCount), TexturePageEntryFields{});
    // The old records are saved by value now, because the pointers are dropped or replaced below
    // while their crop sizes are still needed.
    for (int32_t i = 0; i < copy->m_frameCount && copy->m_ppFrames != nullptr; ++i)
        if (copy->m_ppFrames[i] != nullptr) old[size_t(i)] = GR_Texture_ReadPageEntry(copy->m_ppFrames[i]);
    BitmapList pixels;
    // If the pixels cannot be read, the copy stays as Assign() left it and remains usable under
    // its index.
    if (!FramePixels(copy, &pixels)) return copyIndex;
    if (FramesNotOwned(copy)) {
        // The shared array is forgotten, not freed: it still belongs to the game data.
        copy->m_ppFrames = nullptr;
        copy->m_ownsFrameArray = false;
    }
    copy->m_bitmapCount = pixels.Count();
    copy->m_ppBitmaps = pixels.Release(pixels.Count());
    copy->CreateFrameTextures();
    copy->MakeFrameRecords();
    for (int32_t i = 0; i < copy->m_ownedFrameCount; ++i) {
        const TexturePageEntryFields& was = old[size_t(i)];
        // The whole-number ratio of drawn width to stored width restores the size of a frame
        // stored smaller than it is drawn. A crop of 64 over a stored 32 gives 2, so a fresh crop
        // width of 32 becomes 64; 48 over 32 rounds down to 1. The height uses the same factor.
        const int32_t r = was.w > 0 ? std::max(was.cropWidth / was.w, 1) : 1;
        TexturePageEntryFields f = GR_Texture_ReadPageEntry(copy->m_ppFrames[i]);
        f.cropWidth = int16_t(f.cropWidth * r);
        f.cropHeight = int16_t(f.cropHeight * r);
        f.originalWidth = f.cropWidth;
        f.originalHeight = f.cropHeight;
        // Rewritten in place: the registered address stays the same.
        uint8_t* fresh = Sprite_NewFrameRecord(f);
        memcpy(copy->m_ppFrames[i], fresh, sizeof f);
        QX_FREE(fresh);
    }
    return copyIndex;
}

bool Sprite_Assign(int32_t destination, int32_t source) {
    const CSprite* from = Sprite_Get(source);
    // The destination may be an empty slot but must lie within the table; this call does not
    // extend it.
    if (from == nullptr || destination < 0 || destination >= g_Sprites.count) return false;
    CSprite* to = Sprite_EnsureSlot(destination);
    if (to == from) return true;
    // Assign() ignores sources of any other kind, so the destination's loads are marked only when
    // its contents will really be replaced.
    if (from->m_kind == SPRITE_KIND_BITMAP) Sprite_MarkLoadsStale(destination);
    to->Assign(from);
    Sprite_Rename(destination);
    return true;
}

// Draws a filled circle on a temporary 64 x 64 surface and turns its pixels into the sprite at
// index. Returns the index, or -1 with the slot untouched when any drawing step fails.
int32_t Sprite_SetFallbackCircle(int32_t index) {
    if (index < 0 || index >= g_Sprites.count) return -1;
    constexpr int32_t kSide = 64;
    const int32_t surface = GR_Surface_Create(kSide, kSide, -1, 6);
    if (surface < 0) return -1;
    if (!GR_Surface_SetTarget(0, surface, -1)) {
        GR_Surface_Free(surface, true);
        return -1;
    }
    // Clearing to zero leaves alpha 0 wherever the circle does not reach. Centre 32 and radius 32
    // make it touch all four edges.
    Graphics::Clear(0x00000000u, 0, CLEAR_COLOUR, 1.0f);
    GR_Draw_Circle(false, 32.0f, 32.0f, 32.0f);
    // The pixels are taken while the surface still exists; the target is then reset before the
    // surface it points to is freed.
    TBitmap* pixels = GR_Surface_Screenshot_Part(surface, 0, 0, kSide, kSide);
    GR_Surface_ResetTarget();
    GR_Surface_Free(surface, true);
    if (pixels == nullptr) return -1;
    // The slot is created or reused only once the pixels are in hand.
    CSprite* sprite = Sprite_EnsureSlot(index);
    Sprite_MarkLoadsStale(index);
    sprite->CreateFromSurface(pixels, true, true, true, false, 0, 0, false);
    Sprite_Rename(index);
    // CreateFromSurface() does not take over the bitmap, so it is released here.
    delete pixels;
    return index;
}
