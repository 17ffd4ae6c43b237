/*
 * Brings texture pages, whole groups and sprites from file to use through small state machines,
 * one request object per job. Asynchronous requests wait in three linked queues;
 * TextureLoadManager::Update moves them on a state at a time and deletes those it finds in their
 * final state, while synchronous page and group loads run the same steps in a loop without
 * queueing. Worker jobs hold only a request's id and look it up under the manager's lock, so a
 * dropped request is simply not found. Page steps write the texture entries and group flags, and
 * group steps wait on those flags.
 */
#include "Files/Graphics/TextureLoadManager.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage_Fetch.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Files/Value/Code_String.h"

TextureLoadManager* g_pTextureLoadManager = nullptr;
SpriteLoadCalls g_SpriteLoadCalls = {nullptr, nullptr, nullptr};
int32_t g_TextureDebugMessages = 0;

namespace {

// Texture request states.
enum : int32_t {
    // A prefetched PNG page normally runs 0, 1, 3, 4, 6, 8, 10; a plain load runs 0, 1, 5, 8, 10
    // and leaves decoding to the renderer. A bundle read passes through 2 within the step for 1.
    // States 11 to 14 are failures that the next step turns into 10.
    T_NEW = 0, T_FIND_FILE = 1, T_READING = 2, T_START_DECODE = 3, T_DECODING = 4, T_DECODE_NOW = 5,
    T_DECODED = 6, T_MAKE_GPU = 7, T_LOADED = 8, T_CANCELLED = 9, T_FINAL = 10, T_NO_ENTRY = 11,
    T_READ_FAILED = 12, T_DECODE_FAILED = 13, T_FAILED = 14,
};
// Group request states.
enum : int32_t { G_NEW = 0, G_WAITING = 1, G_COMPLETE = 2, G_CANCELLED = 3, G_FINAL = 4, G_INVALID = 5, G_FAILED = 6 };
// Sprite request states.
enum : int32_t { S_NEW = 0, S_WAITING = 1, S_FINAL = 11 };

// The largest side a page file may decode to.
constexpr int32_t kMaxDecodedSide = 16384;

// The manager's lock for a scope.
class Hold {
public:
    // The lock is taken again by a thread that already holds it, for example when
    // OnTextureFileRead calls FindTextureRequest, so the mutex has to allow nested locking.
    explicit Hold(Mutex* m) : m_m(m) { Mutex_Lock(m_m); }
    ~Hold() { Mutex_Unlock(m_m); }
    // A copy would unlock the mutex a second time.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Mutex* m_m;
};

// The links live in the request itself, so a request can be in one queue at a time and must not be
// appended twice.
template <typename T> void Append(RequestQueue<T>& q, T* r) {
    r->prev = q.tail;
    r->next = nullptr;
    if (q.tail != nullptr) q.tail->next = r;
    else q.head = r;
    q.tail = r;
    ++q.count;
}

// The request must be in this queue. Its links are cleared, so a loop over the queue has to save
// the next pointer first.
template <typename T> void Unlink(RequestQueue<T>& q, T* r) {
    if (r->prev != nullptr) r->prev->next = r->next;
    else q.head = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    else q.tail = r->prev;
    r->next = r->prev = nullptr;
    --q.count;
}

template <typename T> bool Queued(const RequestQueue<T>& q, const T* r) {
    for (const T* it = q.head; it != nullptr; it = it->next)
        if (it == r) return true;
    return false;
}

// Clearing the pointer lets the steps free the data early and DeleteTextureRequest call this again
// without a double free.
void FreeFileData(TextureLoadRequest* r) {
    if (r->fileData != nullptr) QX_FREE(r->fileData);
    r->fileData = nullptr;
    r->fileSize = 0;
}

void FreePixels(TextureLoadRequest* r) {
    if (r->pixels != nullptr) QX_FREE(r->pixels);
    r->pixels = nullptr;
}

// A borrowed native texture does not count, so such a page is still loaded from its own file.
bool Resident(const TextureEntry* e) {
    return e->native != nullptr && e->borrowed == 0;
}

// Marks the page failed; the message only when it turns from loadable to failed.
void FailPage(TextureLoadRequest* r, const char* why, const char* name) {
    if (r->entry == nullptr) return;
    // StoreTexture sets loadFailed back to 0, so a page that loaded in between reports a new
    // failure again.
    if (r->entry->loadFailed == 0) g_MainConsole->Output("Texture page %d: %s%s\n", r->textureIndex, why, name);
    r->entry->loadFailed = -1;
    // A group request in G_WAITING sees this flag and ends failed.
    if (TextureGroup* g = TextureGroup_Get(r->entry->groupIndex)) g->failed = true;
}

// A page's group status after its request ended; a failed page keeps its group failed.
void RefreshGroupOf(const TextureEntry* e, int32_t index) {
    TextureGroup* g = TextureGroup_Get(e->groupIndex);
    if (g == nullptr) return;
    // Only a group whose list names the page learns anything about itself from it.
    if (TextureGroup_Lists(*g, index)) TextureGroup_RefreshStatus(e->groupIndex);
    // Needed after the refresh, which clears failed and may stop at an earlier page that is not
    // resident before it reaches this one.
    if (e->loadFailed != 0) g->failed = true;
}

// Like FailPage but without a console message, for requests that reach a decode state with no file
// data.
void MarkFailed(TextureLoadRequest* r) {
    if (r->entry == nullptr) return;
    r->entry->loadFailed = -1;
    if (TextureGroup* g = TextureGroup_Get(r->entry->groupIndex)) g->failed = true;
}

// The decoder kind of encoded data by its first bytes.
int32_t DecoderKind(const uint8_t* d, uint32_t n) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length is tested before the bytes in each case, so a short file is not read past its
    // end.
    if (n >= 8 && memcmp(d, kPng, 8) == 0) return 1;
    if (n >= 4 && (memcmp(d, "fioq", 4) == 0 || memcmp(d, "2zoq", 4) == 0)) return 2;
    if (n >= 4 && memcmp(d, "GIF8", 4) == 0) return 3;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return 4;
    if (n >= 4 && d[0] == 0x13 && d[1] == 0xAB && d[2] == 0xA1 && d[3] == 0x5C) return 5;
    // Unknown data gives -1, which CanDecode refuses; a page then goes to the renderer's decode,
    // and a skeleton page is not decoded at all.
    return -1;
}

