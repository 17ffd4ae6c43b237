// Sprites loaded while the game runs: from image files of the save area or the bundle, from "data:"
// texts, from vector and skeleton files, and from HTTP bodies (sprite_add of an address). The loaders
// decode on the main thread; sprite_add_ext's asynchronous road is Sprite_AddExt.cpp.
//
// Decoders give bytes R, G, B, A; frame bitmaps hold words 0xAARRGGBB, so every image is swapped once
// on its way in (and FrameToTBitmap swaps back on the way out to a PNG).
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Base64.h"
#include "Files/Base/Console.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Internal.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Vector_Data.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint8_t kAstcMagic[4] = {0x13, 0xAB, 0xA1, 0x5C};
constexpr uint8_t kPngMagic[4] = {0x89, 'P', 'N', 'G'};
// An ASTC file's header: magic, block sizes, then three 24-bit sizes.
constexpr uint32_t kAstcHeaderSize = 16;

// The sprite_add requests whose HTTP transfer has not ended, and those of them whose sprite was
// replaced or deleted since (their completion then leaves the slot alone).
std::unordered_set<SpriteAddRequest*>& LiveRequests() {
    // Allocated on first use and never deleted, so the set stays usable while other static objects
    // are destroyed at exit.
    static auto* set = new std::unordered_set<SpriteAddRequest*>();
    return *set;
}
std::unordered_set<SpriteAddRequest*>& StaleRequests() {
    static auto* set = new std::unordered_set<SpriteAddRequest*>();
    return *set;
}

// Adapts the HTTP layer's untyped user pointer to the request. The request is not freed here but
// in HttpCleanup.
int32_t HttpCompletion(HTTP_REQ_CONTEXT* http, void* user, int32_t* map) {
    return Sprite_AsyncLoadCompleted(http, static_cast<SpriteAddRequest*>(user), map);
}
void HttpCleanup(HTTP_REQ_CONTEXT* http) {
    Sprite_DeleteAsyncLoadRequest(static_cast<SpriteAddRequest*>(http->userData));
    // Cleared so that the context keeps no pointer to the deleted request; a repeated cleanup
    // would then pass null, which the delete function ignores.
    http->userData = nullptr;
}

// Each request is entered in the live set as it is made, since Sprite_MarkLoadsStale finds the
// requests of a slot there. Sprite_DeleteAsyncLoadRequest takes it out again.
SpriteAddRequest* NewRequest(int32_t sprite, int32_t frames, int32_t xorig, int32_t yorig, int32_t flags) {
    auto* request = new SpriteAddRequest{sprite, frames, xorig, yorig, flags};
    LiveRequests().insert(request);
    return request;
}

int32_t Flags(bool precise, bool removeBackground, bool smooth) {
    return (precise ? SPRITE_ADD_PRECISE : 0) | (removeBackground ? SPRITE_ADD_REMOVE_BACKGROUND : 0) |
           (smooth ? SPRITE_ADD_SMOOTH : 0);
}

// Unpacks what Flags() packed, so that a downloaded image is decoded with the same settings as a
// local file. plainCopy is derived, as in Sprite_Add: set exactly when no background is removed.
CSprite::LoadSettings SettingsOf(const SpriteAddRequest& r) {
    CSprite::LoadSettings s;
    s.frames = r.frames;
    s.precise = (r.flags & SPRITE_ADD_PRECISE) != 0;
    s.removeBackground = (r.flags & SPRITE_ADD_REMOVE_BACKGROUND) != 0;
    s.smooth = (r.flags & SPRITE_ADD_SMOOTH) != 0;
    s.xorig = r.xorig;
    s.yorig = r.yorig;
    s.plainCopy = !s.removeBackground;
    return s;
}

// A file name resolves when it is a "data:" text or a file of either area.
bool Resolves(const char* name) {
    return strncmp(name, "data:", 5) == 0 || LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}

// The whole file of the save area, else of the bundle; null when neither has it.
uint8_t* ReadEitherArea(const char* name, int32_t* size) {
    // The save area is asked first, so a file there hides a bundle file of the same name. The
    // caller frees the returned block with QX_FREE.
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
    return nullptr;
}

