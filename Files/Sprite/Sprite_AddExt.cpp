// sprite_add_ext: the asynchronous road through the texture-load manager. The file (or HTTP body) is
// stored in the manager's request, decoded on a job worker into frame records cut to each frame's
// visible pixels, and on the main thread the sprite takes the bytes as its texture with the records
// (ApplyAsyncLoad); the manager then posts event 60.
//
// Threads: the read, HTTP and decode completions find their request by id under "TextureLoadMutex"
// and touch only it; the sprite is touched on the main thread alone.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/Linux/Http.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Runner/Runner.h"
#include "Files/Base/Console.h"
#include "Files/Sprite/Sprite_Internal.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

// Request states this road sets (the manager's table names the rest).
constexpr int32_t kDecoding = 5;
constexpr int32_t kDataReady = 6;
constexpr int32_t kReadFailed = 13;
constexpr int32_t kDecodeFailed = 14;

// A decode job's own copy of the bytes, so that a request dropped meanwhile frees nothing it reads.
struct DecodeJob {
    int64_t id;
    uint8_t* bytes;
};

// The frame records and box of a decoded strip (see ApplyAsyncLoad): each frame's record covers its
// visible pixels; a frame without one gets a 1 x 1 record of target size 0, which draws nothing.
void CutFrames(SpriteLoadRequest* r, const uint8_t* rgba, int32_t width, int32_t height) {
    const int32_t n = r->frameCount;
    const int32_t m = width / n;
    r->frameRecords = static_cast<uint8_t**>(QX_CALLOC(uint64_t(n) * sizeof(uint8_t*)));
    float left = FLT_MAX, right = -FLT_MAX, top = FLT_MAX, bottom = -FLT_MAX;
    for (int32_t i = 0; i < n; ++i) {
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = rgba + (int64_t(y) * width + int64_t(i) * m) * 4;
            for (int32_t c = 0; c < m; ++c) {
                if (row[c * 4 + 3] == 0) continue;
                x0 = std::min(x0, i * m + c);
                x1 = std::max(x1, i * m + c);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
        TexturePageEntryFields f{};
        f.originalWidth = int16_t(m);
        f.originalHeight = int16_t(height);
        f.texture = -1;
        if (x1 < 0) {
            f.x = int16_t(i * m);
            f.w = f.h = 1;
        } else {
            f.x = int16_t(x0);
            f.y = int16_t(y0);
            f.w = f.cropWidth = int16_t(x1 - x0 + 1);
            f.h = f.cropHeight = int16_t(y1 - y0 + 1);
            f.xOffset = int16_t(x0 - i * m);
            f.yOffset = int16_t(y0);
            left = std::min(left, float(x0 - i * m));
            right = std::max(right, float(x1 - i * m));
            top = std::min(top, float(y0));
            bottom = std::max(bottom, float(y1));
        }
        r->frameRecords[i] = Sprite_NewFrameRecord(f);
    }
    if (right < left) left = right = top = bottom = 0.0f;
    r->bbox[0] = left;
    r->bbox[1] = top;
    r->bbox[2] = right;
    r->bbox[3] = bottom;
}

void DecodeDone(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    auto* job = static_cast<DecodeJob*>(user);
    TextureLoad_WithSpriteRequest(job->id, [&](SpriteLoadRequest* r) {
        // A strip narrower than its frame count has no frame of a whole pixel.
        if (pixels == nullptr || width / std::max(r->frameCount, 1) < 1) {
            r->state.store(kDecodeFailed);
            return;
        }
        r->frameCount = std::max(r->frameCount, 1);
        r->imageWidth = width;
        r->imageHeight = height;
        CutFrames(r, pixels, width, height);
        if (r->prefetch) {
            r->pixels = pixels;
            pixels = nullptr;
        }
        r->state.store(kDataReady);
    });
    QX_FREE(pixels);
    QX_FREE(job->bytes);
    delete job;
}

// Under the lock: starts the decoder the bytes' first bytes name.
void StartDecode(SpriteLoadRequest* r) {
    const uint8_t* d = r->data;
    const uint32_t n = r->dataSize;
    auto* job = new DecodeJob{r->id, static_cast<uint8_t*>(QX_MALLOC(n))};
    memcpy(job->bytes, d, n);
    bool (*decode)(const void*, size_t, ImageDecodeCallback, void*, int32_t, bool) = nullptr;
    const char* format = nullptr;
    if (n >= 4 && memcmp(d, "GIF8", 4) == 0) {
        decode = &GIF_DecodeAsync, format = "GIF";
    } else if (n >= 4 && d[0] == 0x89 && memcmp(d + 1, "PNG", 3) == 0) {
        decode = &PNG_DecodeAsync, format = "PNG";
    } else if (n >= 4 && (memcmp(d, "fioq", 4) == 0 || memcmp(d, "2zoq", 4) == 0)) {
        decode = &QOIF_DecodeAsync, format = "QIOF";
    } else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        decode = &JPEG_DecodeAsync, format = "JPEG";
    }
    r->state.store(kDecoding);
    if (decode == nullptr || !decode(job->bytes, n, &DecodeDone, job, -1, false)) {
        if (format != nullptr) g_MainConsole->Output("sprite_add_ext() - couldn't decompress %s\n", format);
        QX_FREE(job->bytes);
        delete job;
        r->state.store(kDecodeFailed);
    }
}