// Kinds a worker can decode here: PNG and the runner's own lossless format (both decoders keep no
// state between calls).
bool CanDecode(int32_t kind) {
    return kind == 1 || kind == 2;
}

// The decode job's own copy of what it needs: the request is reached again only through its id, so
// it may be cancelled or deleted while the job runs.
struct DecodeJob {
    // Ids are looked up again when the job ends; no pointer to the request is kept.
    int64_t id;
    uint8_t* data; // own copy (memory manager)
    uint32_t size;
    int32_t kind;
};

// Runs as a job. It decodes from the job's own copy and hands the pixels to OnTextureDecoded,
// which takes them over; a null result reports a failed decode.
void RunDecode(void* user) {
    DecodeJob* job = static_cast<DecodeJob*>(user);
    int32_t w = -1, h = -1;
    uint8_t* pixels = nullptr;
    if (job->kind == 1) {
        pixels = DecodePNG_Owned(job->data, job->size, &w, &h, kMaxDecodedSide);
    } else if (job->kind == 2) {
        // The decoder refuses sides above the image limit before allocating; a page must also fit
        // the manager's own limit.
        pixels = DecodeQOIF(job->data, job->size, &w, &h, false);
        if (pixels != nullptr && (w > kMaxDecodedSide || h > kMaxDecodedSide)) {
            FreeDecodedQOIF(pixels);
            pixels = nullptr;
        }
    }
    QX_FREE(job->data);
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->OnTextureDecoded(pixels, w, h, job->id);
    else if (pixels != nullptr) QX_FREE(pixels);
    delete job;
}

// Reports a null result for a job that is dropped unrun, so that its request leaves T_DECODING as
// failed instead of waiting for good.
void CancelDecode(void* user) {
    DecodeJob* job = static_cast<DecodeJob*>(user);
    QX_FREE(job->data);
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->OnTextureDecoded(nullptr, 0, 0, job->id);
    delete job;
}

// Stores a native texture made from the request's file data into its entry (the texture takes the
// data). False when the data cannot be made into a texture.
bool StoreTexture(TextureLoadRequest* r, bool uploadNow) {
    TextureEntry* e = r->entry;
    GLTextureInfo info;
    GLTexture* native = Graphics::CreateTextureFromImageData(r->fileData, r->fileSize, &info, GLFORMAT_RGBA8,
                                                             e->scalable != 0);
    if (native == nullptr) return false;
    // The native texture owns the data from here on. Clearing the pointer keeps the request from
    // freeing it, also when the upload below fails.
    r->fileData = nullptr;
    r->fileSize = 0;
    native->pageIndex = r->textureIndex;
    if (e->mipCount != 0) native->flags |= GLTEX_MIPS_WANTED;
    // Without a ready device nothing is uploaded, and the page is stored as loaded but not
    // fetched. A plain load comes here with uploadNow false and no pixels, so it is not uploaded
    // here either.
    if (g_GraphicsDevice.deviceReady && (uploadNow || r->pixels != nullptr)) {
        const bool ok = r->pixels != nullptr ? GLTexture::Upload(native, true, 0, r->pixels, r->width, r->height)
                                             : GLTexture::Upload(native, true, 0);
        if (!ok) {
            GLTexture::Free(native);
            return false;
        }
    }
    // Takes the first positive size of the native texture, the decoded pixels and the image
    // information, in that order. With a native width of 0 and decoded pixels 512 wide, the width
    // is 512.
    const int32_t w = native->width > 0 ? native->width : (r->width > 0 ? r->width : info.width);
    const int32_t h = native->height > 0 ? native->height : (r->height > 0 ? r->height : info.height);
    e->native = native;
    e->borrowed = 0;
    e->loadFailed = 0;
    // When no size is known, the entry keeps the size it had, and the divisions below cannot be by
    // 0.
    if (w > 0 && h > 0) {
        // The entry's sides are 16 bits wide, so 40000 is stored as 32767 instead of turning
        // negative.
        e->width = int16_t(w > 32767 ? 32767 : w);
        e->height = int16_t(h > 32767 ? 32767 : h);
        e->textureWidth = e->width;
        e->textureHeight = e->height;
        e->invTextureWidth = 1.0f / float(e->width);
        e->invTextureHeight = 1.0f / float(e->height);
    }
    return true;
}

// ---- Skeleton pages of a sprite request. The jobs and completions find their request by id under
// the lock, so a request dropped meanwhile is never touched.

struct SkeletonPageJob {
    int64_t id;
    int32_t page;
};

// Calls f with the lock held, so the request cannot be deleted while f uses it. When the request
// is gone f is not called, and callers must handle what they own themselves.
template <typename F> void WithSpriteRequest(int64_t id, F&& f) {
    if (g_pTextureLoadManager == nullptr) return;
    Hold hold(g_pTextureLoadManager->GetMutex());
    if (SpriteLoadRequest* r = g_pTextureLoadManager->FindSpriteRequest(id)) f(r);
}

// Waits (re-queuing itself) until the request's reads or decodes are done, then moves it on: after the
// reads to 4 (prefetch) or 6, after the decodes to 6.
void WaitPagesJob(void* user) {
    auto* job = static_cast<SkeletonPageJob*>(user);
    bool again = false;
    WithSpriteRequest(job->id, [&](SpriteLoadRequest* r) {
        if (r->pending.load() > 0) {
            // Only noted here; the job is queued again after the lock is released, with the same
            // job object.
            again = true;
        } else if (r->state.load() == 3) {
            // Without prefetch the decodes are skipped and the page files go straight to the
            // sprite in state 6.
            r->state.store(r->prefetch ? 4 : 6);
        } else if (r->state.load() == 5) {
            r->state.store(6);
        }
    });
    if (again && g_pJobManager != nullptr &&
        g_pJobManager->AddJob(WaitPagesJob, nullptr, job, -1, nullptr, 0, false) >= 0)
        return;
    delete job;
}