// Lowest byte first: the bytes 00 02 00 give 512. The casts come before the shifts so that these
// are done unsigned.
uint32_t U24(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Goes by m_ownedFrameCount, so MakeFrameRecords must set that count before calling it.
// Sprite_FreeFrameRecords undoes the registration.
void RegisterRecords(CSprite* sprite) {
    for (int32_t i = 0; i < sprite->m_ownedFrameCount; ++i)
        if (sprite->m_ppFrames[i] != nullptr) GR_Texture_RegisterPageEntry(sprite->m_ppFrames[i]);
}

} // namespace

// ---- Helpers shared with the editing workers ----

bool Sprite_IsAddress(const char* name) {
    return strncmp(name, "http://", 7) == 0 || strncmp(name, "https://", 8) == 0;
}

// The extension is given with its dot and compared without regard to case, from the last dot of
// the name: "a.b.QXS" matches ".qxs", "a.qxs.png" does not.
bool Sprite_HasExtension(const char* name, const char* extension) {
    const char* dot = strrchr(name, '.');
    return dot != nullptr && strcasecmp(dot, extension) == 0;
}

// Covers both kinds of load on their way to the slot: the HTTP requests kept here and the
// texture-load manager's. The HTTP transfers are not stopped; their completion sees the mark and
// leaves the sprite alone.
void Sprite_MarkLoadsStale(int32_t index) {
    for (SpriteAddRequest* r : LiveRequests())
        if (r->sprite == index) StaleRequests().insert(r);
    Sprite_MarkManagerRequestsDeleted(index);
}

// Writes the fields as 11 16-bit values, low byte first, whatever the machine's own byte order: a
// width of 300 (0x012C) is stored as 2C 01, a texture of -1 as FF FF. The caller owns the block.
uint8_t* Sprite_NewFrameRecord(const TexturePageEntryFields& fields) {
    auto* record = static_cast<uint8_t*>(QX_MALLOC(sizeof fields));
    int16_t v[11] = {fields.x,
                     fields.y,
                     fields.w,
                     fields.h,
                     fields.xOffset,
                     fields.yOffset,
                     fields.cropWidth,
                     fields.cropHeight,
                     fields.originalWidth,
                     fields.originalHeight,
                     fields.texture};
    for (int i = 0; i < 11; ++i) {
        record[2 * i] = uint8_t(uint16_t(v[i]));
        record[2 * i + 1] = uint8_t(uint16_t(v[i]) >> 8);
    }
    return record;
}

// The record of a frame that fills its texture: it starts at 0, 0, has no offset, and its source,
// crop and original sizes are all equal.
uint8_t* Sprite_NewWholeFrameRecord(int32_t width, int32_t height, int32_t texture) {
    const auto w = int16_t(width), h = int16_t(height);
    return Sprite_NewFrameRecord(TexturePageEntryFields{0, 0, w, h, 0, 0, w, h, w, h, int16_t(texture)});
}

// Handles three kinds of ownership: records and array owned (both freed), only the array owned
// (the records are left to their owner), or neither (the pointer is just dropped). Afterwards the
// sprite has no frames and owns none.
void Sprite_FreeFrameRecords(CSprite* s) {
    if (s->m_ppFrames != nullptr && s->m_ownsFrames) {
        for (int32_t i = 0; i < s->m_ownedFrameCount; ++i) {
            if (s->m_ppFrames[i] == nullptr) continue;
            // Unregistered while the record still exists, so that the texture table is not left
            // with a pointer to freed memory.
            GR_Texture_UnregisterPageEntry(s->m_ppFrames[i]);
            QX_FREE(s->m_ppFrames[i]);
        }
    }
    if (s->m_ownsFrames || s->m_ownsFrameArray) QX_FREE(s->m_ppFrames);
    s->m_ppFrames = nullptr;
    s->m_ownsFrames = false;
    s->m_ownsFrameArray = false;
    s->m_ownedFrameCount = 0;
}

// Exchanges bits 0-7 with bits 16-23 and keeps alpha and green: 0x11223344 becomes 0x11443322.
// Running it twice restores the input, so each image must pass through it exactly once per
// direction.
void Sprite_SwapRedBlue(CBitmap32* bitmap) {
    if (bitmap == nullptr || !bitmap->valid) return;
    const uint64_t n = uint64_t(bitmap->width) * uint64_t(bitmap->height);
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t p = bitmap->pixels[i];
        bitmap->pixels[i] = (p & 0xFF00FF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu);
    }
}

// ---- Textures and records ----

