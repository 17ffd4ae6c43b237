// The texture-load manager: brings texture pages and groups into memory when they are needed. It
// keeps three queues of load requests (single pages, whole groups, and asynchronous sprite loads),
// steps every queued request at most once per frame on the main thread (Update, at the start of frame
// drawing) and hands decoding to the job manager's workers.
//
// Threads: requests are made, stepped, cancelled and deleted on the main thread. Jobs reach a
// request only through its id, under the recursive lock "TextureLoadMutex", and write only its data
// fields and its state (an atomic word); they never touch the texture table. Ids are 64-bit, so an
// id is never reused within a run and a completion whose request has gone finds nothing.
//
// One manager exists per process: the first start-up makes it and later passes reuse it.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Thread.h"

struct TextureEntry;

// One page to load.
struct TextureLoadRequest {
    int64_t id = 0;
    int32_t textureIndex = -1;
    bool prefetch = false; // decode on a worker and make the GPU texture
    char* fileName = nullptr;
    uint8_t* fileData = nullptr; // memory manager
    uint32_t fileSize = 0;
    uint8_t* pixels = nullptr; // decoded RGBA (memory manager)
    int32_t width = 0;
    int32_t height = 0;
    int32_t decoderKind = -1; // -1 none, 1 PNG, 2 QOIF, 3 GIF, 4 JPEG, 5 ASTC
    std::atomic<int32_t> state{0};
    bool cancelled = false;
    TextureEntry* entry = nullptr;
    TextureLoadRequest* next = nullptr;
    TextureLoadRequest* prev = nullptr;
};

// One group to load.
struct GroupLoadRequest {
    int64_t id = 0;
    int32_t groupIndex = -1;
    bool prefetch = false; // done only when every page is uploaded too
    std::atomic<int32_t> state{0};
    bool cancelled = false;
    GroupLoadRequest* next = nullptr;
    GroupLoadRequest* prev = nullptr;
};

// One asynchronous sprite load; the sprite readers fill and move it (through states 1 to 6).
struct SkAtlasPage;

struct SpriteLoadRequest {
    int64_t id = 0;
    int32_t spriteIndex = -1;
    int32_t frameCount = 0;
    int32_t xorig = 0;
    int32_t yorig = 0;
    bool prefetch = false;
    char* fileName = nullptr; // name or address (copy)
    uint8_t* data = nullptr;  // the loaded bytes (memory manager); the sprite's once handedOver
    uint32_t dataSize = 0;
    int32_t httpStatus = 200;
    void* skeletonData = nullptr; // skeleton sprites only
    // Image sprites, filled by the decode completion: the image size, the decoded pixels (kept only
    // when prefetching; memory manager), one 22-byte frame record per frame (memory-manager blocks,
    // frameCount of them) and the box over the frames (left, top, right, bottom).
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    uint8_t* pixels = nullptr;
    uint8_t** frameRecords = nullptr;
    float bbox[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Skeleton sprites: the directory of the skeleton file (its page files lie there), the two texts
    // (stored by the read completions), and per atlas page its path, the page, its file and, when
    // prefetching, its decoded pixels. The page lists grow while the atlas is parsed, as pageCount.
    char* atlasDirectory = nullptr;
    std::atomic<char*> atlasText{nullptr};
    std::atomic<int32_t> atlasSize{0};
    std::atomic<char*> jsonText{nullptr};
    std::atomic<int32_t> jsonSize{0};
    std::atomic<int32_t> pageCount{0};
    char** pagePaths = nullptr;
    SkAtlasPage** pages = nullptr;
    uint8_t** pageData = nullptr;
    uint32_t* pageSizes = nullptr;
    uint8_t** pagePixels = nullptr;
    int32_t* pageWidths = nullptr;
    int32_t* pageHeights = nullptr;
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> state{0};
    uint8_t cancelled = 0;
    uint8_t spriteDeleted = 0;
    uint8_t handedOver = 0;
    SpriteLoadRequest* next = nullptr;
    SpriteLoadRequest* prev = nullptr;
};

// What the manager asks of the sprites. Null entries: there are no sprites (a sprite request then
// finds its sprite gone).
struct SpriteLoadCalls {
    bool (*spriteExists)(int32_t sprite);
    // The sprite takes the request's data; false when it cannot.
    bool (*takeData)(SpriteLoadRequest* request);
    // Frees what a request that was not handed over still holds beyond its data (frames, skeleton).
    void (*freeUnhanded)(SpriteLoadRequest* request);
};
extern SpriteLoadCalls g_SpriteLoadCalls;

// A skeleton request's pages (state 2 and 4, under the manager's lock): reads every listed page file
// from the save area, else the bundle (a file in neither counts as read), or queues a decoder for each
// page read; then a job moves the request on once all are done. False when that job is refused.
bool SkeletonPages_StartReads(SpriteLoadRequest* request);
bool SkeletonPages_StartDecodes(SpriteLoadRequest* request);

template <typename T> struct RequestQueue {
    T* head = nullptr;
    T* tail = nullptr;
    int32_t count = 0;
};

class TextureLoadManager {
public:
    // Made with its lock.
    TextureLoadManager();
    ~TextureLoadManager();
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    Mutex* GetMutex() { return &m_mutex; }

    bool AutoLoad() const { return m_autoLoad; }
    void SetAutoLoad(bool on) { m_autoLoad = on; }
    bool DebugMode() const { return m_debugMode; }
    void SetDebugMode(bool on) { m_debugMode = on; }
    int32_t DefaultSprite() const { return m_defaultSprite; }
    void SetDefaultSprite(int32_t sprite) { m_defaultSprite = sprite; }