bool QueueWait(const SpriteLoadRequest* r) {
    // The job stands for the request as a whole, so its page number is -1 and is not used.
    auto* job = new SkeletonPageJob{r->id, -1};
    if (g_pJobManager != nullptr &&
        g_pJobManager->AddJob(WaitPagesJob, nullptr, job, -1, nullptr, 0, false) >= 0)
        return true;
    delete job;
    return false;
}

// The zeroed memory matters: a null entry in pageData or pagePixels means that the page has not
// arrived.
template <typename T> T* NewPageArray(int32_t n) {
    return static_cast<T*>(QX_CALLOC(uint64_t(n) * sizeof(T)));
}

// Copies the data and leaves both it and the job to the caller, unlike StorePagePixels, which
// takes over its pixels and its job.
void StorePageFile(const uint8_t* data, int32_t size, void* user) {
    auto* job = static_cast<SkeletonPageJob*>(user);
    WithSpriteRequest(job->id, [&](SpriteLoadRequest* r) {
        if (data != nullptr && size > 0 && r->pageData[job->page] == nullptr) {
            auto* copy = static_cast<uint8_t*>(QX_MALLOC(uint64_t(size)));
            memcpy(copy, data, size_t(size));
            r->pageData[job->page] = copy;
            r->pageSizes[job->page] = uint32_t(size);
        }
        // Counted down for a failed read as well, since WaitPagesJob goes on only when the count
        // reaches 0.
        r->pending.fetch_sub(1);
    });
}

void StorePagePixels(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    auto* job = static_cast<SkeletonPageJob*>(user);
    WithSpriteRequest(job->id, [&](SpriteLoadRequest* r) {
        if (pixels != nullptr && r->pagePixels[job->page] == nullptr) {
            r->pagePixels[job->page] = pixels;
            r->pageWidths[job->page] = width;
            r->pageHeights[job->page] = height;
            // Marks the pixels as taken. What is still set after the call belongs to nobody,
            // because the request is gone or the page already had pixels, and is freed below.
            pixels = nullptr;
        }
        r->pending.fetch_sub(1);
    });
    QX_FREE(pixels);
    delete job;
}

} // namespace

bool SkeletonPages_StartReads(SpriteLoadRequest* r) {
    const int32_t n = r->pageCount.load();
    r->pageData = NewPageArray<uint8_t*>(n);
    r->pageSizes = NewPageArray<uint32_t>(n);
    r->pagePixels = NewPageArray<uint8_t*>(n);
    r->pageWidths = NewPageArray<int32_t>(n);
    r->pageHeights = NewPageArray<int32_t>(n);
    // Set to the full count before the first read, because a read that completes takes 1 away.
    r->pending.store(n);
    for (int32_t i = 0; i < n; ++i) {
        // The job lives on this stack, so the bundle callback has to run before its call returns.
        SkeletonPageJob job{r->id, i};
        const char* path = r->pagePaths[i];
        int32_t size = 0;
        // A file in the save area takes the place of the one in the bundle.
        if (LoadSave_SaveFileExists(path)) {
            uint8_t* data = LoadSave_ReadSaveFile(path, &size);
            StorePageFile(data, data != nullptr ? size : 0, &job);
            QX_FREE(data);
        } else if (!LoadSave_ReadBundleFileCallback(path, StorePageFile, &job)) {
            // A page file in neither place counts as read.
            r->pending.fetch_sub(1);
        }
    }
    return QueueWait(r);
}

bool SkeletonPages_StartDecodes(SpriteLoadRequest* r) {
    const int32_t n = r->pageCount.load();
    int32_t queued = 0;
    // Counted before any decode starts, since a completion lowers the count. With 3 pages of which
    // one has no file, pending starts at 2; with none it is 0 and the wait job moves the request
    // on at its first run.
    for (int32_t i = 0; i < n; ++i)
        if (r->pageData[i] != nullptr) ++queued;
    r->pending.store(queued);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* d = r->pageData[i];
        const uint32_t size = r->pageSizes[i];
        if (d == nullptr) continue;
        auto* job = new SkeletonPageJob{r->id, i};
        bool started = false;
        switch (DecoderKind(d, size)) {
        case 1:
            started = PNG_DecodeAsync(d, size, StorePagePixels, job, -1, true);
            break;
        case 2:
            started = QOIF_DecodeAsync(d, size, StorePagePixels, job, -1, true);
            break;
        case 3:
            started = GIF_DecodeAsync(d, size, StorePagePixels, job, -1, true);
            break;
        case 4:
            started = JPEG_DecodeAsync(d, size, StorePagePixels, job, -1, true);
            break;
        default:
            break;
        }
        // The decode was not started, so StorePagePixels will not release the job or lower the
        // count for it; both happen here.
        if (!started) {
            // Undecodable pages are drawn from their file's texture alone.
            delete job;
            r->pending.fetch_sub(1);
        }
    }
    return QueueWait(r);
}

namespace {

// Tells the game how an image load ended: status 0 for success, negative for a failure. A null
// file name is sent as an empty text.
void ImageEvent(const SpriteLoadRequest* r, int32_t status) {
    const int32_t map = DsMap_CreateFromPairs(4, "filename", 0.0, r->fileName != nullptr ? r->fileName : "", "id",
                                              double(r->spriteIndex), nullptr, "http_status", double(r->httpStatus),
                                              nullptr, "status", double(status), nullptr);
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_IMAGE_LOADED);
}

} // namespace

TextureLoadManager::TextureLoadManager() {
    Mutex_Init(&m_mutex, "TextureLoadMutex");
}

TextureLoadManager::~TextureLoadManager() {
    DropAll();
}

// Deletes requests in whatever state they are. A decode still running for one of them finds no
// request under its id afterwards, and its pixels are freed.
void TextureLoadManager::DropAll() {
    Hold hold(&m_mutex);
    while (m_textures.head != nullptr) {
        TextureLoadRequest* r = m_textures.head;
        Unlink(m_textures, r);
        DeleteTextureRequest(r);
    }
    while (m_groups.head != nullptr) {
        GroupLoadRequest* r = m_groups.head;
        Unlink(m_groups, r);
        DeleteGroupRequest(r);
    }
    while (m_sprites.head != nullptr) {
        SpriteLoadRequest* r = m_sprites.head;
        Unlink(m_sprites, r);
        DeleteSpriteRequest(r);
    }
}