// Under the lock: the file or body arrived (bytes copied), or did not. A file read has no transfer, so
// its HTTP status is 0 (kFileRead).
constexpr int32_t kFileRead = 0;
void StoreBytes(SpriteLoadRequest* r, const uint8_t* data, int32_t size, int32_t httpStatus) {
    r->httpStatus = httpStatus;
    if (r->spriteDeleted != 0) {
        r->state.store(8);
        return;
    }
    // A sprite deleted meanwhile has marked its request (above); the table is the main thread's.
    const bool answered = httpStatus == kFileRead || httpStatus == 200;
    if (data == nullptr || size <= 0 || !answered) {
        r->state.store(kReadFailed);
        return;
    }
    QX_FREE(r->data);
    r->data = static_cast<uint8_t*>(QX_MALLOC(uint64_t(size)));
    memcpy(r->data, data, size_t(size));
    r->dataSize = uint32_t(size);
    StartDecode(r);
}

void DataRead(const uint8_t* data, int32_t size, void* user) {
    const int64_t id = *static_cast<const int64_t*>(user);
    TextureLoad_WithSpriteRequest(id, [&](SpriteLoadRequest* r) { StoreBytes(r, data, size, kFileRead); });
}

// A finished transfer's body on its way to the request.
struct HttpBody {
    int64_t id;
    uint8_t* bytes; // memory manager, null without a body
    int32_t size;
    int32_t status;
};

void DropBody(void* user) {
    auto* body = static_cast<HttpBody*>(user);
    QX_FREE(body->bytes);
    delete body;
}

void StoreBody(void* user) {
    auto* body = static_cast<HttpBody*>(user);
    TextureLoad_WithSpriteRequest(body->id, [&](SpriteLoadRequest* r) {
        StoreBytes(r, body->bytes, body->size, body->status);
    });
    DropBody(body);
}

// Runs inside the pump, which holds "HttpMutex"; the manager posts its events under its own lock, so
// the body is stored by a job that takes the manager's lock alone.
int32_t HttpDone(HTTP_REQ_CONTEXT* http, void* user, int32_t* map) {
    const bool answered = http->responded != 0 && http->data != nullptr && http->received > 0;
    auto* body = new HttpBody{*static_cast<const int64_t*>(user), nullptr, 0, http->httpStatus};
    if (answered) {
        body->size = http->received;
        body->bytes = static_cast<uint8_t*>(QX_MALLOC(uint64_t(body->size)));
        memcpy(body->bytes, http->data, size_t(body->size));
    }
    // Without workers nothing else takes the manager's lock, so the body is stored at once.
    if (g_pJobManager == nullptr || g_pJobManager->AddJob(&StoreBody, &DropBody, body, -1, nullptr, 0, false) < 0)
        StoreBody(body);
    *map = -1;
    return 0;
}