void CSprite::CreateFrameTextures(bool raw) {
    // Makes one texture per frame bitmap, with the same index in both arrays. With raw set, a
    // native texture of the bitmap's size is wrapped and the pixels are not read. A frame whose
    // texture fails keeps -1 and the loop goes on.
    FreeFrameTextures();
    // Entries of the game data or of another sprite keep their own textures.
    if (m_ppFrames != nullptr && !m_ownsFrames) return;
    if (m_bitmapCount <= 0) return;
    m_pTextures = static_cast<int32_t*>(QX_MALLOC(uint64_t(m_bitmapCount) * sizeof(int32_t)));
    m_textureCount = m_bitmapCount;
    for (int32_t i = 0; i < m_bitmapCount; ++i) {
        const CBitmap32* b = m_ppBitmaps[i];
        int32_t texture = -1;
        if (raw && b != nullptr) {
            GLTexture* native = Graphics::AllocTexture(b->width, b->height, 1, GLALLOC_RECORD_ONLY, 6);
            if (native != nullptr) texture = GR_Texture_WrapNative(native, b->width, b->height);
        } else {
            texture = GR_Texture_CreateFromBitmap32(b);
        }
        m_pTextures[i] = texture;
        // m_preload is read here, so loaders set it before calling this method.
        if (texture >= 0 && m_preload) GR_Texture_Preload(texture);
    }
}

// Must follow CreateFrameTextures, because each record stores its frame's texture index; a frame
// without a texture gets -1. Records borrowed from elsewhere are left as they are.
void CSprite::MakeFrameRecords() {
    if (m_ppFrames != nullptr && !m_ownsFrames) return;
    Sprite_FreeFrameRecords(this);
    if (m_bitmapCount <= 0) return;
    m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(uint64_t(m_bitmapCount) * sizeof(uint8_t*)));
    for (int32_t i = 0; i < m_bitmapCount; ++i) {
        const CBitmap32* b = m_ppBitmaps[i];
        const int32_t texture = i < m_textureCount ? m_pTextures[i] : -1;
        m_ppFrames[i] =
            Sprite_NewWholeFrameRecord(b != nullptr ? b->width : 0, b != nullptr ? b->height : 0, texture);
    }
    // The ownership flags and the count are set once the array is filled, and before
    // RegisterRecords, which loops up to that count.
    m_ownsFrames = true;
    m_ownsFrameArray = true;
    m_ownedFrameCount = m_bitmapCount;
    RegisterRecords(this);
}

// ---- Loaders ----

bool CSprite::LoadStrip(IBitmapLoader* loader, bool removeBackground, bool smooth, int32_t frames,
                        bool plainCopy) {
    // Only the loader's first bitmap is used. It belongs to this method, which deletes it, while
    // the loader stays the caller's.
    IBitmap* image = loader != nullptr && loader->GetCount() > 0 ? loader->GetBitmap(0) : nullptr;
    // The old contents go before the new image is checked, so a failed load leaves the sprite
    // cleared.
    Clear();
    // A frame count of 0 or less is taken as 1, which also keeps the divisions below from dividing
    // by zero.
    const int32_t n = std::max(frames, 1);
    CBitmap32 whole;
    if (image != nullptr) whole.InitFromTBitmap(image, removeBackground, smooth, plainCopy);
    delete image;
    // A strip narrower than its frame count has no frame of a whole pixel.
    if (!whole.valid || whole.width / n < 1) {
        g_MainConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return false;
    }
    // Swapped once on the whole strip, before it is cut, so the frames copied from it already have
    // the right byte order.
    Sprite_SwapRedBlue(&whole);
    m_transparent = removeBackground;
    m_smooth = smooth;
    m_frameCount = n;
    // Whole-number division: a strip 130 wide with 4 frames gives frames of 32 and leaves the last
    // 2 columns unused. Three pixels for 4 frames would give 0 and has been refused above.
    m_width = whole.width / n;
    m_height = whole.height;
    m_ppBitmaps = static_cast<CBitmap32**>(QX_CALLOC(uint64_t(n) * sizeof(CBitmap32*)));
    m_bitmapCount = n;
    for (int32_t i = 0; i < n; ++i) {
        m_ppBitmaps[i] = new CBitmap32();
        m_ppBitmaps[i]->InitSubRect(whole, i * m_width, 0, m_width, m_height);
    }
    return true;
}