// ---- Requests

TextureLoadRequest* TextureLoadManager::NewTextureRequest(int32_t texture, bool prefetch) {
    Hold hold(&m_mutex);
    auto* r = new TextureLoadRequest();
    // The number only counts up, so a late completion cannot hit a newer request. The request is
    // not queued yet; its first asynchronous step does that.
    r->id = m_nextTextureId++;
    r->textureIndex = texture;
    r->prefetch = prefetch;
    return r;
}

GroupLoadRequest* TextureLoadManager::NewGroupRequest(int32_t group, bool prefetch) {
    Hold hold(&m_mutex);
    auto* r = new GroupLoadRequest();
    r->id = m_nextGroupId++;
    r->groupIndex = group;
    r->prefetch = prefetch;
    return r;
}

SpriteLoadRequest* TextureLoadManager::NewSpriteRequest(int32_t sprite, const char* fileName, int32_t frameCount,
                                                        int32_t xorig, int32_t yorig, bool prefetch) {
    Hold hold(&m_mutex);
    auto* r = new SpriteLoadRequest();
    r->id = m_nextSpriteId++;
    r->spriteIndex = sprite;
    r->fileName = QxStrDup(fileName);
    // A negative frame count is stored as 0.
    r->frameCount = frameCount > 0 ? frameCount : 0;
    r->xorig = xorig;
    r->yorig = yorig;
    r->prefetch = prefetch;
    return r;
}

// The request must already be out of its queue, or must never have been in one; nothing is
// unlinked here.
void TextureLoadManager::DeleteTextureRequest(TextureLoadRequest* r) {
    if (r == nullptr) return;
    if (r->fileName != nullptr) QX_FREE(r->fileName);
    FreeFileData(r);
    FreePixels(r);
    delete r;
}

void TextureLoadManager::DeleteGroupRequest(GroupLoadRequest* r) {
    delete r;
}

void TextureLoadManager::DeleteSpriteRequest(SpriteLoadRequest* r) {
    if (r == nullptr) return;
    if (r->fileName != nullptr) QX_FREE(r->fileName);
    QX_FREE(r->atlasDirectory);
    QX_FREE(r->atlasText.exchange(nullptr));
    QX_FREE(r->jsonText.exchange(nullptr));
    const int32_t pages = r->pageCount.load();
    // The arrays are tested one by one because a request may end before its page reads have
    // created them.
    for (int32_t i = 0; i < pages; ++i) {
        if (r->pagePaths != nullptr) QX_FREE(r->pagePaths[i]);
        if (r->pagePixels != nullptr) QX_FREE(r->pagePixels[i]);
        // After the hand-over the page files belong to the sprite, while decoded pixels still held
        // by the request are freed in both cases.
        if (r->pageData != nullptr && r->handedOver == 0) QX_FREE(r->pageData[i]);
    }
    QX_FREE(r->pagePaths);
    QX_FREE(r->pages);
    QX_FREE(r->pageData);
    QX_FREE(r->pageSizes);
    QX_FREE(r->pagePixels);
    QX_FREE(r->pageWidths);
    QX_FREE(r->pageHeights);
    // Data that did not reach the sprite is released here, together with what the freeUnhanded
    // callback looks after.
    if (r->handedOver == 0) {
        if (r->data != nullptr) QX_FREE(r->data);
        if (g_SpriteLoadCalls.freeUnhanded != nullptr) g_SpriteLoadCalls.freeUnhanded(r);
    }
    delete r;
}

// ---- Finders

TextureLoadRequest* TextureLoadManager::FindTextureRequest(int64_t id) {
    // The lock ends with this call, so the returned pointer is reliable only while the caller
    // holds the lock itself; otherwise Update may delete the request.
    Hold hold(&m_mutex);
    for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

GroupLoadRequest* TextureLoadManager::FindGroupRequest(int64_t id) {
    Hold hold(&m_mutex);
    for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int64_t id) {
    Hold hold(&m_mutex);
    for (SpriteLoadRequest* r = m_sprites.head; r != nullptr; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Cancelled and finished requests do not count, so a page can be asked for again while its old
// request still sits in the queue. Gives -1 when there is none.
int64_t TextureLoadManager::FindTextureRequestId(int32_t texture, bool prefetchOnly) {
    Hold hold(&m_mutex);
    for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next)
        if (r->textureIndex == texture && (r->prefetch || !prefetchOnly) && !r->cancelled && r->state.load() != T_FINAL)
            return r->id;
    return -1;
}

// With prefetchOnly a plain request is passed over, because its end does not promise that the
// group is uploaded.
int64_t TextureLoadManager::FindGroupRequestId(int32_t group, bool prefetchOnly) {
    Hold hold(&m_mutex);
    for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next)
        if (r->groupIndex == group && (r->prefetch || !prefetchOnly) && !r->cancelled && r->state.load() != G_FINAL)
            return r->id;
    return -1;
}

int64_t TextureLoadManager::FindSpriteRequestId(int32_t sprite) {
    Hold hold(&m_mutex);
    for (SpriteLoadRequest* r = m_sprites.head; r != nullptr; r = r->next)
        if (r->spriteIndex == sprite && r->cancelled == 0 && r->state.load() != S_FINAL) return r->id;
    return -1;
}

bool TextureLoadManager::GroupRequestPending(int32_t group) {
    return FindGroupRequestId(group, false) >= 0;
}

// ---- Cancelling

void TextureLoadManager::FlagTextureEntries(int32_t texture, bool cascade) {
    Hold hold(&m_mutex);
    for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next) {
        if (r->textureIndex != texture) continue;
        // Cancelling only sets a flag; the request stays queued, and its next step that looks at
        // the flag ends it and releases its data.
        r->cancelled = true;
        // Passes false on, as FlagGroupEntries does in turn, so the two do not call each other
        // without end. The entry is null until the first step has run.
        if (cascade && r->entry != nullptr) FlagGroupEntries(r->entry->groupIndex, false);
    }
}