void HttpIdCleanup(HTTP_REQ_CONTEXT* http) {
    delete static_cast<int64_t*>(http->userData);
    http->userData = nullptr;
}

void PostImmediateEvent(const char* name, int32_t status) {
    const int32_t map = DsMap_CreateFromPairs(4, "filename", 0.0, name, "id", -1.0, nullptr, "http_status",
                                              0.0, nullptr, "status", double(status), nullptr);
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_IMAGE_LOADED);
}

bool TakeData(SpriteLoadRequest* r) {
    CSprite* sprite = Sprite_Get(r->spriteIndex);
    if (sprite == nullptr) return false;
    const bool ok = sprite->ApplyAsyncLoad(r);
    Sprite_Rename(r->spriteIndex);
    if (ok) Instances_RefreshBBoxForSprite(r->spriteIndex);
    return ok;
}

void FreeUnhanded(SpriteLoadRequest* r) {
    if (r->frameRecords != nullptr)
        for (int32_t i = 0; i < r->frameCount; ++i) QX_FREE(r->frameRecords[i]);
    QX_FREE(r->frameRecords);
    r->frameRecords = nullptr;
    QX_FREE(r->pixels);
    r->pixels = nullptr;
    if (auto* skeleton = static_cast<SkeletonSpriteData*>(r->skeletonData)) {
        SkeletonSprite_Free(skeleton);
        delete skeleton;
        r->skeletonData = nullptr;
    }
}

} // namespace

void Sprite_InstallLoadCalls() {
    g_SpriteLoadCalls = SpriteLoadCalls{&Sprite_Exists, &TakeData, &FreeUnhanded};
}

void Sprite_MarkManagerRequestsDeleted(int32_t index) {
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->MarkSpriteDeleted(index);
}

int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorig, int32_t yorig, bool prefetch) {
    if (name == nullptr) return -1;
    const int32_t index = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(index);
    if (Sprite_IsAddress(name)) {
        if (g_pTextureLoadManager == nullptr) {
            PostImmediateEvent(name, -4);
            Sprite_DropLastSlot();
            return -1;
        }
        SpriteLoadRequest* r =
            g_pTextureLoadManager->NewSpriteRequest(index, name, std::max(frames, 1), xorig, yorig, prefetch);
        g_pTextureLoadManager->ProcessSpriteRequest(r, true);
        Http_Get(name, &HttpDone, &HttpIdCleanup, new int64_t(r->id), g_HttpConnectTimeoutMs);
        return index;
    }
    bool fromBundle = false;
    if (!LoadSave_SaveFileExists(name)) {
        if (!LoadSave_BundleFileExists(name)) {
            PostImmediateEvent(name, -3);
            Sprite_DropLastSlot();
            return -1;
        }
        fromBundle = true;
    }
    const bool started = Sprite_HasExtension(name, ".qxs")
                             ? sprite->LoadVectorFile(name, xorig, yorig)
                             : sprite->StartAsyncLoad(name, frames, xorig, yorig, prefetch, fromBundle);
    Sprite_Rename(index);
    if (!started) {
        PostImmediateEvent(name, -4);
        Sprite_DropLastSlot();
        return -1;
    }
    return index;
}