// Carries decoded pixels all the way to a drawable sprite: LoadStrip cuts the frame bitmaps, then
// textures, records, bounding box and masks are built from them in that order. rgba stays the
// caller's.
bool CSprite::LoadFromPixels(const uint8_t* rgba, int32_t width, int32_t height,
                             const LoadSettings& settings) {
    BitmapLoader* loader = BitmapLoader_CreateFromPixels(rgba, width, height);
    const bool ok =
        LoadStrip(loader, settings.removeBackground, settings.smooth, settings.frames, settings.plainCopy);
    // Deleted before ok is tested, so both outcomes release it.
    delete loader;
    if (!ok) return false;
    m_bboxMode = 0;
    m_preload = true;
    m_maskKind = settings.precise ? SPRITE_MASK_PRECISE : SPRITE_MASK_RECTANGLE;
    m_xOrigin = settings.xorig;
    m_yOrigin = settings.yorig;
    CreateFrameTextures();
    MakeFrameRecords();
    ComputeBoundingBox();
    BuildMasks();
    return true;
}

bool CSprite::LoadASTC(const uint8_t* bytes, uint32_t size, bool /*precise*/, int32_t xorig, int32_t yorig) {
    if (bytes == nullptr || size < kAstcHeaderSize) return false;
    // The magic takes bytes 0-3 and the block sizes 4-6, so the width starts at 7 and the height
    // at 10. Both are checked before Clear(), and a bad header therefore leaves the sprite's old
    // contents in place.
    const int32_t width = int32_t(U24(bytes + 7)), height = int32_t(U24(bytes + 10));
    if (width < 1 || height < 1 || width > kImageMaxSide || height > kImageMaxSide) return false;
    Clear();
    // A single frame whatever count was asked for: DecodeImage does not pass settings.frames on.
    m_frameCount = 1;
    m_width = width;
    m_height = height;
    // The one frame bitmap keeps only the size: its texture is made raw (compressed data has no
    // pixels to read), so the box of visible pixels is empty and no mask can come from it.
    m_ppBitmaps = static_cast<CBitmap32**>(QX_CALLOC(sizeof(CBitmap32*)));
    m_ppBitmaps[0] = new CBitmap32();
    m_ppBitmaps[0]->width = width;
    m_ppBitmaps[0]->height = height;
    m_bitmapCount = 1;
    m_bboxMode = 0;
    m_preload = true;
    m_maskKind = SPRITE_MASK_RECTANGLE;
    m_xOrigin = xorig;
    m_yOrigin = yorig;
    CreateFrameTextures(true);
    MakeFrameRecords();
    ComputeBoundingBox();
    BuildMasks();
    return true;
}

// The format is chosen by the first bytes and not by name or declared type, so a PNG named ".jpg"
// still loads. An unknown format returns false before the sprite is changed.
bool CSprite::DecodeImage(const uint8_t* bytes, uint32_t size, const LoadSettings& settings) {
    // Four bytes are the most that the signature tests below read.
    if (bytes == nullptr || size < 4) return false;
    if (memcmp(bytes, kAstcMagic, 4) == 0)
        return LoadASTC(bytes, size, settings.precise, settings.xorig, settings.yorig);
    int32_t width = -1, height = -1;
    uint8_t* pixels = nullptr;
    if (memcmp(bytes, "GIF8", 4) == 0) {
        pixels = ReadGIF(bytes, size, &width, &height, false, true);
    } else if (memcmp(bytes, kPngMagic, 4) == 0) {
        pixels = DecodePNG_Owned(bytes, size, &width, &height, kImageMaxSide);
    } else if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        pixels = DecodeJPEG_NoRaise(bytes, size, &width, &height);
    } else {
        return false;
    }
    if (pixels == nullptr) return false;
    const bool ok = LoadFromPixels(pixels, width, height, settings);
    // LoadFromPixels works on the pixels without taking them, so they are freed here whether it
    // succeeded or not.
    QX_FREE(pixels);
    return ok;
}