void TextureLoadManager::FlagGroupEntries(int32_t group, bool cascade) {
    Hold hold(&m_mutex);
    for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next)
        if (r->groupIndex == group) r->cancelled = true;
    if (!cascade) return;
    const TextureGroup* g = TextureGroup_Get(group);
    if (g == nullptr) return;
    for (int32_t i = 0; i < g->textureCount; ++i) FlagTextureEntries(g->textures[i], false);
}

// Nothing is removed from the queues here; later Update calls carry the requests to their final
// state and delete them.
void TextureLoadManager::CancelAll() {
    Hold hold(&m_mutex);
    for (TextureLoadRequest* r = m_textures.head; r != nullptr; r = r->next) CancelTextureRequest(r, true);
    for (GroupLoadRequest* r = m_groups.head; r != nullptr; r = r->next) FlagGroupEntries(r->groupIndex, true);
}

void TextureLoadManager::CancelTextureRequest(TextureLoadRequest* request, bool cascade) {
    if (request == nullptr) return;
    Hold hold(&m_mutex);
    request->cancelled = true;
    if (cascade && request->entry != nullptr) FlagGroupEntries(request->entry->groupIndex, false);
}

// The flag is looked at in states 2, 4 and 6. A request already in state 7 still reports success.
void TextureLoadManager::CancelSpriteRequests(int32_t sprite) {
    Hold hold(&m_mutex);
    for (SpriteLoadRequest* r = m_sprites.head; r != nullptr; r = r->next)
        if (r->spriteIndex == sprite) r->cancelled = 1;
}

void TextureLoadManager::CancelSpriteRequest(SpriteLoadRequest* request) {
    Hold hold(&m_mutex);
    if (request != nullptr) request->cancelled = 1;
}

// Unlike a cancelled request, which ends silently, a deleted sprite's request still sends an
// event, with status -2. When both flags are set, cancelling wins because it is tested first.
void TextureLoadManager::MarkSpriteDeleted(int32_t sprite) {
    Hold hold(&m_mutex);
    for (SpriteLoadRequest* r = m_sprites.head; r != nullptr; r = r->next)
        if (r->spriteIndex == sprite) r->spriteDeleted = 1;
}

void TextureLoadManager::MarkSpriteRequestDeleted(SpriteLoadRequest* request) {
    Hold hold(&m_mutex);
    if (request != nullptr) request->spriteDeleted = 1;
}

// ---- Completions

void TextureLoadManager::OnTextureFileRead(uint8_t* data, uint32_t size, int64_t id) {
    // Takes over the data in every case: it is stored in the request, or freed when the request is
    // gone or the read came back empty.
    Hold hold(&m_mutex);
    TextureLoadRequest* r = FindTextureRequest(id);
    if (r == nullptr) {
        if (data != nullptr) QX_FREE(data);
        return;
    }
    if (data != nullptr && size != 0) {
        r->fileData = data;
        r->fileSize = size;
        // Only a prefetch is worth a worker decode; a plain load keeps the file data and leaves
        // decoding to the renderer.
        r->state.store(r->prefetch ? T_START_DECODE : T_DECODE_NOW);
    } else {
        if (data != nullptr) QX_FREE(data);
        r->state.store(T_READ_FAILED);
    }
}

void TextureLoadManager::OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, int64_t id) {
    Hold hold(&m_mutex);
    TextureLoadRequest* r = FindTextureRequest(id);
    // A result for a request that is no longer waiting for a decode is freed, so it cannot
    // overwrite a later state.
    if (r == nullptr || r->state.load() != T_DECODING) {
        if (pixels != nullptr) QX_FREE(pixels);
        return;
    }
    if (pixels != nullptr) {
        // The file data stays in the request beside the pixels, because StoreTexture makes the
        // native texture from the file data and only uploads the pixels.
        r->pixels = pixels;
        r->width = width;
        r->height = height;
        r->state.store(T_DECODED);
    } else {
        r->state.store(T_DECODE_FAILED);
    }
}

// ---- Steps