    // Groups by index or name (any letter case). Loading: true when the group is (or, asynchronously,
    // is being) loaded; false for a group not found or one already loading.
    bool LoadGroup(int32_t index, bool prefetch, bool asynchronous);
    bool LoadGroupByName(const char* name, bool prefetch, bool asynchronous);
    // Cancels the group's requests, flushes the batch and releases its pages' own textures.
    bool UnloadGroup(int32_t index);
    bool UnloadGroupByName(const char* name);

    // Cancelling.
    void FlagTextureEntries(int32_t texture, bool cascade);
    void FlagGroupEntries(int32_t group, bool cascade);
    void CancelAll();
    void CancelTextureRequest(TextureLoadRequest* request, bool cascade);
    void CancelSpriteRequests(int32_t sprite);
    void CancelSpriteRequest(SpriteLoadRequest* request);
    void MarkSpriteDeleted(int32_t sprite);
    void MarkSpriteRequestDeleted(SpriteLoadRequest* request);

    // Finders, each under the lock.
    TextureLoadRequest* FindTextureRequest(int64_t id);
    GroupLoadRequest* FindGroupRequest(int64_t id);
    SpriteLoadRequest* FindSpriteRequest(int64_t id);
    // Pending request for the page or group (prefetch ones only when prefetchOnly; cancelled ones are
    // not pending), -1 when none.
    int64_t FindTextureRequestId(int32_t texture, bool prefetchOnly);
    int64_t FindGroupRequestId(int32_t group, bool prefetchOnly);
    int64_t FindSpriteRequestId(int32_t sprite);
    // Whether any group request for the group is queued.
    bool GroupRequestPending(int32_t group);

    // New requests (not queued: their first asynchronous step queues them).
    TextureLoadRequest* NewTextureRequest(int32_t texture, bool prefetch);
    GroupLoadRequest* NewGroupRequest(int32_t group, bool prefetch);
    SpriteLoadRequest* NewSpriteRequest(int32_t sprite, const char* fileName, int32_t frameCount, int32_t xorig,
                                        int32_t yorig, bool prefetch);
    // One step asynchronously, the whole run otherwise; the run's result (true for a request that is
    // still running asynchronously). A synchronous caller deletes the request after.
    bool ProcessTextureRequest(TextureLoadRequest* request, bool asynchronous);
    bool ProcessGroupRequest(GroupLoadRequest* request, bool asynchronous);
    bool ProcessSpriteRequest(SpriteLoadRequest* request, bool asynchronous);
    static void DeleteTextureRequest(TextureLoadRequest* request);
    static void DeleteGroupRequest(GroupLoadRequest* request);
    static void DeleteSpriteRequest(SpriteLoadRequest* request);

    // Once per frame: steps every texture request, then every sprite request, then every group
    // request, each queue under the lock, and deletes those that reached their final state.
    void Update();

    // Completions (any thread), under the lock, by request id.
    void OnTextureFileRead(uint8_t* data, uint32_t size, int64_t id);
    void OnTextureDecoded(uint8_t* pixels, int32_t width, int32_t height, int64_t id);

    // Deletes every queued request (the texture table is going); completions still running find
    // nothing.
    void DropAll();

    int32_t TextureQueueCount() const { return m_textures.count; }
    int32_t GroupQueueCount() const { return m_groups.count; }
    int32_t SpriteQueueCount() const { return m_sprites.count; }

private:
    bool TextureStep(TextureLoadRequest* r, bool asynchronous);
    bool GroupStep(GroupLoadRequest* r, bool asynchronous);
    bool SpriteStep(SpriteLoadRequest* r, bool asynchronous);

    Mutex m_mutex;
    RequestQueue<TextureLoadRequest> m_textures;
    RequestQueue<GroupLoadRequest> m_groups;
    RequestQueue<SpriteLoadRequest> m_sprites;
    int64_t m_nextTextureId = 0;
    int64_t m_nextGroupId = 0;
    int64_t m_nextSpriteId = 0;
    bool m_autoLoad = true;
    bool m_debugMode = false;
    int32_t m_defaultSprite = -1; // -1: none
};

// The process's manager, null until the first start-up.
extern TextureLoadManager* g_pTextureLoadManager;

// Runs f on the sprite request with this id under the manager's lock (a completion on another thread
// may be touching it); false when there is no manager or no such request.
template <typename F> bool TextureLoad_WithSpriteRequest(int64_t id, F&& f) {
    if (g_pTextureLoadManager == nullptr) return false;
    Mutex_Lock(g_pTextureLoadManager->GetMutex());
    SpriteLoadRequest* r = g_pTextureLoadManager->FindSpriteRequest(id);
    if (r != nullptr) f(r);
    Mutex_Unlock(g_pTextureLoadManager->GetMutex());
    return r != nullptr;
}
// Makes the manager on the first call; later calls keep the one made then.
void TextureLoadManager_Create();
// The manager's settings, or their start values (automatic loading on, no default sprite) while there
// is no manager.
bool TextureLoadManager_AutoLoad();
int32_t TextureLoadManager_DefaultSprite();
// The frame's step of the manager (nothing without one).
void TextureLoadManager_Update();
// Texture debug messages are printed while this is above 0.
extern int32_t g_TextureDebugMessages;