bool CSprite::StartAsyncLoad(const char* name, int32_t frames, int32_t xorig, int32_t yorig, bool prefetch,
                             bool fromBundle) {
    if (g_pTextureLoadManager == nullptr || name == nullptr) return false;
    SpriteLoadRequest* r =
        g_pTextureLoadManager->NewSpriteRequest(m_index, name, std::max(frames, 1), xorig, yorig, prefetch);
    const int64_t id = r->id;
    const size_t length = strlen(name);
    if (length > 4 && strcasecmp(name + length - 5, ".json") == 0) {
        auto* skeleton = new SkeletonSpriteData();
        r->skeletonData = skeleton;
        g_pTextureLoadManager->ProcessSpriteRequest(r, true);
        if (!SkeletonSprite_LoadFromFiles(skeleton, name, id)) {
            g_pTextureLoadManager->CancelSpriteRequest(r);
            return false;
        }
        return true;
    }
    g_pTextureLoadManager->ProcessSpriteRequest(r, true);
    int64_t box = id;
    if (!fromBundle) {
        int32_t size = 0;
        uint8_t* data = LoadSave_ReadSaveFile(name, &size);
        DataRead(data, data != nullptr ? size : 0, &box);
        QX_FREE(data);
        return true;
    }
    if (!LoadSave_ReadBundleFileCallback(name, &DataRead, &box)) {
        g_pTextureLoadManager->CancelSpriteRequest(r);
        return false;
    }
    return true;
}

bool CSprite::ApplyAsyncLoad(SpriteLoadRequest* r) {
    Clear();
    m_xOrigin = r->xorig;
    m_yOrigin = r->yorig;
    if (auto* skeleton = static_cast<SkeletonSpriteData*>(r->skeletonData)) {
        SkeletonSprite_FinishAsyncPages(r);
        if (!SkeletonSprite_IsValid(skeleton)) return false;
        m_pSkeleton = skeleton;
        r->skeletonData = nullptr;
        m_kind = SPRITE_KIND_SKELETON;
        m_frameCount = SPRITE_SKELETON_FRAMES;
        GetSkeletonSize(&m_width, &m_height);
        m_bboxMode = 1;
        m_maskKind = SPRITE_MASK_RECTANGLE;
        ComputeBoundingBox();
        return true;
    }
    if (r->frameRecords == nullptr || r->data == nullptr) return false;
    const int32_t n = std::max(r->frameCount, 1);
    m_transparent = false;
    m_smooth = false;
    m_frameCount = n;
    m_width = r->imageWidth / n;
    m_height = r->imageHeight;
    m_bboxMode = 0;
    m_preload = true;
    m_maskKind = SPRITE_MASK_RECTANGLE;
    // The texture takes the file's bytes.
    const int32_t texture = GR_Texture_CreateFromImageData(r->data, r->dataSize);
    r->data = nullptr;
    r->dataSize = 0;
    if (r->pixels != nullptr && texture >= 0)
        GR_Texture_CopyPixels(texture, r->pixels, uint32_t(uint64_t(r->imageWidth) * r->imageHeight * 4), 6);
    QX_FREE(r->pixels);
    r->pixels = nullptr;
    m_pTextures = static_cast<int32_t*>(QX_MALLOC(sizeof(int32_t)));
    m_pTextures[0] = texture;
    m_textureCount = 1;
    m_ppFrames = r->frameRecords;
    r->frameRecords = nullptr;
    m_ownsFrames = true;
    m_ownsFrameArray = true;
    m_ownedFrameCount = n;
    for (int32_t i = 0; i < n; ++i) {
        // The texture field is the record's last 16-bit value.
        m_ppFrames[i][20] = uint8_t(uint16_t(texture));
        m_ppFrames[i][21] = uint8_t(uint16_t(texture) >> 8);
        GR_Texture_RegisterPageEntry(m_ppFrames[i]);
    }
    ComputeRadius();
    m_bboxLeft = r->bbox[0];
    m_bboxTop = r->bbox[1];
    m_bboxRight = r->bbox[2];
    m_bboxBottom = r->bbox[3];
    return true;
}