bool TextureLoadManager::TextureStep(TextureLoadRequest* r, bool asynchronous) {
    // Read before the switch, so it is still null in T_NEW, where the entry is looked up. The lock
    // must be held. The return value matters for the last step of a synchronous run: false means
    // that the load failed.
    TextureEntry* e = r->entry;
    switch (r->state.load()) {
    case T_NEW:
        r->entry = GR_Texture_GetEntry(r->textureIndex);
        r->state.store(r->entry != nullptr ? T_FIND_FILE : T_NO_ENTRY);
        // From here on the queue owns the request and Update deletes it. A synchronous request is
        // not queued and stays with its caller.
        if (asynchronous) Append(m_textures, r);
        return true;
    case T_FIND_FILE: {
        if (r->cancelled) return r->state.store(T_CANCELLED), true;
        if (e == nullptr) return r->state.store(T_NO_ENTRY), true;
        // A resident page needs no file, but a prefetch still has to make sure that it is
        // uploaded.
        if (Resident(e)) return r->state.store(r->prefetch ? T_MAKE_GPU : T_LOADED), true;
        const uint8_t* inFile = nullptr;
        uint32_t inFileSize = 0;
        if (GameData_GetTexturePageImage(e->pageIndex, &inFile, &inFileSize)) {
            // A page of the game file: its bytes are copied so that the texture owns what it holds.
            r->fileData = static_cast<uint8_t*>(QX_MALLOC(inFileSize > 0 ? inFileSize : 1));
            memcpy(r->fileData, inFile, inFileSize);
            r->fileSize = inFileSize;
            // A synchronous load cannot wait for a worker, so it takes the direct decode even when
            // prefetching.
            r->state.store(!asynchronous || !r->prefetch ? T_DECODE_NOW : T_START_DECODE);
            return true;
        }
        char name[kTexturePageFileNameMax] = "";
        // A name that does not fit the buffer is a failure; a shortened name could lead to another
        // file.
        if (!TexturePage_FileName(*e, name, sizeof name)) {
            FailPage(r, "its file name is too long", "");
            return r->state.store(T_READ_FAILED), true;
        }
        if (r->fileName != nullptr) QX_FREE(r->fileName);
        r->fileName = QxStrDup(name);
        int32_t size = 0;
        // The save area is asked first, so a page file there replaces the one in the bundle.
        uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
        if (bytes == nullptr && asynchronous) {
            // The bundle read completes at once here: its completion takes the lock again.
            r->state.store(T_READING);
            bytes = LoadSave_ReadBundleFile(name, &size);
            OnTextureFileRead(bytes, bytes != nullptr ? uint32_t(size) : 0, r->id);
            // The completion only sets the state, so the message and the failure marks are added
            // here, where the file name is known.
            if (r->state.load() == T_READ_FAILED) FailPage(r, "cannot read ", name);
            return true;
        }
        if (bytes == nullptr) bytes = LoadSave_ReadBundleFile(name, &size);
        if (bytes == nullptr || size <= 0) {
            if (bytes != nullptr) QX_FREE(bytes);
            FailPage(r, "cannot read ", name);
            return r->state.store(T_READ_FAILED), true;
        }
        r->fileData = bytes;
        r->fileSize = uint32_t(size);
        r->state.store(!asynchronous || !r->prefetch ? T_DECODE_NOW : T_START_DECODE);
        return true;
    }
    // Nothing to do until a completion changes the state.
    case T_READING:
    case T_DECODING: return true;
    case T_START_DECODE: {
        if (r->cancelled) return FreeFileData(r), r->state.store(T_CANCELLED), true;
        if (e == nullptr) return r->state.store(T_NO_ENTRY), true;
        // Another request may have loaded the page in the meantime; the file data is dropped so
        // that the texture is not made twice.
        if (Resident(e)) return FreeFileData(r), r->state.store(r->prefetch ? T_MAKE_GPU : T_LOADED), true;
        if (r->fileData == nullptr) return MarkFailed(r), r->state.store(T_READ_FAILED), true;
        r->decoderKind = DecoderKind(r->fileData, r->fileSize);
        if (!CanDecode(r->decoderKind)) {
            // Formats without a worker decoder here go through the renderer's own decode.
            r->state.store(T_DECODE_NOW);
            return true;
        }
        auto* job = new DecodeJob{r->id, static_cast<uint8_t*>(QX_MALLOC(r->fileSize)), r->fileSize, r->decoderKind};
        memcpy(job->data, r->fileData, r->fileSize);
        // Set before the job is queued, because OnTextureDecoded throws away a result that arrives
        // in any other state.
        r->state.store(T_DECODING);
        // A negative result means that the job was not taken: its memory is freed here, and the
        // page falls back to the renderer's decode.
        if (g_pJobManager == nullptr || g_pJobManager->AddJob(RunDecode, CancelDecode, job, -1, nullptr, 0, false) < 0) {
            QX_FREE(job->data);
            delete job;
            r->state.store(T_DECODE_NOW);
        }
        return true;
    }
    case T_DECODE_NOW:
    case T_DECODED: {
        // Remembered now, as the state is overwritten below while the choice still depends on it.
        const bool decoded = r->state.load() == T_DECODED;
        if (r->cancelled) return FreeFileData(r), FreePixels(r), r->state.store(T_CANCELLED), true;
        if (e == nullptr) return r->state.store(T_NO_ENTRY), true;
        if (Resident(e)) {
            FreeFileData(r);
            FreePixels(r);
            return r->state.store(!decoded && r->prefetch ? T_MAKE_GPU : T_LOADED), true;
        }
        if (r->fileData == nullptr) return MarkFailed(r), r->state.store(T_READ_FAILED), true;
        if (g_TextureDebugMessages > 0)
            g_MainConsole->Output("Loaded texture - %s - %d(%08x)\n", r->fileName != nullptr ? r->fileName : "",
                                  int32_t(r->fileSize), r->fileSize);
        const bool stored = StoreTexture(r, decoded || r->prefetch);
        // The pixels have served their purpose, whether they were uploaded or not.
        FreePixels(r);
        if (!stored) {
            // Still holds data only when no native texture could be made; after a failed upload
            // the pointer is already null.
            FreeFileData(r);
            FailPage(r, "cannot decode ", r->fileName != nullptr ? r->fileName : "its image in the game data");
            return r->state.store(T_DECODE_FAILED), true;
        }
        // A prefetch decoded by the renderer passes through T_MAKE_GPU, which uploads the page if
        // that has not happened yet.
        r->state.store(!decoded && r->prefetch ? T_MAKE_GPU : T_LOADED);
        return true;
    }
    case T_MAKE_GPU:
        if (r->cancelled) return r->state.store(T_CANCELLED), true;
        // Uploads only what is not uploaded yet. Without a ready device the request still ends as
        // loaded, and its group stays unfetched.
        if (e != nullptr && Resident(e) && g_GraphicsDevice.deviceReady && e->native->texture == -1)
            GLTexture::Upload(e->native, true, 0);
        r->state.store(T_LOADED);
        return true;
    case T_LOADED:
    case T_CANCELLED:
        // The group's flags are brought up to date before the request ends, since a waiting group
        // request reads nothing else.
        if (e != nullptr) RefreshGroupOf(e, r->textureIndex);
        r->state.store(T_FINAL);
        return e != nullptr;
    case T_FINAL: return true;
    default: // 11 .. 14
        // A worker that could not decode the file fails the page here, on the main thread, so that
        // its group ends failed instead of waiting for a page that will never arrive.
        if (r->state.load() == T_DECODE_FAILED && e != nullptr && !r->cancelled && !Resident(e))
            FailPage(r, "cannot decode ", r->fileName != nullptr ? r->fileName : "its image in the game data");
        // Failed pages refresh their group too; RefreshGroupOf then sets the failed flag again for
        // them.
        if (e != nullptr) RefreshGroupOf(e, r->textureIndex);
        r->state.store(T_FINAL);
        return false;
    }
}