bool CSprite::LoadFromFile(const char* name, const LoadSettings& settings) {
    if (name == nullptr) return false;
    const size_t length = strlen(name);
    // A length above 4 keeps the start of the five-character comparison inside the name.
    if (length > 4 && strcasecmp(name + length - 5, ".json") == 0) {
        auto* skeleton = new SkeletonSpriteData();
        // The skeleton is built apart from the sprite, with -1 asking for a synchronous load. The
        // sprite takes it over only when it is valid.
        if (SkeletonSprite_LoadFromFiles(skeleton, name, -1) && SkeletonSprite_IsValid(skeleton)) {
            // Clears the old contents first; m_pSkeleton is set afterwards so that the new
            // skeleton is not part of what is cleared, and before GetSkeletonSize, which measures
            // it.
            Clear();
            m_pSkeleton = skeleton;
            m_kind = SPRITE_KIND_SKELETON;
            m_frameCount = SPRITE_SKELETON_FRAMES;
            GetSkeletonSize(&m_width, &m_height);
            m_bboxMode = 1;
            m_maskKind = SPRITE_MASK_RECTANGLE;
            m_xOrigin = settings.xorig;
            m_yOrigin = settings.yorig;
            ComputeBoundingBox();
            return true;
        }
        // Free releases only what the object holds, hence the separate delete. Control then goes
        // on to the image path, where the file is judged by its first bytes.
        SkeletonSprite_Free(skeleton);
        delete skeleton;
    }
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (strncmp(name, "data:", 5) == 0) {
        // Everything up to the first comma is skipped: in "data:image/png;base64,..." the type is
        // not looked at, and DecodeImage goes by the decoded bytes. Without a comma the load
        // fails.
        const char* comma = strchr(name, ',');
        if (comma == nullptr) return false;
        const int32_t decoded = base64_decoded_length(comma + 1);
        if (decoded <= 0) return false;
        bytes = static_cast<uint8_t*>(QX_MALLOC(uint64_t(decoded)));
        // The size used from here on is the decoder's result, not the length worked out for the
        // buffer; a result of 0 or less is refused below.
        size = Base64_Decode(comma + 1, decoded, bytes, false);
    } else {
        bytes = ReadEitherArea(name, &size);
        if (bytes == nullptr) return false;
    }
    const bool ok = size > 0 && DecodeImage(bytes, uint32_t(size), settings);
    QX_FREE(bytes);
    return ok;
}

// A file that cannot be read leaves the sprite untouched. Once reading has succeeded the old
// contents are cleared, and a parse error ends with an empty sprite and a message on the console.
bool CSprite::LoadVectorFile(const char* name, int32_t xorig, int32_t yorig) {
    int32_t size = 0;
    uint8_t* bytes = ReadEitherArea(name, &size);
    if (bytes == nullptr) return false;
    Clear();
    VectorInput in;
    in.base = bytes;
    in.size = uint64_t(size);
    in.start = 0;
    std::string error;
    const bool ok = LoadSWF(in, float(xorig), float(yorig), &error);
    // The input points into bytes, so the block is freed only after LoadSWF has returned.
    QX_FREE(bytes);
    if (!ok) {
        g_MainConsole->Output("Error: %s: %s\n", name, error.c_str());
        Clear();
        return false;
    }
    m_kind = SPRITE_KIND_VECTOR;
    m_xOrigin = xorig;
    m_yOrigin = yorig;
    return true;
}

// ---- The table's workers ----

int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBackground, bool smooth,
                   int32_t xorig, int32_t yorig) {
    if (name == nullptr) return -1;
    // The slot is made first, because an address returns its index at once and the sprite is
    // filled in by the completion. For a local load, failure takes the slot away again.
    const int32_t index = Sprite_AddEmpty();
    if (Sprite_IsAddress(name)) {
        SpriteAddRequest* request =
            NewRequest(index, frames, xorig, yorig, Flags(precise, removeBackground, smooth));
        Http_Get(name, &HttpCompletion, &HttpCleanup, request, g_HttpConnectTimeoutMs);
        return index;
    }
    bool ok = false;
    if (Resolves(name)) {
        CSprite* sprite = Sprite_Get(index);
        // A "data:" text is kept off the vector road even if its characters happen to end in
        // ".qxs".
        if (strncmp(name, "data:", 5) != 0 && Sprite_HasExtension(name, ".qxs")) {
            ok = sprite->LoadVectorFile(name, xorig, yorig);
        } else {
            CSprite::LoadSettings s{frames, precise, removeBackground, smooth,
                                    xorig,  yorig,   !removeBackground};
            ok = sprite->LoadFromFile(name, s);
        }
    }
    if (!ok) {
        // The slot added above is still the last one, so dropping the last removes just that one.
        Sprite_DropLastSlot();
        return -1;
    }
    Sprite_Rename(index);
    return index;
}

bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBackground,
                    bool smooth, int32_t xorig, int32_t yorig) {
    if (name == nullptr || index < 0 || index >= g_Sprites.count) return false;
    if (Sprite_IsAddress(name)) {
        Sprite_EnsureSlot(index);
        // Must come before NewRequest: the new request has the same slot number and would
        // otherwise be marked stale along with the old ones.
        Sprite_MarkLoadsStale(index);
        SpriteAddRequest* request = NewRequest(index, frames, xorig, yorig,
                                               Flags(precise, removeBackground, smooth) | SPRITE_ADD_REPLACE);
        Http_Get(name, &HttpCompletion, &HttpCleanup, request, g_HttpConnectTimeoutMs);
        // For an address, false means only that nothing has been replaced yet; the outcome arrives
        // with the image-loaded event.
        return false;
    }
    // Tested before the slot is touched, so a name that leads nowhere keeps the sprite and the
    // loads already on their way to it.
    if (!Resolves(name)) return false;
    CSprite* sprite = Sprite_EnsureSlot(index);
    // Loads still on their way would overwrite what this one puts here.
    Sprite_MarkLoadsStale(index);
    CSprite::LoadSettings s{frames, precise, removeBackground, smooth, xorig, yorig, !removeBackground};
    const bool ok = sprite->LoadFromFile(name, s);
    // Done after a failed load too, since LoadStrip may have cleared the sprite, and the
    // instances' bounding boxes must follow what it holds now.
    Sprite_Rename(index);
    Instances_RefreshBBoxForSprite(index);
    return ok;
}

// Adds the empty slot that the load will fill and reports it through index, which may be null. The
// request stays registered until it is passed to Sprite_DeleteAsyncLoadRequest.
SpriteAddRequest* Sprite_NewAsyncLoadRequest(int32_t* index, int32_t xorig, int32_t yorig, int32_t frames,
                                             int32_t flags) {
    const int32_t sprite = Sprite_AddEmpty();
    if (index != nullptr) *index = sprite;
    return NewRequest(sprite, frames, xorig, yorig, flags);
}

void Sprite_DeleteAsyncLoadRequest(SpriteAddRequest* request) {
    if (request == nullptr) return;
    // Taken out of both sets before the delete. An address left in the stale set could be given to
    // a later request, whose image would then be dropped.
    LiveRequests().erase(request);
    StaleRequests().erase(request);
    delete request;
}

// Fills the slot if the response allows it, then builds the event's map in either case, so a
// failed load is reported too. The request stays alive; the HTTP cleanup deletes it.
int32_t Sprite_AsyncLoadCompleted(HTTP_REQ_CONTEXT* http, SpriteAddRequest* request, int32_t* map) {
    const char* url = http != nullptr && http->url != nullptr ? http->url : "";
    const int32_t httpStatus = http != nullptr ? http->httpStatus : 0;
    const int32_t index = request != nullptr ? request->sprite : -1;
    const bool body = http != nullptr && http->responded != 0 && http->data != nullptr && http->received > 0;
    bool decoded = false;
    CSprite* sprite = Sprite_Get(index);
    // A stale request skips the decoding, so the slot keeps what was put there since; its event
    // still goes out, with status -1.
    const bool stale = request != nullptr && StaleRequests().count(request) != 0;
    if (httpStatus == 200 && body && sprite != nullptr && !stale) {
        decoded = sprite->DecodeImage(reinterpret_cast<const uint8_t*>(http->data), uint32_t(http->received),
                                      SettingsOf(*request));
        if (!decoded) g_MainConsole->Output("Failed to decode data in Sprite_Add %s\n", url);
        Sprite_Rename(index);
        Instances_RefreshBBoxForSprite(index);
    }
    // Success is a sprite made from a 200 response: an error page or an undecodable body is a failure.
    const int32_t m =
        DsMap_CreateFromPairs(4, "filename", 0.0, url, "id", double(index), nullptr, "http_status",
                              double(httpStatus), nullptr, "status", decoded ? 0.0 : -1.0, nullptr);
    if (map != nullptr) *map = m;
    return ASYNC_EVENT_IMAGE_LOADED;
}