bool TextureLoadManager::ProcessTextureRequest(TextureLoadRequest* r, bool asynchronous) {
    if (r == nullptr) return false;
    Hold hold(&m_mutex);
    // Runs one step only. For a new request that is the step which queues it; Update does the
    // rest.
    if (asynchronous) return TextureStep(r, true);
    bool result = true;
    // Synchronously every wait state is run through at once (the decode happens in the renderer).
    while (r->state.load() != T_FINAL) {
        // A worker's result needs the lock that this loop holds, so waiting in T_DECODING here
        // would never end.
        if (r->state.load() == T_START_DECODE) r->state.store(T_DECODE_NOW);
        result = TextureStep(r, false);
    }
    return result;
}

bool TextureLoadManager::GroupStep(GroupLoadRequest* r, bool asynchronous) {
    TextureGroup* g = TextureGroup_Get(r->groupIndex);
    switch (r->state.load()) {
    case G_NEW:
        if (g == nullptr) return r->state.store(G_INVALID), true;
        for (int32_t i = 0; i < g->textureCount; ++i) {
            // List entries without a texture get no request; the refresh below marks the group
            // failed for them.
            if (GR_Texture_GetEntry(g->textures[i]) == nullptr) continue;
            TextureLoadRequest* t = NewTextureRequest(g->textures[i], r->prefetch);
            ProcessTextureRequest(t, asynchronous);
            // Synchronous page requests have run to their end and are in no queue, so they are
            // deleted here. Asynchronous ones belong to the queue.
            if (!asynchronous) DeleteTextureRequest(t);
        }
        // An empty group, or one whose pages were all resident, completes without waiting.
        TextureGroup_RefreshStatus(r->groupIndex);
        r->state.store(G_WAITING);
        if (asynchronous) Append(m_groups, r);
        return true;
    case G_WAITING:
        if (r->cancelled) return r->state.store(G_CANCELLED), true;
        if (g == nullptr) return r->state.store(G_INVALID), true;
        // Tested before loaded, so one failed page ends the request without waiting for the
        // others.
        if (g->failed) return r->state.store(G_FAILED), true;
        // A plain load is done when the pages are resident, a prefetch only when they are uploaded
        // too. With a page whose texture is still -1, the first completes and the second goes on
        // waiting.
        if (g->loaded && (g->fetched || !r->prefetch)) r->state.store(G_COMPLETE);
        return true;
    case G_COMPLETE:
    case G_CANCELLED: r->state.store(G_FINAL); return true;
    case G_FINAL: return true;
    default: r->state.store(G_FINAL); return false;
    }
}

bool TextureLoadManager::ProcessGroupRequest(GroupLoadRequest* r, bool asynchronous) {
    if (r == nullptr) return false;
    Hold hold(&m_mutex);
    if (asynchronous) return GroupStep(r, true);
    bool result = true;
    while (r->state.load() != G_FINAL) {
        const int32_t before = r->state.load();
        result = GroupStep(r, false);
        // The first pass through G_WAITING is left to GroupStep; only when that pass changed
        // nothing is the group judged here, and the loop is sure to end.
        if (r->state.load() == G_WAITING && before == G_WAITING) {
            // Every page ran to its end already: nothing more can change the group.
            TextureGroup_RefreshStatus(r->groupIndex);
            const TextureGroup* g = TextureGroup_Get(r->groupIndex);
            // This is reached, for example, by a prefetch without a ready device: the pages are
            // loaded but cannot be uploaded, so the request fails.
            if (g != nullptr && !g->failed && !(g->loaded && (g->fetched || !r->prefetch))) r->state.store(G_FAILED);
        }
    }
    return result;
}

// The usual path is 2 (start reads), 3 (wait), 4 (start decodes, prefetch only), 5 (wait), 6 (hand
// over), 7 (report), 11 (end). State 8 ends a deleted sprite's request, 9 a cancelled one, and 12
// to 15 are failures that end through 10.
bool TextureLoadManager::SpriteStep(SpriteLoadRequest* r, bool asynchronous) {
    const auto exists = [r] {
        return g_SpriteLoadCalls.spriteExists != nullptr && g_SpriteLoadCalls.spriteExists(r->spriteIndex);
    };
    switch (r->state.load()) {
    case S_NEW:
        r->state.store(S_WAITING);
        if (asynchronous) Append(m_sprites, r);
        return true;
    // The step leaves the waiting states alone; WaitPagesJob ends 3 and 5.
    case S_WAITING:
    case 3:
    case 5: return true;
    case 2:
        // Tested before spriteDeleted, so a cancelled request ends without an event.
        if (r->cancelled != 0) return r->state.store(9), true;
        if (r->spriteDeleted != 0) return r->state.store(8), true;
        if (r->skeletonData == nullptr || r->pageCount.load() < 1) return r->state.store(12), true;
        // The wait job may start before 3 is stored, but it needs the lock held by this step's
        // caller. Without that lock it could still see state 2, do nothing and end, and the
        // request would stay in 3.
        r->state.store(SkeletonPages_StartReads(r) ? 3 : 13);
        return true;
    case 4:
        if (r->cancelled != 0) return r->state.store(9), true;
        if (r->spriteDeleted != 0) return r->state.store(8), true;
        if (r->skeletonData == nullptr || r->pageCount.load() < 1) return r->state.store(12), true;
        r->state.store(SkeletonPages_StartDecodes(r) ? 5 : 14);
        return true;
    case 6:
        if (r->cancelled != 0) return r->state.store(9), true;
        if (r->spriteDeleted != 0) return r->state.store(8), true;
        // The sprite may have gone while the files were read. Without a spriteExists callback it
        // counts as missing.
        if (!exists()) return r->state.store(12), true;
        r->state.store(g_SpriteLoadCalls.takeData != nullptr && g_SpriteLoadCalls.takeData(r) ? 7 : 15);
        return true;
    case 7:
        ImageEvent(r, 0);
        // From now on DeleteSpriteRequest leaves the data and the page files alone.
        r->handedOver = 1;
        r->state.store(S_FINAL);
        return true;
    case 8: ImageEvent(r, -2); r->state.store(S_FINAL); return true;
    case 9: r->state.store(S_FINAL); return true;
    case 10: r->state.store(S_FINAL); return false;
    case 12:
    case 13:
    case 14:
    case 15:
        // Gives each failure its own status: 12 becomes -3, 13 becomes -4, 14 becomes -5 and 15
        // becomes -6.
        ImageEvent(r, -3 - (r->state.load() - 12));
        r->state.store(10);
        return true;
    default: return true;
    }
}

// Runs a single step in both modes. Sprites have no synchronous loop, and a request started with
// asynchronous false is not queued.
bool TextureLoadManager::ProcessSpriteRequest(SpriteLoadRequest* r, bool asynchronous) {
    if (r == nullptr) return false;
    Hold hold(&m_mutex);
    return SpriteStep(r, asynchronous);
}

// Pages go before groups, so a page that ends in this pass is seen by its group in the same pass.
// A plain page queued in state 1 needs three passes (to 5, 8 and 10) and is deleted in the fourth.
void TextureLoadManager::Update() {
    Hold hold(&m_mutex);
    for (TextureLoadRequest* r = m_textures.head; r != nullptr;) {
        // Saved first, because the request may be unlinked and deleted below.
        TextureLoadRequest* next = r->next;
        if (r->state.load() == T_FINAL) {
            Unlink(m_textures, r);
            DeleteTextureRequest(r);
        } else {
            TextureStep(r, true);
        }
        r = next;
    }
    for (SpriteLoadRequest* r = m_sprites.head; r != nullptr;) {
        SpriteLoadRequest* next = r->next;
        if (r->state.load() == S_FINAL) {
            Unlink(m_sprites, r);
            DeleteSpriteRequest(r);
        } else {
            SpriteStep(r, true);
        }
        r = next;
    }
    for (GroupLoadRequest* r = m_groups.head; r != nullptr;) {
        GroupLoadRequest* next = r->next;
        if (r->state.load() == G_FINAL) {
            Unlink(m_groups, r);
            DeleteGroupRequest(r);
        } else {
            // A waiting group request only reads the group's flags; the page steps above have set
            // them.
            GroupStep(r, true);
        }
        r = next;
    }
}

// ---- Groups

bool TextureLoadManager::LoadGroup(int32_t index, bool prefetch, bool asynchronous) {
    // True means different things: a synchronous call says that the group is ready, an
    // asynchronous one that the request was started, or that nothing had to be done.
    TextureGroup* g = TextureGroup_Get(index);
    if (g == nullptr) {
        g_MainConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", index);
        return false;
    }
    if (g->loadType == 0) {
        g_MainConsole->Output(
            "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is "
            "of type Default\n",
            g->name != nullptr ? g->name : "");
        return true;
    }
    // For a prefetch a loaded group is not enough; it must be uploaded as well.
    if (g->loaded && (g->fetched || !prefetch)) return true;
    // A request under way is not doubled. A pending prefetch also serves a plain load, but a
    // pending plain load does not stop a new prefetch request.
    if (FindGroupRequestId(index, prefetch) >= 0) return false;
    GroupLoadRequest* r = NewGroupRequest(index, prefetch);
    const bool result = ProcessGroupRequest(r, asynchronous);
    // The queue owns the asynchronous request now, so it must not be deleted here.
    if (asynchronous) return result;
    // The answer comes from the group's flags and not from the last step's result.
    const bool done = g->loaded && (g->fetched || !prefetch);
    DeleteGroupRequest(r);
    return done;
}

bool TextureLoadManager::LoadGroupByName(const char* name, bool prefetch, bool asynchronous) {
    // Filled in by the search, which does not write it when no group matches.
    int32_t index = -1;
    if (TextureGroup_FindByName(name, &index) == nullptr) {
        g_MainConsole->Output("TextureLoadManager::LoadGroup(): Texture group %s not found\n",
                              name != nullptr ? name : "");
        return false;
    }
    return LoadGroup(index, prefetch, asynchronous);
}

bool TextureLoadManager::UnloadGroup(int32_t index) {
    TextureGroup* g = TextureGroup_Get(index);
    if (g == nullptr) {
        g_MainConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", index);
        return false;
    }
    if (g->loadType == 0) {
        g_MainConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                              g->name != nullptr ? g->name : "");
        return false;
    }
    // Comes first: a request left running could bring a page back after it has been freed. This
    // flags the group's own requests and those of its pages.
    FlagGroupEntries(index, true);
    // Drawing already collected in the batch may still use these textures, so it is sent out
    // before they are freed.
    Graphics::FlushBatch();
    for (int32_t i = 0; i < g->textureCount; ++i) {
        // Only textures that the page itself owns are freed; a borrowed one is left in place.
        TextureEntry* e = GR_Texture_GetEntry(g->textures[i]);
        if (e != nullptr && e->borrowed == 0 && e->native != nullptr) GR_Texture_Free(g->textures[i]);
    }
    // Makes the group count as not loaded once a page is gone, so that LoadGroup does not return
    // early.
    TextureGroup_RefreshStatus(index);
    return true;
}

bool TextureLoadManager::UnloadGroupByName(const char* name) {
    int32_t index = -1;
    if (TextureGroup_FindByName(name, &index) == nullptr) {
        g_MainConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s not found\n",
                              name != nullptr ? name : "");
        return false;
    }
    return UnloadGroup(index);
}

// ---- The process's manager

void TextureLoadManager_Create() {
    // A second call keeps the existing manager and its queued requests.
    if (g_pTextureLoadManager == nullptr) g_pTextureLoadManager = new TextureLoadManager();
}

bool TextureLoadManager_AutoLoad() {
    // Without a manager the answer is true.
    return g_pTextureLoadManager == nullptr || g_pTextureLoadManager->AutoLoad();
}

int32_t TextureLoadManager_DefaultSprite() {
    // -1 stands for no default sprite.
    return g_pTextureLoadManager != nullptr ? g_pTextureLoadManager->DefaultSprite() : -1;
}

void TextureLoadManager_Update() {
    if (g_pTextureLoadManager != nullptr) g_pTextureLoadManager->Update();
}
